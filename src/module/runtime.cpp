// Making a runtime's state whole, publishing it, and telling it from the
// state of a runtime that has ended.
//
// A runtime's state is kept until the next runtime's first import, which
// must not take it for its own. What tells them apart is a marker that the
// runtime itself owns and frees: a capsule in the main interpreter's own dict
// (PyInterpreterState_GetDict), which exists once per runtime, lives until
// that interpreter is cleared at the very end of Py_FinalizeEx, and starts
// empty in a new runtime. The main interpreter, not the importing one: a
// sub-interpreter of the same runtime must find the state (and be refused
// by the owning interpreter's claim), and the main interpreter outlives them
// all. An interpreter id would not do: ids start at 0 again in each runtime.
#include "module/runtime.h"

#include <atomic>
#include <memory>

#include "module/code.h"
#include "module/dict_hint.h"
#include "module/function_type.h"

namespace runlog {

namespace {

// The published state: whole, of this runtime or of one that has ended.
std::atomic<Runtime*> published{nullptr};

// The capsule's name. The key it is under in the main interpreter's dict
// names this copy of the library too (by the address of `published`): a copy
// of the module file loaded from another folder is another library, with a
// state of its own.
constexpr const char kMarker[] = "runlog.runtime";

Ref marker_key() noexcept {
    return Ref(PyUnicode_FromFormat("%s %p", kMarker, static_cast<void*>(&published)));
}

int make_whole(Runtime& runtime) noexcept {
    Names& names = runtime.names;
    if (make_names(names) < 0 || make_log_state(runtime.log) < 0) return -1;
    if (!(runtime.function_type = make_function_type())) return -1;
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        const FunctionDef& def = functions[i];
        PyObject* local = def.local ? names.*def.local : nullptr;
        FunctionCode& code = runtime.functions[i];
        code.code = make_code(names, def.name, def.one_arg ? 1 : 0, local).release();
        if (!code.code) return -1;
        code.traceback = make_entry_code(names, "runlog.", def.name).release();
        if (!code.traceback) return -1;
    }
    runtime.import_traceback = make_entry_code(names, "", "init runlog").release();
    if (!runtime.import_traceback) return -1;
#if RUNLOG_COMPAT_INDEX_HINTS
    if (check_index_hints() < 0) return -1;
#endif
    return 0;
}

// A state that was never published, with what was made of it, in the
// runtime that made it.
void discard(Runtime* runtime) noexcept {
    release_names(runtime->names);
    release_log_names(runtime->log.names);
    Py_XDECREF(reinterpret_cast<PyObject*>(runtime->function_type));
    for (FunctionCode& code : runtime->functions) {
        Py_XDECREF(code.code);
        Py_XDECREF(code.traceback);
    }
    Py_XDECREF(runtime->import_traceback);
    std::destroy_at(runtime);
    PyMem_RawFree(runtime);
}

// 1 when the main interpreter's dict holds the marker of `runtime`, 0 when
// not, -1 with an exception set.
int marked(PyObject* dict, PyObject* key, Runtime* runtime) noexcept {
    PyObject* marker = nullptr;
    int status = PyDict_GetItemRef(dict, key, &marker);
    if (status <= 0) return status;
    bool same = PyCapsule_IsValid(marker, kMarker) && PyCapsule_GetPointer(marker, kMarker) == runtime;
    Py_DECREF(marker);
    return same ? 1 : 0;
}

}  // namespace

Runtime* runtime_for_import() noexcept {
    // Null only for want of memory, without an exception.
    PyObject* dict = PyInterpreterState_GetDict(PyInterpreterState_Main());   // borrowed
    if (!dict) {
        PyErr_NoMemory();
        return nullptr;
    }
    Ref key = marker_key();
    if (!key) return nullptr;
    if (Runtime* runtime = published.load()) {
        int current = marked(dict, key.get(), runtime);
        if (current < 0) return nullptr;
        if (current == 1) return runtime;
        // Of a runtime that has ended: abandoned, in this one step.
        published.store(nullptr);
    }
    // Not by operator new, which would tie the module to the C++ library; an
    // abandoned state is never freed, and a discarded one is freed in the
    // runtime that allocated it.
    auto* made = static_cast<Runtime*>(PyMem_RawMalloc(sizeof(Runtime)));
    if (!made) {
        PyErr_NoMemory();
        return nullptr;
    }
    std::uninitialized_value_construct_n(made, 1);
    if (make_whole(*made) < 0) {
        discard(made);
        return nullptr;
    }
    // Before 3.12 an allocation while making it can run a collection, and so
    // Python code that imports the module: the state that import made and
    // published is then this runtime's.
    if (Runtime* meanwhile = published.load()) {
        discard(made);
        return meanwhile;
    }
    // Neither makes a collection run.
    Ref marker(PyCapsule_New(made, kMarker, nullptr));
    if (!marker || PyDict_SetItem(dict, key.get(), marker.get()) < 0) {
        discard(made);
        return nullptr;
    }
    published.store(made);
    return made;
}

Runtime* current_runtime() noexcept {
    return published.load();
}

}  // namespace runlog
