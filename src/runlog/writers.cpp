// The three level writers: one procedure that differs only in the level
// attribute and the logging function it takes from `logging`.
#include "runlog/runlog.h"

#include <string_view>

#include "calls.h"
#include "runlog/join.h"
#include "runlog/paths.h"

namespace runlog {

namespace {

// The writers share one procedure, so they share its attribute read.
AttrSite basic_config_of_logging{names.basicConfig};

// What format(value, '') gives: a str unchanged, anything else its __format__.
Ref as_text(Ref value) noexcept {
    if (!value || PyUnicode_CheckExact(value.get())) return value;
    return Ref(PyObject_Format(value.get(), names.empty));
}

// Item `index` of what datetime_To_str() returns, as text. `index_object` is
// the same index as an int, for anything but an exact list.
Ref stamp(Py_ssize_t index, PyObject* index_object) noexcept {
    Ref stamps = call_no_args(global_names::datetime_To_str.resolve());
    if (!stamps) return Ref();
    PyObject* list = stamps.get();
    // A list that the host's function shares may change on another thread
    // meanwhile: the item is taken as a strong reference, in range or not.
    if (PyList_CheckExact(list)) return as_text(Ref(compat::list_get_item_ref(list, index)));
    return as_text(Ref(PyObject_GetItem(list, index_object)));
}

constexpr std::string_view kLineSeparator = " : ";

// logging.basicConfig(filename=<exe_dir>/Log/Log_<day>.log, level=logging.<LEVEL>)
int configure(Level& level) noexcept {
    Ref basic_config = basic_config_of_logging.get(global_names::logging.resolve());
    if (!basic_config) return -1;
    Ref exe_dir = global_names::exe_dir.resolve();
    if (!exe_dir) return -1;
    Ref day = stamp(0, names.zero);
    if (!day) return -1;
    Ref path = paths::file_under(exe_dir.get(), day.get());
    if (!path) return -1;
    Ref level_value = level.level_attr.get(global_names::logging.resolve());
    if (!level_value) return -1;
    PyObject* args[] = {path.get(), level_value.get()};
    Ref done(PyObject_Vectorcall(basic_config.get(), args, 0, names.basic_config_kwnames));
    return done ? 0 : -1;
}

// logging.<level>("<minute stamp> : <msg>")
int log_line(Level& level, PyObject* msg) noexcept {
    Ref log_function = level.log_function.get(global_names::logging.resolve());
    if (!log_function) return -1;
    Ref minute = stamp(1, names.one);
    if (!minute) return -1;
    Ref text = as_text(Ref::borrow(msg));
    if (!text) return -1;
    Ref line = text::join(minute.get(), kLineSeparator, text.get());
    if (!line) return -1;
    return call_one_arg(log_function, line.get()) ? 0 : -1;
}

}  // namespace

PyObject* write(Level& level, PyObject* msg) noexcept {
    // The echo calls the print taken at import, never a rebound one; held
    // through the call, which may run the body of a retried import that
    // replaces it.
    Ref print = Ref::borrow(load_state.print);
    if (!Ref(PyObject_CallOneArg(print.get(), msg))) return nullptr;
    if (!call_no_args(global_names::make_Log_folder.resolve())) return nullptr;
    if (configure(level) < 0 || log_line(level, msg) < 0) return nullptr;
    Py_RETURN_NONE;
}

}  // namespace runlog
