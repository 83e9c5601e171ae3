#include "module/names.h"

namespace runlog {

int Names::make() noexcept {
#define RUNLOG_INTERN(field, text) \
    if (!(field = PyUnicode_InternFromString(text))) return -1;
    RUNLOG_INTERNED_NAMES(RUNLOG_INTERN)
#undef RUNLOG_INTERN
    if (!(zero = PyLong_FromLong(0)) || !(one = PyLong_FromLong(1))) return -1;
    code_fields = PyTuple_Pack(3, co_argcount, co_nlocals, co_varnames);
    return code_fields ? 0 : -1;
}

void Names::release() noexcept {
#define RUNLOG_RELEASE(field, text) Py_CLEAR(field);
    RUNLOG_INTERNED_NAMES(RUNLOG_RELEASE)
#undef RUNLOG_RELEASE
    Py_CLEAR(zero);
    Py_CLEAR(one);
    Py_CLEAR(code_fields);
}

}  // namespace runlog
