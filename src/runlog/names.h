// The run log's constant strings and formats, part of a runtime's state
// (runlog/log_state.h): what it reads of `os`, `datetime` and `logging`, the
// module-level names its bodies resolve, and the texts it writes.
#pragma once

#include "compat.h"

namespace runlog {

// X(field, text)
#define RUNLOG_LOG_NAMES(X)                                       \
    X(os, "os")                                                   \
    X(logging, "logging")                                         \
    X(datetime, "datetime")                                       \
    X(exe_dir, "exe_dir")                                         \
    X(datetime_To_str, "datetime_To_str")                         \
    X(make_Log_folder, "make_Log_folder")                         \
    X(now, "now")                                                 \
    X(strftime, "strftime")                                       \
    X(path, "path")                                               \
    X(isdir, "isdir")                                             \
    X(mkdir, "mkdir")                                             \
    X(basicConfig, "basicConfig")                                 \
    X(filename, "filename")                                       \
    X(level, "level")                                             \
    X(ERROR, "ERROR")                                             \
    X(INFO, "INFO")                                               \
    X(WARNING, "WARNING")                                         \
    X(error, "error")                                             \
    X(info, "info")                                               \
    X(warning, "warning")

// X(field, text): texts that are data, not identifiers.
#define RUNLOG_LOG_TEXTS(X)                                       \
    X(empty, "")                                                  \
    X(day_format, "%Y%m%d")                                       \
    X(minute_format, "%Y/%m/%d/%H:%M")

struct LogNames {
#define RUNLOG_FIELD(field, text) PyObject* field = nullptr;
    RUNLOG_LOG_NAMES(RUNLOG_FIELD)
    RUNLOG_LOG_TEXTS(RUNLOG_FIELD)
#undef RUNLOG_FIELD
    PyObject* zero = nullptr;                   // item index of the day stamp
    PyObject* one = nullptr;                    // item index of the minute stamp
    PyObject* basic_config_kwnames = nullptr;   // ("filename", "level")
};

// Makes every constant; -1 with an exception set on failure.
int make_log_names(LogNames& names) noexcept;

// Releases what make_log_names() made, in a runtime that goes on.
void release_log_names(LogNames& names) noexcept;

}  // namespace runlog
