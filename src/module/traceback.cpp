#include "module/traceback.h"

#include "ref.h"

#include <frameobject.h>

namespace runlog {

void add_traceback_entry(const char* function) noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    Ref code(reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceName, function, kSourceLine)));
    Ref globals(PyDict_New());
    Ref frame;
    if (code && globals) {
        frame = Ref(reinterpret_cast<PyObject*>(PyFrame_New(
            PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
    }
    // Whatever failed while making the entry must not replace the exception.
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace runlog
