/* Built, never linked: holds the layout that the index hints mirror
   (dict_layout.h) against the internal header of the CPython being built
   for, so that a CPython whose dict layout differs stops the build. Compiled
   only where that header is installed (CMake checks); elsewhere the check at
   import (dict_hint.cpp) stands alone. C, since CPython's internal headers
   are C. */
#define Py_BUILD_CORE 1
#include <Python.h>
#include <stddef.h>

#include "internal/pycore_dict.h"

#include "module/dict_layout.h"

_Static_assert(offsetof(struct runlog_dict_keys_head, refcnt) == offsetof(struct _dictkeysobject, dk_refcnt),
               "dk_refcnt");
_Static_assert(offsetof(struct runlog_dict_keys_head, log2_size)
                   == offsetof(struct _dictkeysobject, dk_log2_size), "dk_log2_size");
_Static_assert(offsetof(struct runlog_dict_keys_head, log2_index_bytes)
                   == offsetof(struct _dictkeysobject, dk_log2_index_bytes), "dk_log2_index_bytes");
_Static_assert(offsetof(struct runlog_dict_keys_head, kind) == offsetof(struct _dictkeysobject, dk_kind),
               "dk_kind");
_Static_assert(offsetof(struct runlog_dict_keys_head, nentries)
                   == offsetof(struct _dictkeysobject, dk_nentries), "dk_nentries");
/* The hash indices start right after the head. */
_Static_assert(sizeof(struct runlog_dict_keys_head) == offsetof(struct _dictkeysobject, dk_indices),
               "dk_indices");
_Static_assert(sizeof(((struct _dictkeysobject*)0)->dk_kind) == 1, "dk_kind's size");
_Static_assert(sizeof(((struct _dictkeysobject*)0)->dk_log2_index_bytes) == 1,
               "dk_log2_index_bytes's size");
_Static_assert(sizeof(((struct _dictkeysobject*)0)->dk_nentries) == sizeof(Py_ssize_t),
               "dk_nentries's size");
_Static_assert(sizeof(struct runlog_dict_str_entry) == sizeof(PyDictUnicodeEntry), "PyDictUnicodeEntry");
_Static_assert(offsetof(struct runlog_dict_str_entry, key) == offsetof(PyDictUnicodeEntry, me_key), "me_key");
_Static_assert(offsetof(struct runlog_dict_str_entry, value) == offsetof(PyDictUnicodeEntry, me_value),
               "me_value");
_Static_assert(RUNLOG_DICT_KEYS_STR == DICT_KEYS_UNICODE, "DICT_KEYS_UNICODE");
_Static_assert(DICT_KEYS_GENERAL != RUNLOG_DICT_KEYS_STR && DICT_KEYS_SPLIT != RUNLOG_DICT_KEYS_STR,
               "the other kinds");

/* ISO C wants a declaration in every translation unit. */
typedef int runlog_dict_layout_checked;
