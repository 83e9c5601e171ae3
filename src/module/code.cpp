// Making the code objects, and the frames of the traceback entries.
#include "module/code.h"

#include <frameobject.h>

namespace runlog {

namespace {

// The source that entries and code objects show: there is no Python file.
constexpr const char kSourceName[] = "<runlog>";
constexpr int kSourceLine = 1;

}  // namespace

Ref make_code(const Names& names, const char* function, int argcount, PyObject* local) noexcept {
    Ref code(reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceName, function, kSourceLine)));
    if (!code) return Ref();
    Ref replace(PyObject_GetAttr(code.get(), names.replace));
    if (!replace) return Ref();
    Ref count(PyLong_FromLong(argcount));
    if (!count) return Ref();
    Ref varnames(local ? PyTuple_Pack(1, local) : PyTuple_New(0));
    if (!varnames) return Ref();
    PyObject* values[] = {count.get(), local ? names.one : names.zero, varnames.get()};
    return Ref(PyObject_Vectorcall(replace.get(), values, 0, names.code_fields));
}

// The name is joined in place: the names are the module's own, far shorter
// than the buffer.
Ref make_entry_code(const Names& names, const char* qualifier, const char* name) noexcept {
    char joined[256];
    PyOS_snprintf(joined, sizeof joined, "%s%s", qualifier, name);
    return make_code(names, joined, 0, nullptr);
}

void add_traceback_entry(PyObject* code) noexcept {
    PendingError pending;
    Ref globals(PyDict_New());
    Ref frame;
    if (globals) {
        auto* code_object = reinterpret_cast<PyCodeObject*>(code);
        frame = Ref(reinterpret_cast<PyObject*>(
            PyFrame_New(PyThreadState_Get(), code_object, globals.get(), nullptr)));
    }
    // Whatever failed while making the entry must not replace the exception.
    if (!frame) PyErr_Clear();
    pending.restore();
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace runlog
