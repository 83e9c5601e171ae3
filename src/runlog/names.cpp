#include "runlog/names.h"

namespace runlog {

int LogNames::make() noexcept {
#define RUNLOG_INTERN(field, text) \
    if (!(field = PyUnicode_InternFromString(text))) return -1;
#define RUNLOG_TEXT(field, text) \
    if (!(field = PyUnicode_FromString(text))) return -1;
    RUNLOG_LOG_NAMES(RUNLOG_INTERN)
    RUNLOG_LOG_TEXTS(RUNLOG_TEXT)
#undef RUNLOG_INTERN
#undef RUNLOG_TEXT
    if (!(zero = PyLong_FromLong(0)) || !(one = PyLong_FromLong(1))) return -1;
    basic_config_kwnames = PyTuple_Pack(2, filename, level);
    return basic_config_kwnames ? 0 : -1;
}

void LogNames::release() noexcept {
#define RUNLOG_RELEASE(field, text) Py_CLEAR(field);
    RUNLOG_LOG_NAMES(RUNLOG_RELEASE)
    RUNLOG_LOG_TEXTS(RUNLOG_RELEASE)
#undef RUNLOG_RELEASE
    Py_CLEAR(zero);
    Py_CLEAR(one);
    Py_CLEAR(basic_config_kwnames);
}

}  // namespace runlog
