// libFuzzer target: calls of the five module functions with argument vectors
// made from the fuzz input, in an embedded interpreter that has runlog built in.
//
// The input chooses what stands in for the module's collaborators (logging,
// os, os.path, datetime and datetime.datetime, each from a pool of benign and
// hostile stand-ins: classes, exact modules, module subclasses, modules with
// __getattr__, half-made modules without a dict, modules whose class changes
// mid-call, modules with colliding dict keys, None; and whether the writers
// call the real make_Log_folder and datetime_To_str or quiet ones), the
// function, the way of calling (a plain vectorcall, one with
// PY_VECTORCALL_ARGUMENTS_OFFSET, or the type's tuple-and-dict call slot),
// the positional arguments and the keyword names, from pools of hostile
// objects: the interned "msg", an equal but distinct str, str subclasses with
// odd __eq__ or __hash__, names whose comparison raises, non-str objects,
// messages whose conversions fail. Keyword-name tuples may hold duplicates and
// non-str names, which no Python call site can make. Every pool comes from
// tests/python/hostile.py, which the Python tests use too.
//
// Besides what ASan and UBSan find, each call must keep the error indicator
// consistent with its result, fail only with TypeError, AttributeError (of a
// stand-in that lacks what is read) or the pools' own Boom, and leave the
// reference count of every pooled object, every function object and every
// module global as it was (the interpreter's shared singletons aside).
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" PyObject* PyInit_runlog(void);

namespace {

// Run once: stand-ins so that the bodies do no I/O, and the pools.
const char kSetup[] = R"PY(
import sys
sys.argv = ["/nonexistent/runlog-fuzz/host"]

# The quiet stand-ins, the keyword names, messages and collaborator pools come
# from tests/python/hostile.py, which the tests use too.
import hostile
sys.stdout = hostile.QuietStdout()

import runlog
functions = [runlog.datetime_To_str, runlog.make_Log_folder, runlog.log_Error_write,
             runlog.log_Info_write, runlog.log_Warning_write]

Logging = hostile.quiet_logging()

class Moment:
    @staticmethod
    def strftime(fmt): return fmt

class Clock:
    class datetime:
        @staticmethod
        def now(): return Moment

class Os:
    class path:
        @staticmethod
        def isdir(path): return True

runlog.logging, runlog.datetime, runlog.os = Logging, Clock, Os
quiet_folder = lambda: None
quiet_stamps = lambda: ["DAY", "MINUTE"]
runlog.make_Log_folder = quiet_folder
runlog.datetime_To_str = quiet_stamps

# What stands in for the collaborators, call by call, and the keyword names
# and messages.
from hostile import Boom, collaborator_pools
collaborators = collaborator_pools(Logging, Moment, functions[1], functions[0],
                                   quiet_folder, quiet_stamps)
str_names, non_str_names = hostile.keyword_names()
names = str_names + non_str_names + [None]
values = ["v", 42, None, b"bytes", hostile.Unprintable(), hostile.Unformattable(),
          hostile.OddFormat(), object(), [], ()]

# What each call must leave as it found it. The interpreter's shared
# singletons (None, small ints, the empty and one-character str, bytes and
# tuple) are left out: its own caches take and drop references to them at
# any time. A call that released one of them too often would soon crash.
def shared(o):
    return (o is None or (type(o) is int and -5 <= o <= 256) or
            (type(o) in (str, bytes, tuple) and len(o) <= 1))

pooled = [o for pool in collaborators for o in pool]
watched = [o for o in functions + names + values + list(vars(runlog).values())
           + pooled + [f for pair in collaborators[3] for f in pair] if not shared(o)
           and type(o) is not tuple]

# The collector runs only between calls (the target collects now and then):
# one that ran inside a call would free unrelated garbage and move counts.
import gc
gc.disable()

# Once each, so that what a first call sets up for good is not counted.
for f in functions[:2]:
    f()
for f in functions[2:]:
    f("warm-up")
    f(msg="warm-up")
)PY";

struct Pools {
    std::vector<PyObject*> functions, names, values, watched;
    PyObject* boom = nullptr;
    PyObject* namespace_ = nullptr;   // runlog.__dict__
    // logging, os (each with its os.path), datetime (each with its
    // datetime.datetime), and (make_Log_folder, datetime_To_str) pairs.
    std::vector<std::vector<PyObject*>> collaborators;
};

Pools pools;

std::vector<PyObject*> list_items(PyObject* globals, const char* name) {
    PyObject* list = PyDict_GetItemString(globals, name);
    std::vector<PyObject*> items;
    for (Py_ssize_t i = 0; list && i < PyList_GET_SIZE(list); ++i)
        items.push_back(PyList_GET_ITEM(list, i));
    return items;
}

void fail(const char* what) {
    std::fprintf(stderr, "runlog_call_fuzzer: %s\n", what);
    if (PyErr_Occurred()) PyErr_Print();
    std::abort();
}

// Reads the input a byte at a time; past its end every byte is 0.
struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    unsigned next() { return at < size ? data[at++] : 0u; }
};

// The interpreter's type attribute cache holds a reference to the name of
// each entry and drops it when another lookup takes the entry's place: the
// stand-ins' attribute reads can evict an entry named "msg" during a call.
// Emptied before each reading, it moves no count between the two.
std::vector<Py_ssize_t> counts() {
    PyType_ClearCache();
    std::vector<Py_ssize_t> c;
    for (PyObject* o : pools.watched) c.push_back(Py_REFCNT(o));
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The interpreter of the build, and every object a malloc block for ASan.
    setenv("PYTHONHOME", RUNLOG_FUZZ_PYTHON_HOME, 0);
    setenv("PYTHONMALLOC", "malloc", 0);
    if (PyImport_AppendInittab("runlog", PyInit_runlog) < 0) fail("inittab");
    Py_InitializeEx(0);
    PyObject* main_module = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main_module);
    // The tests' folder, for the stand-ins of hostile.py.
    if (PyRun_SimpleString("import sys; sys.path.insert(0, '" RUNLOG_FUZZ_TESTS_DIR "')") < 0)
        fail("sys.path");
    PyObject* done = PyRun_String(kSetup, Py_file_input, globals, globals);
    if (!done) fail("set-up");
    Py_DECREF(done);
    pools.functions = list_items(globals, "functions");
    pools.names = list_items(globals, "names");
    pools.values = list_items(globals, "values");
    pools.boom = PyDict_GetItemString(globals, "Boom");
    if (pools.functions.size() != 5 || pools.names.empty() || pools.values.empty() || !pools.boom)
        fail("pools");
    pools.watched = list_items(globals, "watched");
    PyObject* runlog = PyDict_GetItemString(globals, "runlog");
    PyObject* collaborators = PyDict_GetItemString(globals, "collaborators");
    pools.namespace_ = runlog ? PyModule_GetDict(runlog) : nullptr;
    for (Py_ssize_t i = 0; collaborators && i < PyList_GET_SIZE(collaborators); ++i) {
        PyObject* pool = PyList_GET_ITEM(collaborators, i);
        std::vector<PyObject*> items;
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(pool); ++j)
            items.push_back(PyList_GET_ITEM(pool, j));
        pools.collaborators.push_back(items);
    }
    if (!pools.namespace_ || pools.collaborators.size() != 4) fail("collaborator pools");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned calls = 0;
    if (++calls % 512 == 0) PyGC_Collect();
    Input in{data, size};
    // What stands in for the collaborators during this call.
    const char* const slots[] = {"logging", "os", "datetime"};
    for (int i = 0; i < 3; ++i) {
        const std::vector<PyObject*>& pool = pools.collaborators[static_cast<size_t>(i)];
        if (PyDict_SetItemString(pools.namespace_, slots[i], pool[in.next() % pool.size()]) < 0)
            fail("binding a collaborator");
    }
    const std::vector<PyObject*>& pairs = pools.collaborators[3];
    PyObject* pair = pairs[in.next() % pairs.size()];
    if (PyDict_SetItemString(pools.namespace_, "make_Log_folder", PyTuple_GET_ITEM(pair, 0)) < 0 ||
        PyDict_SetItemString(pools.namespace_, "datetime_To_str", PyTuple_GET_ITEM(pair, 1)) < 0)
        fail("binding the folder and stamps functions");
    PyObject* function = pools.functions[in.next() % pools.functions.size()];
    unsigned mode = in.next() % 3;
    Py_ssize_t nargs = in.next() % 4;
    Py_ssize_t nkw = in.next() % 4;

    // One spare slot in front, for PY_VECTORCALL_ARGUMENTS_OFFSET.
    std::vector<PyObject*> stack(static_cast<size_t>(1 + nargs + nkw));
    for (Py_ssize_t i = 0; i < nargs + nkw; ++i)
        stack[static_cast<size_t>(1 + i)] = pools.values[in.next() % pools.values.size()];
    PyObject* kwnames = nkw ? PyTuple_New(nkw) : nullptr;
    if (nkw && !kwnames) fail("no memory for the names");
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* name = pools.names[in.next() % pools.names.size()];
        Py_INCREF(name);
        PyTuple_SET_ITEM(kwnames, i, name);
    }

    // The tuple-and-dict form: the type's call slot itself, as __call__
    // reaches it. The dict drops duplicate names, and the ones it cannot take.
    PyObject* tuple = nullptr;
    PyObject* dict = nullptr;
    if (mode == 2) {
        tuple = PyTuple_New(nargs);
        dict = PyDict_New();
        if (!tuple || !dict) fail("no memory for the tuple form");
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            Py_INCREF(stack[static_cast<size_t>(1 + i)]);
            PyTuple_SET_ITEM(tuple, i, stack[static_cast<size_t>(1 + i)]);
        }
        for (Py_ssize_t i = 0; i < nkw; ++i) {
            if (PyDict_SetItem(dict, PyTuple_GET_ITEM(kwnames, i),
                               stack[static_cast<size_t>(1 + nargs + i)]) < 0)
                PyErr_Clear();
        }
    }

    std::vector<Py_ssize_t> before = counts();
    PyObject* result;
    if (mode == 2) {
        result = Py_TYPE(function)->tp_call(function, tuple, dict);
    } else {
        size_t nargsf = static_cast<size_t>(nargs);
        if (mode == 1) nargsf |= PY_VECTORCALL_ARGUMENTS_OFFSET;
        result = PyObject_Vectorcall(function, stack.data() + 1, nargsf, kwnames);
    }
    if ((result == nullptr) != (PyErr_Occurred() != nullptr))
        fail("result and error indicator disagree");
    if (!result && !PyErr_ExceptionMatches(PyExc_TypeError) &&
        !PyErr_ExceptionMatches(PyExc_AttributeError) && !PyErr_ExceptionMatches(pools.boom))
        fail("a call failed with an exception that no rule gives");
    if (stack[0] != nullptr) fail("the spare slot in front of the arguments was left changed");
    PyErr_Clear();
    Py_XDECREF(result);
    // Every container of the call is still alive: any difference now is the
    // call's own.
    std::vector<Py_ssize_t> after = counts();
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] != before[i]) {
            std::fprintf(stderr, "runlog_call_fuzzer: count of watched object %zu: %zd -> %zd\n",
                         i, before[i], after[i]);
            PyObject_Print(pools.watched[i], stderr, 0);
            std::fputc('\n', stderr);
            fail("a reference count changed across the call");
        }
    }
    Py_XDECREF(tuple);
    Py_XDECREF(dict);
    Py_XDECREF(kwnames);
    return 0;
}
