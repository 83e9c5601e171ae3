// The module definition and what happens at import: the create hook, which
// keeps the module to one interpreter per runtime, and the exec hook, which
// runs the module body once per runtime. A runtime lasts from Py_Initialize
// to Py_FinalizeEx; a host that starts another one gets a new module.
#include <initializer_list>

#include "module/code.h"
#include "module/function_type.h"
#include "module/lookup.h"
#include "module/runtime.h"
#include "module/version.h"
#include "runlog/runlog.h"

namespace runlog {

// --- the five functions --------------------------------------------------------

// The order is the order of publication.
const std::array<FunctionDef, kFunctionCount> functions = {{
    {"datetime_To_str", read_stamps, nullptr, &Names::now_datetime},
    {"make_Log_folder", make_folder, nullptr, nullptr},
    {"log_Error_write", nullptr, write_at<&LogState::error>, &Names::msg},
    {"log_Info_write", nullptr, write_at<&LogState::info>, &Names::msg},
    {"log_Warning_write", nullptr, write_at<&LogState::warning>, &Names::msg},
}};

namespace {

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
int claim_interpreter(LoadState& load) noexcept {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return -1;
    std::int64_t owner = -1;
    if (!load.owning_interpreter.compare_exchange_strong(owner, id) && owner != id) {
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
PyObject* held_module(LoadState& load) noexcept {
    PyObject* module = load.module;
    if (!module) return nullptr;
    if (void* state = PyModule_GetState(module)) load.dropped_state = state;
    return Py_NewRef(module);
}

// The runtime's state, the claim and the held module, at once for threads
// that import the module side by side (under other names, or in other
// interpreters): none of it runs Python code.
Runtime* check_in(PyObject** held) noexcept {
    LoadLock lock;
    Runtime* runtime = runtime_for_import();
    if (!runtime || claim_interpreter(runtime->load) < 0) return nullptr;
    *held = held_module(runtime->load);
    return runtime;
}

PyObject* create_module(PyObject* spec, PyModuleDef* /*def*/) noexcept {
    PyObject* held = nullptr;
    Runtime* runtime = check_in(&held);
    if (!runtime) return nullptr;
    if (held) return held;
    const Names& names = runtime->names;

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

// sys.modules[name] in `found`: 1 when there, 0 when not, -1 with an
// exception set. This is what PyImport_GetModule does up to 3.12. From 3.13
// on it also reads the entry's __spec__._initializing, passes on any error of
// that reading and waits for a module that another thread is still
// importing; the import rule of the module body makes that test itself, and
// must not fail where it does not.
int sys_modules_entry(PyObject* name, Ref& found) noexcept {
    PyObject* modules = PyImport_GetModuleDict();   // borrowed: the interpreter holds it
    if (PyDict_CheckExact(modules)) return dict_entry(modules, name, found);
    found = Ref(PyObject_GetItem(modules, name));
    if (found) return 1;
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyErr_Clear();
    return 0;
}

// A module in sys.modules that is still running its body (an import cycle)
// must go through the import machinery again.
bool still_initializing(const Names& names, PyObject* module) noexcept {
    Ref spec(PyObject_GetAttr(module, names.dunder_spec));
    Ref flag = spec ? Ref(PyObject_GetAttr(spec.get(), names.initializing)) : Ref();
    int truth = flag ? PyObject_IsTrue(flag.get()) : 0;
    PyErr_Clear();
    return truth == 1;
}

// Imports a top-level standard module, bypassing builtins.__import__, and
// binds it in the namespace under its name.
int import_and_bind(const Runtime& runtime, PyObject* name) noexcept {
    // Kept through the import, which runs Python code.
    SlotValue globals(runtime.load.globals);
    Ref module;
    int status = sys_modules_entry(name, module);
    if (status < 0) return -1;
    if (status == 0 || still_initializing(runtime.names, module.get())) {
        Ref locals(PyDict_New());
        if (!locals) return -1;
        module = Ref(PyImport_ImportModuleLevelObject(name, globals.get(), locals.get(), nullptr, 0));
        if (!module) return -1;
    }
    return PyDict_SetItem(globals.get(), name, module.get());
}

int bind(const Runtime& runtime, PyObject* name, const Ref& value) noexcept {
    return value ? PyDict_SetItem(runtime.load.globals, name, value.get()) : -1;
}

// Whatever the entry holds stays, even when another thread's import stores
// its own module there at this moment: an exec step that loses the claim
// hands over only the entry that still holds its module.
int register_in_sys_modules(const Names& names, PyObject* module) noexcept {
    PyObject* modules = PyImport_GetModuleDict();   // borrowed: the interpreter holds it
    return compat::dict_store_if_absent(modules, names.runlog, module) < 0 ? -1 : 0;
}

Ref compute_exe_path(const Runtime& runtime) noexcept {
    const Names& names = runtime.names;
    Ref argv = get_attr(resolve_name(runtime.load, names.sys), names.argv);
    return argv ? Ref(PyObject_GetItem(argv.get(), names.zero)) : Ref();
}

Ref compute_exe_dir(const Runtime& runtime) noexcept {
    const Names& names = runtime.names;
    // The function is fetched before its argument is resolved.
    Ref dirname =
        get_attr(get_attr(resolve_name(runtime.load, names.os), names.path), names.dirname);
    if (!dirname) return Ref();
    Ref exe_path = resolve_name(runtime.load, names.exe_path);
    return exe_path ? Ref(PyObject_CallOneArg(dirname.get(), exe_path.get())) : Ref();
}

int publish_functions(Runtime& runtime) noexcept {
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        const FunctionDef& def = functions[i];
        Ref name(PyUnicode_InternFromString(def.name));
        if (!name) return -1;
        Ref function = make_function(runtime, def, runtime.functions[i], name.get(),
                                     runtime.names.runlog, runtime.load.globals);
        if (bind(runtime, name.get(), function) < 0) return -1;
        // In the namespace, the function can be called from any thread.
        runtime.load.functions_out = true;
    }
    return 0;
}

// Steps up to the module body: nothing here adds a traceback entry.
int prepare(Runtime& runtime, PyObject* module) noexcept {
    LoadState& load = runtime.load;
    publish(load, load.globals, Py_NewRef(PyModule_GetDict(module)));
    Ref builtins(PyImport_AddModuleRef("builtins"));
    if (!builtins) return -1;
    publish(load, load.builtins, Py_NewRef(builtins.get()));
    if (PyObject_SetAttr(module, runtime.names.dunder_builtins, builtins.get()) < 0) return -1;
    return check_runtime_version();
}

// The module body proper, from the registration on.
int run_body(Runtime& runtime, PyObject* module) noexcept {
    const Names& names = runtime.names;
    LoadState& load = runtime.load;
    if (register_in_sys_modules(names, module) < 0) return -1;
    // print is taken once, here, by the builtins part of name resolution.
    Ref print = from_builtins(load, names.print);
    if (!print) return -1;
    publish(load, load.print, print.release());
    for (PyObject* name : {names.sys, names.datetime, names.logging, names.os}) {
        if (import_and_bind(runtime, name) < 0) return -1;
    }
    if (bind(runtime, names.exe_path, compute_exe_path(runtime)) < 0) return -1;
    if (bind(runtime, names.exe_dir, compute_exe_dir(runtime)) < 0) return -1;
    if (publish_functions(runtime) < 0) return -1;
    return bind(runtime, names.dunder_test, Ref(PyDict_New()));
}

// The block that the module creation of a re-import dropped, once the exec
// step has given the module its new one. A CPython that kept the old block
// would still have it as the state: then it is not freed.
void free_dropped_state(LoadState& load, PyObject* module) noexcept {
    void* dropped = load.dropped_state.exchange(nullptr);
    if (dropped && dropped != PyModule_GetState(module)) PyMem_Free(dropped);
}

enum class Claim { body, done, taken };

// Whether this exec step runs the module body: only the first one, and one
// after a failed one; the module is held from here on. `taken` when another
// module object claimed it first, which is then given in *held.
Claim claim_body(LoadState& load, PyObject* module, Ref* held) noexcept {
    LoadLock lock;
    PyObject* claimed = load.module;
    if (!claimed) {
        load.module = Py_NewRef(module);
        return Claim::body;
    }
    if (claimed != module) {
        *held = Ref::borrow(claimed);
        return Claim::taken;
    }
    free_dropped_state(load, module);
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
    Ref entry;
    if (name && sys_modules_entry(name.get(), entry) == 1 && entry.get() == module)
        return PyObject_SetItem(PyImport_GetModuleDict(), name.get(), held.get());
    PyErr_Clear();
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'runlog' has already been imported. Re-initialisation is not "
                    "supported.");
    return -1;
}

// After a failed body; the reference is released outside the lock.
void drop_module(LoadState& load) noexcept {
    Ref module;
    {
        LoadLock lock;
        module = Ref(load.module.exchange(nullptr));
    }
}

int exec_module(PyObject* module) noexcept {
    // Made by the create hook, which always runs first.
    Runtime& runtime = *current_runtime();
    Ref held;
    switch (claim_body(runtime.load, module, &held)) {
    case Claim::done:
        return 0;
    case Claim::taken:
        return give_held_module(module, held);
    case Claim::body:
        break;
    }
    int status = prepare(runtime, module);
    if (status == 0) {
        status = run_body(runtime, module);
        if (status < 0) add_traceback_entry(runtime.import_traceback);
    }
    if (status < 0) drop_module(runtime.load);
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
