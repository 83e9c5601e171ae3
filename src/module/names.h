// The module frame's constant strings, part of a runtime's state
// (module/runtime.h). Identifier-like names are interned so that keyword and
// attribute lookups hit CPython's identity fast paths.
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
    X(print, "print")                                             \
    X(argv, "argv")                                               \
    X(path, "path")                                               \
    X(dirname, "dirname")                                         \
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

struct Names {
#define RUNLOG_FIELD(field, text) PyObject* field = nullptr;
    RUNLOG_INTERNED_NAMES(RUNLOG_FIELD)
#undef RUNLOG_FIELD
    PyObject* zero = nullptr;          // item 0 of sys.argv; a code object's local count
    PyObject* one = nullptr;
    PyObject* code_fields = nullptr;   // ("co_argcount", "co_nlocals", "co_varnames")
};

// Makes every constant; -1 with an exception set on failure.
int make_names(Names& names) noexcept;

// Releases what make_names() made, in a runtime that goes on.
void release_names(Names& names) noexcept;

}  // namespace runlog
