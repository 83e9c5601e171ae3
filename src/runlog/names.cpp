/*
 * Expands the header's two lists once to create the log's constants and once to clear them, so a
 * new list entry needs no edit here.
 */
#include "runlog/names.h"

namespace runlog {

int make_log_names(LogNames& names) noexcept {
#define RUNLOG_INTERN(field, text) \
    if (!(names.field = PyUnicode_InternFromString(text))) return -1;
#define RUNLOG_TEXT(field, text) \
    if (!(names.field = PyUnicode_FromString(text))) return -1;
    RUNLOG_LOG_NAMES(RUNLOG_INTERN)
    RUNLOG_LOG_TEXTS(RUNLOG_TEXT)
#undef RUNLOG_INTERN
#undef RUNLOG_TEXT
    if (!(names.zero = PyLong_FromLong(0)) || !(names.one = PyLong_FromLong(1))) return -1;
    names.basic_config_kwnames = PyTuple_Pack(2, names.filename, names.level);
    return names.basic_config_kwnames ? 0 : -1;
}

void release_log_names(LogNames& names) noexcept {
// Py_CLEAR skips null and leaves null behind, so a set that failed halfway can be released, and a
// second call does nothing.
#define RUNLOG_RELEASE(field, text) Py_CLEAR(names.field);
    RUNLOG_LOG_NAMES(RUNLOG_RELEASE)
    RUNLOG_LOG_TEXTS(RUNLOG_RELEASE)
#undef RUNLOG_RELEASE
    Py_CLEAR(names.zero);
    Py_CLEAR(names.one);
    Py_CLEAR(names.basic_config_kwnames);
}

}  // namespace runlog
