/*
 * Fills a Names with owned references, stopping at the first failure; the release half copes with
 * fields that were never reached.
 */
#include "module/names.h"

namespace runlog {

int make_names(Names& names) noexcept {
#define RUNLOG_INTERN(field, text) \
    if (!(names.field = PyUnicode_InternFromString(text))) return -1;
    RUNLOG_INTERNED_NAMES(RUNLOG_INTERN)
#undef RUNLOG_INTERN
    if (!(names.zero = PyLong_FromLong(0)) || !(names.one = PyLong_FromLong(1))) return -1;
    // Must follow the interning above: the tuple is packed from those fields and takes its own
    // references.
    names.code_fields = PyTuple_Pack(3, names.co_argcount, names.co_nlocals, names.co_varnames);
    return names.code_fields ? 0 : -1;
}

void release_names(Names& names) noexcept {
#define RUNLOG_RELEASE(field, text) Py_CLEAR(names.field);
    RUNLOG_INTERNED_NAMES(RUNLOG_RELEASE)
#undef RUNLOG_RELEASE
    Py_CLEAR(names.zero);
    Py_CLEAR(names.one);
    Py_CLEAR(names.code_fields);
}

}  // namespace runlog
