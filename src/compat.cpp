// The version differences that need more than a line (see compat.h).
#include "compat.h"

#include "ref.h"

namespace runlog::compat {

PyObject* empty_code(const char* file, const char* function, int line) noexcept {
    Ref code(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, function, line)));
#if PY_VERSION_HEX >= 0x030B0000
    if (!code) return nullptr;
    Ref replace(PyObject_GetAttrString(code.get(), "replace"));
    Ref empty(PyBytes_FromStringAndSize(nullptr, 0));
    Ref kwnames(Py_BuildValue("(ss)", "co_code", "co_linetable"));
    if (!replace || !empty || !kwnames) return nullptr;
    PyObject* args[] = {empty.get(), empty.get()};
    return PyObject_Vectorcall(replace.get(), args, 0, kwnames.get());
#else
    return code.release();
#endif
}

}  // namespace runlog::compat
