#include "module/traceback.h"

#include <cstring>

#include "ref.h"

#include <frameobject.h>

namespace runlog {

namespace {

// One code object per entry name, made on the first failure that needs it
// and then kept for the process like the module's other constants. The
// module uses six names; a name that finds the table full gets a code object
// of its own each time.
struct EntryCode {
    const char* function;
    PyObject* code;
};
EntryCode entry_codes[8];

bool same_name(const char* a, const char* b) noexcept {
    return a == b || std::strcmp(a, b) == 0;
}

// The code object named `function`, or null with an exception set.
Ref code_for(const char* function) noexcept {
    for (const EntryCode& entry : entry_codes) {
        if (entry.code && same_name(entry.function, function)) return Ref::borrow(entry.code);
    }
    Ref made(reinterpret_cast<PyObject*>(PyCode_NewEmpty(kSourceName, function, kSourceLine)));
    if (!made) return Ref();
    // Making it can run other code (a collection and its finalizers) that
    // took slots meanwhile, so a free slot is looked for only now.
    for (EntryCode& entry : entry_codes) {
        if (!entry.code) {
            entry = {function, Py_NewRef(made.get())};
            break;
        }
    }
    return made;
}

}  // namespace

void add_traceback_entry(const char* function) noexcept {
    PendingError pending;
    Ref code = code_for(function);
    Ref globals(code ? PyDict_New() : nullptr);
    Ref frame;
    if (globals) {
        frame = Ref(reinterpret_cast<PyObject*>(PyFrame_New(
            PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
    }
    // Whatever failed while making the entry must not replace the exception.
    if (!frame) PyErr_Clear();
    pending.restore();
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace runlog
