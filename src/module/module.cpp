// The module definition and what happens at import: the create hook, which
// keeps the module to one interpreter per runtime, and the exec hook, which
// runs the module body once per runtime. A runtime lasts from Py_Initialize
// to Py_FinalizeEx; a host that starts another one gets a new module.
#include <atomic>
#include <initializer_list>

#include "module/code.h"
#include "module/function_type.h"
#include "module/lookup.h"
#include "module/names.h"
#include "module/version.h"
#include "runlog/runlog.h"

namespace runlog {

namespace {

// --- the five functions --------------------------------------------------------

// The order is the order of publication. Function objects point into it.
FunctionDef functions[] = {
    {"datetime_To_str", read_stamps, nullptr, &names.now_datetime},
    {"make_Log_folder", make_folder, nullptr, nullptr},
    {"log_Error_write", nullptr, write_at<levels::error>, &names.msg},
    {"log_Info_write", nullptr, write_at<levels::info>, &names.msg},
    {"log_Warning_write", nullptr, write_at<levels::warning>, &names.msg},
};

// The functions' __code__ and their traceback entries' code objects, made
// once per runtime, before any function is published.
int init_code_objects() noexcept {
    for (FunctionDef& f : functions) {
        if (f.traceback.prepare() < 0) return -1;
        if (f.code) continue;
        PyObject* local = f.local ? *f.local : nullptr;
        f.code = make_code(f.name, f.one_arg ? 1 : 0, local).release();
        if (!f.code) return -1;
    }
    return 0;
}

// Stands for the import statement of the body that failed.
TracebackSite import_traceback{"init runlog"};

// --- the end of a runtime --------------------------------------------------------

// Whether note_runtime_end() is registered for the end of this runtime, and
// whether that end has come.
bool end_watched = false;
std::atomic<bool> runtime_ended{false};

// Py_AtExit's function: it runs at the very end of Py_FinalizeEx, once every
// interpreter of the runtime is gone. No Python API may be called here, and
// nothing else of the module runs until a host starts another runtime.
void note_runtime_end() noexcept {
    runtime_ended = true;
}

// At the first import of a runtime after one that ended: what the module kept
// points into the ended runtime, whose objects went with it, so it is
// forgotten, never released, and this import is a first import. Until then
// the pointers stay, so that a process with one runtime ends with what the
// module kept still held. Under LoadLock; runs no Python.
void forget_ended_runtime() noexcept {
    if (!runtime_ended.exchange(false)) return;
    forget_load_state();
    forget_names();
    forget_function_type();
    forget_remembered();
    for (FunctionDef& f : functions) {
        f.code = nullptr;
        f.traceback.forget();
    }
    import_traceback.forget();
    end_watched = false;
}

// Once per runtime, at its first import. Under LoadLock.
int watch_runtime_end() noexcept {
    if (end_watched) return 0;
    if (Py_AtExit(note_runtime_end) < 0) {
        // A runtime started after this one would find the module's state
        // from this one, so the import is refused instead.
        PyErr_SetString(PyExc_RuntimeError,
                        "runlog cannot register its function with Py_AtExit: the table is full");
        return -1;
    }
    end_watched = true;
    return 0;
}

// --- create hook ---------------------------------------------------------------

// Copies spec.<attr> into the module's dict as `key`; a missing attribute is
// skipped, and so is None when `skip_none`.
int copy_spec_attr(PyObject* spec, PyObject* attr, PyObject* dict, PyObject* key,
                   bool skip_none) noexcept {
    Ref value(PyObject_GetAttr(spec, attr));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    if (skip_none && value.get() == Py_None) return 0;
    return PyDict_SetItem(dict, key, value.get());
}

// The first interpreter of the runtime to get here owns the module. Under
// LoadLock.
int claim_interpreter() noexcept {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return -1;
    std::int64_t owner = -1;
    if (!load_state.owning_interpreter.compare_exchange_strong(owner, id) && owner != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return -1;
    }
    return 0;
}

// The module the runtime holds, for a later import; null when there is none
// yet. A create hook with no exec step after it (nothing between two of
// them) leaves a null state pointer: the block remembered then is still the
// one to free. Under LoadLock, which a failed exec step takes to drop the
// module.
PyObject* held_module() noexcept {
    PyObject* module = load_state.module;
    if (!module) return nullptr;
    if (void* state = PyModule_GetState(module)) load_state.dropped_state = state;
    return Py_NewRef(module);
}

// The names, the claim and the held module, at once for threads that import
// the module side by side (under other names, or in other interpreters):
// none of it runs Python code.
int check_in(PyObject** held) noexcept {
    LoadLock lock;
    forget_ended_runtime();
    if (init_names() < 0 || watch_runtime_end() < 0 || claim_interpreter() < 0) return -1;
    *held = held_module();
    return 0;
}

PyObject* create_module(PyObject* spec, PyModuleDef* /*def*/) noexcept {
    PyObject* held = nullptr;
    if (check_in(&held) < 0) return nullptr;
    if (held) return held;

    Ref name(PyObject_GetAttr(spec, names.name));
    if (!name) return nullptr;
    Ref module(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    PyObject* dict = PyModule_GetDict(module.get());
    if (copy_spec_attr(spec, names.loader, dict, names.dunder_loader, false) < 0 ||
        copy_spec_attr(spec, names.origin, dict, names.dunder_file, false) < 0 ||
        copy_spec_attr(spec, names.parent, dict, names.dunder_package, false) < 0 ||
        copy_spec_attr(spec, names.submodule_search_locations, dict, names.dunder_path, true) < 0)
        return nullptr;
    return module.release();
}

// --- exec hook -----------------------------------------------------------------

// A module in sys.modules that is still running its body (an import cycle)
// must go through the import machinery again.
bool still_initializing(PyObject* module) noexcept {
    Ref spec(PyObject_GetAttr(module, names.dunder_spec));
    Ref flag = spec ? Ref(PyObject_GetAttr(spec.get(), names.initializing)) : Ref();
    int truth = flag ? PyObject_IsTrue(flag.get()) : 0;
    PyErr_Clear();
    return truth == 1;
}

// Imports a top-level standard module, bypassing builtins.__import__, and
// binds it in the namespace under its name.
int import_and_bind(PyObject* name) noexcept {
    PyObject* globals = load_state.globals;
    Ref module(compat::sys_modules_entry(name));
    if (!module && PyErr_Occurred()) return -1;
    if (!module || still_initializing(module.get())) {
        Ref locals(PyDict_New());
        if (!locals) return -1;
        module = Ref(PyImport_ImportModuleLevelObject(name, globals, locals.get(), nullptr, 0));
        if (!module) return -1;
    }
    return PyDict_SetItem(globals, name, module.get());
}

int bind(PyObject* name, const Ref& value) noexcept {
    return value ? PyDict_SetItem(load_state.globals, name, value.get()) : -1;
}

int register_in_sys_modules(PyObject* module) noexcept {
    PyObject* modules = PyImport_GetModuleDict();   // borrowed: the interpreter holds it
    if (Ref held = dict_entry(modules, names.runlog)) return 0;   // whatever it holds stays
    if (PyErr_Occurred()) return -1;
    return PyDict_SetItem(modules, names.runlog, module);
}

Ref compute_exe_path() noexcept {
    Ref argv = get_attr(resolve_name(names.sys), names.argv);
    return argv ? Ref(PyObject_GetItem(argv.get(), names.zero)) : Ref();
}

Ref compute_exe_dir() noexcept {
    // The function is fetched before its argument is resolved.
    Ref dirname = get_attr(get_attr(resolve_name(names.os), names.path), names.dirname);
    if (!dirname) return Ref();
    Ref exe_path = resolve_name(names.exe_path);
    return exe_path ? Ref(PyObject_CallOneArg(dirname.get(), exe_path.get())) : Ref();
}

int publish_functions() noexcept {
    for (FunctionDef& f : functions) {
        Ref name(PyUnicode_InternFromString(f.name));
        if (!name) return -1;
        if (bind(name.get(), make_function(&f, name.get(), names.runlog, load_state.globals)) < 0)
            return -1;
        // In the namespace, the function can be called from any thread.
        load_state.functions_out = true;
    }
    return 0;
}

// Steps up to the module body: nothing here adds a traceback entry.
int prepare(PyObject* module) noexcept {
    publish(load_state.globals, Py_NewRef(PyModule_GetDict(module)));
    Ref builtins(compat::add_module_ref("builtins"));
    if (!builtins) return -1;
    publish(load_state.builtins, Py_NewRef(builtins.get()));
    if (PyObject_SetAttr(module, names.dunder_builtins, builtins.get()) < 0) return -1;
    if (check_runtime_version() < 0) return -1;
    // The names are made by the create hook, which always runs first.
    if (init_function_type() < 0 || init_code_objects() < 0) return -1;
#if RUNLOG_COMPAT_INDEX_HINTS
    if (check_index_hints() < 0) return -1;
#endif
    return import_traceback.prepare();
}

// The module body proper, from the registration on.
int run_body(PyObject* module) noexcept {
    if (register_in_sys_modules(module) < 0) return -1;
    // print is taken once, here, by the builtins part of name resolution.
    Ref print = from_builtins(names.print);
    if (!print) return -1;
    publish(load_state.print, print.release());
    for (PyObject* name : {names.sys, names.datetime, names.logging, names.os}) {
        if (import_and_bind(name) < 0) return -1;
    }
    if (bind(names.exe_path, compute_exe_path()) < 0) return -1;
    if (bind(names.exe_dir, compute_exe_dir()) < 0) return -1;
    if (publish_functions() < 0) return -1;
    return bind(names.dunder_test, Ref(PyDict_New()));
}

// The block that the module creation of a re-import dropped, once the exec
// step has given the module its new one. A CPython that kept the old block
// would still have it as the state: then it is not freed.
void free_dropped_state(PyObject* module) noexcept {
    void* dropped = load_state.dropped_state.exchange(nullptr);
    if (dropped && dropped != PyModule_GetState(module)) PyMem_Free(dropped);
}

enum class Claim { body, done, taken };

// Whether this exec step runs the module body: only the first one, and one
// after a failed one; the module is held from here on. `taken` when another
// module object claimed it first, which is then given in *held.
Claim claim_body(PyObject* module, Ref* held) noexcept {
    LoadLock lock;
    PyObject* claimed = load_state.module;
    if (!claimed) {
        load_state.module = Py_NewRef(module);
        return Claim::body;
    }
    if (claimed != module) {
        *held = Ref::borrow(claimed);
        return Claim::taken;
    }
    free_dropped_state(module);
    return Claim::done;
}

// Two imports of the same file under two names, side by side on two threads,
// can each make a module object before either exec step claims the body. The
// body runs once, on the module that claimed it; the other import gives that
// one, since importlib reads sys.modules[name] back after the exec step. So
// an exec step whose module stands in sys.modules under its name hands that
// entry over to the held module; any other (direct use of the module API) is
// refused, and changes nothing.
int give_held_module(PyObject* module, const Ref& held) noexcept {
    Ref name(PyModule_GetNameObject(module));
    Ref entry(name ? compat::sys_modules_entry(name.get()) : nullptr);
    if (entry && entry.get() == module)
        return PyObject_SetItem(PyImport_GetModuleDict(), name.get(), held.get());
    PyErr_Clear();
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'runlog' has already been imported. Re-initialisation is not "
                    "supported.");
    return -1;
}

// After a failed body; the reference is released outside the lock.
void drop_module() noexcept {
    Ref module;
    {
        LoadLock lock;
        module = Ref(load_state.module.exchange(nullptr));
    }
}

int exec_module(PyObject* module) noexcept {
    Ref held;
    switch (claim_body(module, &held)) {
    case Claim::done:
        return 0;
    case Claim::taken:
        return give_held_module(module, held);
    case Claim::body:
        break;
    }
    int status = prepare(module);
    if (status == 0) {
        status = run_body(module);
        if (status < 0) import_traceback.add();
    }
    if (status < 0) drop_module();
    return status;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    RUNLOG_COMPAT_INTERPRETER_SLOT
    RUNLOG_COMPAT_GIL_SLOT
    {0, nullptr},
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "runlog",
    nullptr,   // no documentation: __doc__ is None
    0,         // the state is per runtime, not per module
    no_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace runlog

PyMODINIT_FUNC PyInit_runlog(void) {
    return PyModuleDef_Init(&runlog::module_def);
}
