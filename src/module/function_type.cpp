// The module function type: its instances, their slots and attributes, and
// the vectorcall entries that a call enters them by.
#include "module/function_type.h"

#include <cstddef>

#include "module/binding.h"
#include "module/call_depth.h"
#include "module/code.h"

namespace runlog {

namespace {

struct FunctionObject {
    PyObject_HEAD
    const FunctionDef* def;
    Runtime* runtime;        // the state of the runtime that made it
    PyObject* traceback;     // its entry's code object; the runtime's state holds it
    PyObject* qualname;
    PyObject* module;        // __module__; null reads as None
    PyObject* globals;
    PyObject* code;
    PyObject* name;          // made from def->name on first read
    PyObject* dict;          // made on first use
    PyObject* annotations;   // made on first read
    PyObject* doc;           // null reads as None
    PyObject* weakrefs;
    vectorcallfunc vectorcall;
};

FunctionObject* as_function(PyObject* self) noexcept {
    return reinterpret_cast<FunctionObject*>(self);
}

// The fields that Python code can set are read and written only inside a
// critical section on their object (compat.h): on a free-threaded build a
// setter on one thread would otherwise release a value that a getter on
// another had read and not yet taken a reference to.

// A new reference to what `field` holds, None for null.
PyObject* read_field([[maybe_unused]] PyObject* self, PyObject* const& field) noexcept {
    PyObject* value = nullptr;
    Py_BEGIN_CRITICAL_SECTION(self);
    value = Py_NewRef(field ? field : Py_None);
    Py_END_CRITICAL_SECTION();
    return value;
}

// Stores a new reference (or null) to `value` in `field`; the old value is
// released after the section, since its deallocation may run Python code.
void write_field([[maybe_unused]] PyObject* self, PyObject*& field, PyObject* value) noexcept {
    PyObject* old = nullptr;
    Py_BEGIN_CRITICAL_SECTION(self);
    old = field;
    field = Py_XNewRef(value);
    Py_END_CRITICAL_SECTION();
    Py_XDECREF(old);
}

// --- vectorcall entries ------------------------------------------------------
// One is chosen when a function object is made, from its calling convention.
// The type's tp_call is CPython's PyVectorcall_Call, which converts a tuple
// and a dict to a vectorcall of the entry, so there is one call path.

// An exception of the body gains the function's traceback entry; a refusal
// does not, as CPython's METH_NOARGS builtins add none.
PyObject* no_args_entry(PyObject* self, PyObject* const* /*args*/, size_t nargsf,
                        PyObject* kwnames) noexcept {
    FunctionObject* f = as_function(self);
    const FunctionDef& def = *f->def;
    if (bind_no_arguments(def.name, PyVectorcall_NARGS(nargsf), kwnames) < 0) return nullptr;
    // Counted after the refusals, as CPython's METH_NOARGS entry counts.
    if (enter_call() < 0) return nullptr;
    Ref result(def.no_args(*f->runtime));
    leave_call();
    if (!result) add_traceback_entry(f->traceback);
    return result.release();
}

// The depth is counted first, as CPython's METH_FASTCALL | METH_KEYWORDS
// entry counts it before its function binds; every exception from there on,
// the RecursionError and the refusals included, gains the function's
// traceback entry, as the binding errors of a Python function do.
PyObject* one_arg_entry(PyObject* self, PyObject* const* args, size_t nargsf,
                        PyObject* kwnames) noexcept {
    FunctionObject* f = as_function(self);
    const FunctionDef& def = *f->def;
    Runtime& runtime = *f->runtime;
    if (enter_call() == 0) {
        PyObject* arg = bind_one_argument(def.name, runtime.names.*def.local, args,
                                          PyVectorcall_NARGS(nargsf), kwnames);
        Ref result(arg ? def.one_arg(runtime, arg) : nullptr);
        leave_call();
        if (result) return result.release();
    }
    add_traceback_entry(f->traceback);
    return nullptr;
}

// --- slots -------------------------------------------------------------------

// The instance's own fields are raw pointers managed by the slots below
// (write_field() in setters, Py_CLEAR in clear), as in any CPython type.

int traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    FunctionObject* f = as_function(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->globals);
    Py_VISIT(f->code);
    Py_VISIT(f->name);
    Py_VISIT(f->dict);
    Py_VISIT(f->annotations);
    Py_VISIT(f->doc);
    return 0;
}

int clear(PyObject* self) noexcept {
    FunctionObject* f = as_function(self);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->code);
    Py_CLEAR(f->name);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->doc);
    return 0;
}

void dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakrefs) PyObject_ClearWeakRefs(self);
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* repr(PyObject* self) noexcept {
    Ref qualname(read_field(self, as_function(self)->qualname));
    if (qualname.get() == Py_None) return PyUnicode_FromFormat("<runlog function at %p>", self);
    return PyUnicode_FromFormat("<runlog function %U at %p>", qualname.get(), self);
}

// Behaves like a Python function's __get__: bound to an instance, itself
// otherwise.
PyObject* descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) noexcept {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// Pickle stores the function by reference: module and qualified name.
PyObject* reduce(PyObject* self, PyObject* /*unused*/) noexcept {
    return read_field(self, as_function(self)->qualname);
}

// Every instance comes from make_function(), which fills each field. On 3.9
// the type stays writable, so Python code can give it a __new__ (or bases)
// that reaches object.__new__, which allocates through tp_alloc: refused here
// in the words CPython uses for a type without tp_new, so that no instance
// without its method definition can exist on any version.
PyObject* refuse_alloc(PyTypeObject* type, Py_ssize_t /*items*/) noexcept {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
}

// --- attributes --------------------------------------------------------------

int set_str_field(PyObject* self, PyObject*& field, PyObject* value,
                  const char* message) noexcept {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    write_field(self, field, value);
    return 0;
}

// The field `slot`, made by `make` (a new reference, or null with an
// exception set) when it is null: made on first use, once per object even
// when threads read it at once.
PyObject* lazy_field(PyObject* self, PyObject*& slot, PyObject* (*make)(FunctionObject*)) noexcept {
    PyObject* value = nullptr;
    Py_BEGIN_CRITICAL_SECTION(self);
    if (!slot) slot = make(as_function(self));
    value = Py_XNewRef(slot);
    Py_END_CRITICAL_SECTION();
    return value;
}

PyObject* make_name(FunctionObject* f) noexcept {
    return PyUnicode_InternFromString(f->def->name);
}

PyObject* get_name(PyObject* self, void*) noexcept {
    return lazy_field(self, as_function(self)->name, make_name);
}

int set_name(PyObject* self, PyObject* value, void*) noexcept {
    return set_str_field(self, as_function(self)->name, value,
                         "__name__ must be set to a string object");
}

PyObject* get_qualname(PyObject* self, void*) noexcept {
    return read_field(self, as_function(self)->qualname);
}

int set_qualname(PyObject* self, PyObject* value, void*) noexcept {
    return set_str_field(self, as_function(self)->qualname, value,
                         "__qualname__ must be set to a string object");
}

PyObject* get_module(PyObject* self, void*) noexcept {
    return read_field(self, as_function(self)->module);
}

int set_module(PyObject* self, PyObject* value, void*) noexcept {
    write_field(self, as_function(self)->module, value);
    return 0;
}

// __module__ is the instance's own field, read and set by the attribute
// slots below rather than through the getset table: a descriptor in the type
// dict would also be what the type itself answers for __module__, where
// PyType_FromSpec leaves the str "runlog" (as for CPython's function types).
bool is_module_attribute(PyObject* self, PyObject* name) noexcept {
    PyObject* dunder_module = as_function(self)->runtime->names.dunder_module;
    if (name == dunder_module) return true;
    if (!PyUnicode_Check(name)) return false;
    int same = PyUnicode_Compare(name, dunder_module);
    if (same == -1 && PyErr_Occurred()) PyErr_Clear();   // cannot be equal then
    return same == 0;
}

PyObject* getattro(PyObject* self, PyObject* name) noexcept {
    if (is_module_attribute(self, name)) return get_module(self, nullptr);
    return PyObject_GenericGetAttr(self, name);
}

int setattro(PyObject* self, PyObject* name, PyObject* value) noexcept {
    if (is_module_attribute(self, name)) return set_module(self, value, nullptr);
    return PyObject_GenericSetAttr(self, name, value);
}

PyObject* get_doc(PyObject* self, void*) noexcept {
    return read_field(self, as_function(self)->doc);
}

int set_doc(PyObject* self, PyObject* value, void*) noexcept {
    write_field(self, as_function(self)->doc, value);
    return 0;
}

// The attribute and annotation dictionaries are made on first use.
PyObject* make_dict(FunctionObject* /*f*/) noexcept {
    return PyDict_New();
}

PyObject* get_dict(PyObject* self, void*) noexcept {
    return lazy_field(self, as_function(self)->dict, make_dict);
}

int set_dict(PyObject* self, PyObject* value, void*) noexcept {
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "function's dictionary may not be deleted");
        return -1;
    }
    if (!PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "setting function's dictionary to a non-dict");
        return -1;
    }
    write_field(self, as_function(self)->dict, value);
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) noexcept {
    return lazy_field(self, as_function(self)->annotations, make_dict);
}

int set_annotations(PyObject* self, PyObject* value, void*) noexcept {
    if (value == Py_None) value = nullptr;   // None and deletion both empty it
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    write_field(self, as_function(self)->annotations, value);
    return 0;
}

// Set when the object is made, never after (but cleared by a collection):
// read without a section.
PyObject* none_if_null(PyObject* value) noexcept {
    return Py_NewRef(value ? value : Py_None);
}

PyObject* get_globals(PyObject* self, void*) noexcept {
    return none_if_null(as_function(self)->globals);
}

PyObject* get_code(PyObject* self, void*) noexcept {
    return none_if_null(as_function(self)->code);
}

PyObject* get_none(PyObject*, void*) noexcept {
    Py_RETURN_NONE;
}

// The name strings are never written through: CPython's getset table is not
// const in its declaration only.
PyGetSetDef getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__dict__", get_dict, set_dict, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"__defaults__", get_none, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(FunctionObject, vectorcall), Py_READONLY, nullptr},
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(FunctionObject, weakrefs), Py_READONLY, nullptr},
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(FunctionObject, dict), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_alloc, reinterpret_cast<void*>(refuse_alloc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(clear)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(descr_get)},
    {Py_tp_getattro, reinterpret_cast<void*>(getattro)},
    {Py_tp_setattro, reinterpret_cast<void*>(setattro)},
    {Py_tp_getset, getset},
    {Py_tp_members, members},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec spec = {
    "runlog.function",
    sizeof(FunctionObject),
    0,
    compat::immutable_type_flags(Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                                 Py_TPFLAGS_METHOD_DESCRIPTOR),
    slots,
};

}  // namespace

PyTypeObject* make_function_type() noexcept {
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) {
        // 3.12 and 3.13 can fail here for want of memory without saying so.
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return nullptr;
    }
    // No constructor could fill an instance's fields, so Python code must not
    // make one.
    compat::disallow_instantiation(reinterpret_cast<PyTypeObject*>(type));
    return reinterpret_cast<PyTypeObject*>(type);
}

Ref make_function(Runtime& runtime, const FunctionDef& def, const FunctionCode& code,
                  PyObject* qualname, PyObject* module_name, PyObject* globals) noexcept {
    FunctionObject* f = PyObject_GC_New(FunctionObject, runtime.function_type);
    if (!f) return Ref();
    f->def = &def;
    f->runtime = &runtime;
    f->traceback = code.traceback;
    f->qualname = Py_NewRef(qualname);
    f->module = Py_NewRef(module_name);
    f->globals = Py_NewRef(globals);
    f->code = Py_NewRef(code.code);
    f->name = nullptr;
    f->dict = nullptr;
    f->annotations = nullptr;
    f->doc = nullptr;
    f->weakrefs = nullptr;
    f->vectorcall = def.one_arg ? one_arg_entry : no_args_entry;
    PyObject_GC_Track(f);
    return Ref(reinterpret_cast<PyObject*>(f));
}

}  // namespace runlog
