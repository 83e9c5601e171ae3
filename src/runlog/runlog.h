// The run log's five functions, as the method table of the module sees them.
#pragma once

#include "compat.h"

namespace runlog {

// METH_NOARGS bodies.
PyObject* datetime_To_str(PyObject* self, PyObject* unused) noexcept;
PyObject* make_Log_folder(PyObject* self, PyObject* unused) noexcept;

// METH_FASTCALL | METH_KEYWORDS binding entries of the level writers.
PyObject* log_Error_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept;
PyObject* log_Info_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept;
PyObject* log_Warning_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) noexcept;

}  // namespace runlog
