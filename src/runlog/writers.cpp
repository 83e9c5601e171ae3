// The three level writers: one procedure that differs only in the level
// attribute and the logging function it takes from `logging`.
#include "runlog/runlog.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "calls.h"
#include "module/call_entry.h"
#include "module/load_state.h"
#include "module/names.h"
#include "module/traceback.h"

namespace runlog {

namespace {

struct Level {
    const char* name;             // in refusal messages
    const char* qualified_name;   // in traceback entries
    PyObject* const& level_attr;
    PyObject* const& log_function;
};

const Level kError{"log_Error_write", "runlog.log_Error_write", names.ERROR, names.error};
const Level kInfo{"log_Info_write", "runlog.log_Info_write", names.INFO, names.info};
const Level kWarning{"log_Warning_write", "runlog.log_Warning_write", names.WARNING,
                     names.warning};

// The writers share one procedure, so they share its places of lookup.
GlobalName make_Log_folder_for_call{names.make_Log_folder};
GlobalName logging_for_config{names.logging};
GlobalName exe_dir_for_file{names.exe_dir};
GlobalName datetime_To_str_for_day{names.datetime_To_str};
GlobalName logging_for_level{names.logging};
GlobalName logging_for_line{names.logging};
GlobalName datetime_To_str_for_minute{names.datetime_To_str};

// What format(value, '') gives: a str unchanged, anything else its __format__.
Ref as_text(Ref value) noexcept {
    if (!value || PyUnicode_CheckExact(value.get())) return value;
    return Ref(PyObject_Format(value.get(), names.empty));
}

// Item `index` of what datetime_To_str() returns, as text. `index_object` is
// the same index as an int, for anything but a list that holds the item.
Ref stamp(GlobalName& datetime_To_str, Py_ssize_t index, PyObject* index_object) noexcept {
    Ref stamps = call_no_args(datetime_To_str.resolve());
    if (!stamps) return Ref();
    PyObject* list = stamps.get();
    if (PyList_CheckExact(list) && index < PyList_GET_SIZE(list))
        return as_text(Ref::borrow(PyList_GET_ITEM(list, index)));
    return as_text(Ref(PyObject_GetItem(list, index_object)));
}

// --- joining text -------------------------------------------------------------
// join() makes one new str from pieces that are str objects or ASCII text
// fixed in the code, in one allocation and of the narrowest kind that holds
// them all. The overloads below give each step for either sort of piece.

constexpr std::string_view kLogFileHead = "/Log/Log_";
constexpr std::string_view kLogFileTail = ".log";
constexpr std::string_view kLineSeparator = " : ";

int ready(PyObject* str) noexcept { return compat::unicode_ready(str); }
int ready(std::string_view /*ascii*/) noexcept { return 0; }

Py_ssize_t length_of(PyObject* str) noexcept { return PyUnicode_GET_LENGTH(str); }
Py_ssize_t length_of(std::string_view ascii) noexcept {
    return static_cast<Py_ssize_t>(ascii.size());
}

// Adds a piece's length to `total`; false when the sum would overflow.
template <typename Piece>
bool add_length(Py_ssize_t& total, Piece piece) noexcept {
    Py_ssize_t n = length_of(piece);
    if (n > PY_SSIZE_T_MAX - total) return false;
    total += n;
    return true;
}

// One byte per character, stored right after the object (the layout of every
// str that PyUnicode_New makes).
bool is_compact_one_byte(PyObject* str) noexcept {
    return PyUnicode_IS_COMPACT(str) && PyUnicode_KIND(str) == PyUnicode_1BYTE_KIND;
}
bool is_compact_one_byte(std::string_view /*ascii*/) noexcept { return true; }

bool is_ascii(PyObject* str) noexcept { return PyUnicode_IS_ASCII(str); }
bool is_ascii(std::string_view /*ascii*/) noexcept { return true; }

Py_UCS4 max_char(PyObject* str) noexcept { return PyUnicode_MAX_CHAR_VALUE(str); }
Py_UCS4 max_char(std::string_view /*ascii*/) noexcept { return 0x7f; }

// Copies a compact one-byte piece to `at`; gives the end of the copy.
char* put_one_byte(char* at, PyObject* str) noexcept {
    auto n = static_cast<size_t>(PyUnicode_GET_LENGTH(str));
    std::memcpy(at, PyUnicode_1BYTE_DATA(str), n);
    return at + n;
}
char* put_one_byte(char* at, std::string_view ascii) noexcept {
    std::memcpy(at, ascii.data(), ascii.size());
    return at + ascii.size();
}

// Copies a piece into `joined` at index `at`, widening its characters to the
// kind of `joined` where needed; -1 with an exception set on failure.
int put(PyObject* joined, Py_ssize_t& at, PyObject* str) noexcept {
    Py_ssize_t n = PyUnicode_GET_LENGTH(str);
    int kind = PyUnicode_KIND(joined);
    if (PyUnicode_KIND(str) == kind) {
        std::memcpy(static_cast<char*>(PyUnicode_DATA(joined)) + at * kind, PyUnicode_DATA(str),
                    static_cast<size_t>(n) * kind);
    } else if (PyUnicode_CopyCharacters(joined, at, str, 0, n) < 0) {
        return -1;
    }
    at += n;
    return 0;
}
int put(PyObject* joined, Py_ssize_t& at, std::string_view ascii) noexcept {
    int kind = PyUnicode_KIND(joined);
    void* data = PyUnicode_DATA(joined);
    for (char c : ascii) PyUnicode_WRITE(kind, data, at++, static_cast<Py_UCS4>(c));
    return 0;
}

// Any pieces: each str made ready, the result as wide as the widest piece.
template <typename... Pieces>
Ref join_any(Pieces... pieces) noexcept {
    if (!((ready(pieces) == 0) && ...)) return Ref();
    Py_ssize_t length = 0;
    if (!(add_length(length, pieces) && ...)) return Ref(PyErr_NoMemory());
    Ref joined(PyUnicode_New(length, std::max({max_char(pieces)...})));
    if (!joined) return Ref();
    Py_ssize_t at = 0;
    if (!((put(joined.get(), at, pieces) == 0) && ...)) return Ref();
    return joined;
}

// The usual case first: every piece one byte per character (paths, stamps
// and most messages are ASCII). The result is then ASCII when every piece is,
// else Latin-1 (a one-byte str that is not ASCII holds a character above
// 127), and each piece is one copy.
template <typename... Pieces>
Ref join(Pieces... pieces) noexcept {
    if (!(is_compact_one_byte(pieces) && ...)) return join_any(pieces...);
    Py_ssize_t length = 0;
    if (!(add_length(length, pieces) && ...)) return Ref(PyErr_NoMemory());
    Ref joined(PyUnicode_New(length, (is_ascii(pieces) && ...) ? 0x7f : 0xff));
    if (!joined) return Ref();
    char* at = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(joined.get()));
    ((at = put_one_byte(at, pieces)), ...);
    return joined;
}

// exe_dir + ("/Log/Log_" + day + ".log"). For a plain str exe_dir the `+`
// can only concatenate, so the path is made in one step.
Ref file_path(PyObject* exe_dir, PyObject* day) noexcept {
    if (PyUnicode_CheckExact(exe_dir)) return join(exe_dir, kLogFileHead, day, kLogFileTail);
    Ref file_name = join(kLogFileHead, day, kLogFileTail);
    return file_name ? Ref(PyNumber_Add(exe_dir, file_name.get())) : Ref();
}

// logging.basicConfig(filename=<exe_dir>/Log/Log_<day>.log, level=logging.<LEVEL>)
int configure(const Level& level) noexcept {
    Ref basic_config = get_attr(logging_for_config.resolve(), names.basicConfig);
    if (!basic_config) return -1;
    Ref exe_dir = exe_dir_for_file.resolve();
    if (!exe_dir) return -1;
    Ref day = stamp(datetime_To_str_for_day, 0, names.zero);
    if (!day) return -1;
    Ref path = file_path(exe_dir.get(), day.get());
    if (!path) return -1;
    Ref level_value = get_attr(logging_for_level.resolve(), level.level_attr);
    if (!level_value) return -1;
    PyObject* args[] = {path.get(), level_value.get()};
    Ref done(PyObject_Vectorcall(basic_config.get(), args, 0, names.basic_config_kwnames));
    return done ? 0 : -1;
}

// logging.<level>("<minute stamp> : <msg>")
int log_line(const Level& level, PyObject* msg) noexcept {
    Ref log_function = get_attr(logging_for_line.resolve(), level.log_function);
    if (!log_function) return -1;
    Ref minute = stamp(datetime_To_str_for_minute, 1, names.one);
    if (!minute) return -1;
    Ref text = as_text(Ref::borrow(msg));
    if (!text) return -1;
    Ref line = join(minute.get(), kLineSeparator, text.get());
    if (!line) return -1;
    return call_one_arg(log_function, line.get()) ? 0 : -1;
}

int write(const Level& level, PyObject* msg) noexcept {
    // The echo calls the print taken at import, never a rebound one.
    if (!Ref(PyObject_CallOneArg(load_state.print, msg))) return -1;
    if (!call_no_args(make_Log_folder_for_call.resolve())) return -1;
    if (configure(level) < 0) return -1;
    return log_line(level, msg);
}

PyObject* write_entry(const Level& level, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
    // The usual form, one positional argument and no keyword, binds without
    // a call; bind_one_argument takes every form, this one included.
    PyObject* msg = nargs == 1 && kwnames == nullptr
                        ? args[0]
                        : bind_one_argument(level.name, names.msg, args, nargs, kwnames);
    if (!msg || write(level, msg) < 0) {
        add_traceback_entry(level.qualified_name);
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace

PyObject* log_Error_write(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept {
    return write_entry(kError, args, nargs, kwnames);
}

PyObject* log_Info_write(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
    return write_entry(kInfo, args, nargs, kwnames);
}

PyObject* log_Warning_write(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) noexcept {
    return write_entry(kWarning, args, nargs, kwnames);
}

}  // namespace runlog
