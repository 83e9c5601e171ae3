/* The part of CPython's dict layout that the index hints read
   (src/module/dict_hint.h), mirrored from Include/internal/pycore_dict.h,
   which is the same in 3.12, 3.13, 3.14 and 3.15: the head of a keys table
   (struct _dictkeysobject up to its hash indices), one entry of a table of
   str keys (PyDictUnicodeEntry) and the kind of such a table
   (DICT_KEYS_UNICODE). The entries follow the hash indices, which take
   1 << log2_index_bytes bytes after the head. Plain C, so that
   dict_layout_check.c can hold it against CPython's own header. */
#ifndef RUNLOG_DICT_LAYOUT_H
#define RUNLOG_DICT_LAYOUT_H

/* Python.h first: it gives Py_ssize_t, PyMutex and the fixed-width ints. */
#ifndef Py_PYTHON_H
#error "include Python.h first"
#endif

struct runlog_dict_keys_head {
    Py_ssize_t refcnt;
    uint8_t log2_size;
    uint8_t log2_index_bytes;
    uint8_t kind;
#ifdef Py_GIL_DISABLED
    PyMutex mutex;
#endif
    uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t nentries;
};

struct runlog_dict_str_entry {
    PyObject* key;
    PyObject* value;
};

#define RUNLOG_DICT_KEYS_STR 1

#endif
