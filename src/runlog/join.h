// join(): one new str from pieces that are str objects or ASCII text fixed in
// the code, in one allocation and of the narrowest kind that holds them all.
// The writers build a file path and a line text on every call; this keeps
// that to one allocation and a copy per piece. The overloads below give each
// step for either sort of piece.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ref.h"

namespace runlog::text {

inline int ready(PyObject* str) noexcept { return compat::unicode_ready(str); }
inline int ready(std::string_view /*ascii*/) noexcept { return 0; }

inline Py_ssize_t length_of(PyObject* str) noexcept { return PyUnicode_GET_LENGTH(str); }
inline Py_ssize_t length_of(std::string_view ascii) noexcept {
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
inline bool is_compact_one_byte(PyObject* str) noexcept {
    return PyUnicode_IS_COMPACT(str) && PyUnicode_KIND(str) == PyUnicode_1BYTE_KIND;
}
inline bool is_compact_one_byte(std::string_view /*ascii*/) noexcept { return true; }

inline bool is_ascii(PyObject* str) noexcept { return PyUnicode_IS_ASCII(str); }
inline bool is_ascii(std::string_view /*ascii*/) noexcept { return true; }

inline Py_UCS4 max_char(PyObject* str) noexcept { return PyUnicode_MAX_CHAR_VALUE(str); }
inline Py_UCS4 max_char(std::string_view /*ascii*/) noexcept { return 0x7f; }

// Copies a compact one-byte piece to `at`; gives the end of the copy.
inline char* put_one_byte(char* at, PyObject* str) noexcept {
    auto n = static_cast<size_t>(PyUnicode_GET_LENGTH(str));
    std::memcpy(at, PyUnicode_1BYTE_DATA(str), n);
    return at + n;
}
inline char* put_one_byte(char* at, std::string_view ascii) noexcept {
    std::memcpy(at, ascii.data(), ascii.size());
    return at + ascii.size();
}

// Copies a piece into `joined` at index `at`, widening its characters to the
// kind of `joined` where needed; -1 with an exception set on failure.
inline int put(PyObject* joined, Py_ssize_t& at, PyObject* str) noexcept {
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
inline int put(PyObject* joined, Py_ssize_t& at, std::string_view ascii) noexcept {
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

}  // namespace runlog::text
