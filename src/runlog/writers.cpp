// The three level writers: one procedure that differs only in the level
// attribute and the logging function it takes from `logging`.
#include "runlog/runlog.h"

#include <string_view>

#include "calls.h"
#include "runlog/join.h"
#include "runlog/paths.h"

namespace runlog {

namespace {

// What format(value, '') gives: a str unchanged, anything else its __format__.
Ref as_text(const LogNames& names, Ref value) noexcept {
    if (!value || PyUnicode_CheckExact(value.get())) return value;
    return Ref(PyObject_Format(value.get(), names.empty));
}

// Item `index` of what datetime_To_str() returns, as text. `index_object` is
// the same index as an int, for anything but an exact list.
Ref stamp(Runtime& runtime, Py_ssize_t index, PyObject* index_object) noexcept {
    Ref stamps = call_no_args(runtime.log.datetime_To_str.resolve(runtime.load));
    if (!stamps) return Ref();
    PyObject* list = stamps.get();
    // A list that the host's function shares may change on another thread
    // meanwhile: the item is taken as a strong reference, in range or not.
    const LogNames& names = runtime.log.names;
    if (PyList_CheckExact(list)) return as_text(names, Ref(PyList_GetItemRef(list, index)));
    return as_text(names, Ref(PyObject_GetItem(list, index_object)));
}

constexpr std::string_view kLineSeparator = " : ";

// logging.basicConfig(filename=<exe_dir>/Log/Log_<day>.log, level=logging.<LEVEL>),
// with the file path left in `path`: the writer holds it until it returns, as
// a local variable of Python code would be held.
int configure(Runtime& runtime, Level& level, Ref& path) noexcept {
    LogState& log = runtime.log;
    Ref basic_config = log.basic_config.get(log.logging.resolve(runtime.load));
    if (!basic_config) return -1;
    Ref exe_dir = log.exe_dir.resolve(runtime.load);
    if (!exe_dir) return -1;
    Ref day = stamp(runtime, 0, log.names.zero);
    if (!day) return -1;
    path = paths::file_under(exe_dir.get(), day.get());
    if (!path) return -1;
    Ref level_value = level.level_attr.get(log.logging.resolve(runtime.load));
    if (!level_value) return -1;
    PyObject* args[] = {path.get(), level_value.get()};
    Ref done(PyObject_Vectorcall(basic_config.get(), args, 0, log.names.basic_config_kwnames));
    return done ? 0 : -1;
}

// logging.<level>("<minute stamp> : <msg>")
int log_line(Runtime& runtime, Level& level, PyObject* msg) noexcept {
    LogState& log = runtime.log;
    Ref log_function = level.log_function.get(log.logging.resolve(runtime.load));
    if (!log_function) return -1;
    Ref minute = stamp(runtime, 1, log.names.one);
    if (!minute) return -1;
    Ref text = as_text(log.names, Ref::borrow(msg));
    if (!text) return -1;
    Ref line = text::join(minute.get(), kLineSeparator, text.get());
    if (!line) return -1;
    return call_one_arg(log_function, line.get()) ? 0 : -1;
}

}  // namespace

PyObject* write(Runtime& runtime, Level& level, PyObject* msg) noexcept {
    // The echo calls the print taken at import, never a rebound one; kept
    // through the call, which may run the body of a retried import that
    // replaces it.
    SlotValue print(runtime.load.print);
    if (!Ref(PyObject_CallOneArg(print.get(), msg))) return nullptr;
    if (!call_no_args(runtime.log.make_Log_folder.resolve(runtime.load))) return nullptr;
    Ref path;
    if (configure(runtime, level, path) < 0 || log_line(runtime, level, msg) < 0) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace runlog
