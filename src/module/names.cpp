#include "module/names.h"

namespace runlog {

Names names;

namespace {

int make(PyObject*& slot, PyObject* made) noexcept {
    slot = made;
    return made ? 0 : -1;
}

}  // namespace

int init_names() noexcept {
#define RUNLOG_INTERN(field, text) \
    if (!names.field && make(names.field, PyUnicode_InternFromString(text)) < 0) return -1;
#define RUNLOG_TEXT(field, text) \
    if (!names.field && make(names.field, PyUnicode_FromString(text)) < 0) return -1;
    RUNLOG_INTERNED_NAMES(RUNLOG_INTERN)
    RUNLOG_TEXT_CONSTANTS(RUNLOG_TEXT)
#undef RUNLOG_INTERN
#undef RUNLOG_TEXT
    if (!names.zero && make(names.zero, PyLong_FromLong(0)) < 0) return -1;
    if (!names.one && make(names.one, PyLong_FromLong(1)) < 0) return -1;
    if (!names.basic_config_kwnames &&
        make(names.basic_config_kwnames, PyTuple_Pack(2, names.filename, names.level)) < 0)
        return -1;
    if (!names.code_fields &&
        make(names.code_fields,
             PyTuple_Pack(3, names.co_argcount, names.co_nlocals, names.co_varnames)) < 0)
        return -1;
    return 0;
}

void forget_names() noexcept {
    names = Names{};
}

}  // namespace runlog
