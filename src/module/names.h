// The module's constant strings, made once per runtime and never released.
// Identifier-like names are interned so that keyword and attribute lookups
// hit CPython's identity fast paths.
#pragma once

#include "compat.h"

namespace runlog {

// X(field, text)
#define RUNLOG_INTERNED_NAMES(X)                                  \
    X(msg, "msg")                                                 \
    X(sys, "sys")                                                 \
    X(datetime, "datetime")                                       \
    X(logging, "logging")                                         \
    X(os, "os")                                                   \
    X(exe_path, "exe_path")                                       \
    X(exe_dir, "exe_dir")                                         \
    X(datetime_To_str, "datetime_To_str")                         \
    X(make_Log_folder, "make_Log_folder")                         \
    X(print, "print")                                             \
    X(argv, "argv")                                               \
    X(path, "path")                                               \
    X(dirname, "dirname")                                         \
    X(isdir, "isdir")                                             \
    X(mkdir, "mkdir")                                             \
    X(now, "now")                                                 \
    X(strftime, "strftime")                                       \
    X(basicConfig, "basicConfig")                                 \
    X(filename, "filename")                                       \
    X(level, "level")                                             \
    X(ERROR, "ERROR")                                             \
    X(INFO, "INFO")                                               \
    X(WARNING, "WARNING")                                         \
    X(error, "error")                                             \
    X(info, "info")                                               \
    X(warning, "warning")                                         \
    X(dunder_builtins, "__builtins__")                            \
    X(dunder_test, "__test__")                                    \
    X(dunder_spec, "__spec__")                                    \
    X(dunder_loader, "__loader__")                                \
    X(dunder_file, "__file__")                                    \
    X(dunder_package, "__package__")                              \
    X(dunder_path, "__path__")                                    \
    X(dunder_module, "__module__")                                \
    X(initializing, "_initializing")                              \
    X(name, "name")                                               \
    X(loader, "loader")                                           \
    X(origin, "origin")                                           \
    X(parent, "parent")                                           \
    X(submodule_search_locations, "submodule_search_locations")   \
    X(runlog, "runlog")                                           \
    X(now_datetime, "now_datetime")                               \
    X(replace, "replace")                                         \
    X(co_argcount, "co_argcount")                                 \
    X(co_nlocals, "co_nlocals")                                   \
    X(co_varnames, "co_varnames")

// X(field, text): texts that are data, not identifiers.
#define RUNLOG_TEXT_CONSTANTS(X)                                  \
    X(empty, "")                                                  \
    X(day_format, "%Y%m%d")                                       \
    X(minute_format, "%Y/%m/%d/%H:%M")

struct Names {
#define RUNLOG_FIELD(field, text) PyObject* field;
    RUNLOG_INTERNED_NAMES(RUNLOG_FIELD)
    RUNLOG_TEXT_CONSTANTS(RUNLOG_FIELD)
#undef RUNLOG_FIELD
    PyObject* zero;                // item index of the day stamp
    PyObject* one;                 // item index of the minute stamp
    PyObject* basic_config_kwnames;  // ("filename", "level")
    PyObject* code_fields;   // ("co_argcount", "co_nlocals", "co_varnames")
};

// Filled by init_names(); all fields are null before.
extern Names names;

// Makes every constant once; later calls succeed at once. -1 with an
// exception set on failure (what was made stays made for the next try).
int init_names() noexcept;

// Once the runtime has ended, whose objects these were: the next one makes
// its own (3.14 frees interned strings at Py_FinalizeEx). Runs no Python.
void forget_names() noexcept;

}  // namespace runlog
