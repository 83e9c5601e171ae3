// An application that embeds CPython and restarts it: Py_InitializeFromConfig,
// some Python code, Py_FinalizeEx, and again, all in one process. It runs
// one scenario of runtimes that import and use runlog, and checks inside each
// runtime what the module hands it; tests/python/test_restarts.py runs it and
// checks what it leaves in its folders and on standard output.
//
//   restart_host <scenario> [folder...]
//
//   datetime-only F1 F2 F3 F4 four runtimes that import datetime and read the
//                             clock, from Python code and through the C API
//                             as runlog does, without runlog: whether this
//                             CPython itself survives a restart
//   runtimes F1 F2 F3 F4      four runtimes, each using runlog
//   failed-first F1 F2 F3     runtime 1's import fails (builtins.print
//                             deleted); runtimes 2 and 3 use runlog
//   main-then-sub F1 F2       runtime 1: the main interpreter uses runlog, a
//                             sub-interpreter is refused, the main one writes
//                             again; runtime 2 uses runlog
//   sub-then-main F1 F2       runtime 1: a sub-interpreter uses runlog and
//                             ends, then the main interpreter is refused;
//                             runtime 2 uses runlog
//   used-then-failed F1 F2 F3 F4
//                             runtime 1 uses runlog; the imports of runtimes
//                             2 and 3 fail (builtins.print deleted); runtime
//                             4 uses it
//   full-exit-table F1 F2     runtime 1 fills CPython's Py_AtExit table, then
//                             uses runlog; runtime 2 uses runlog
//   out-of-memory F1 F2 F3    runtime 1 counts the allocations of the
//                             import's create step, then uses runlog; in the
//                             runtimes of F2 the attempts at that step fail
//                             with MemoryError, at each allocation in turn up
//                             to the last one before the module's state is
//                             whole (runtimes 2.1, 2.2, ...: a new one
//                             wherever CPython passed over the failure, or
//                             an attempt's state was whole before its
//                             limit); runtime 3 uses runlog
//
// Runtime N has sys.argv == [FN + "/host"], so runlog's exe_dir is FN. "Using
// runlog" is the import, checks that the module is one of this runtime (what
// it made, strings, function type and code objects among it, too), and
// the five functions, the writers at the stand-in instant 2024-01-05 07:08:09
// with the messages "<label> info", "<label> warning" and "<label> error"
// (label "runtime N", or "sub-interpreter"). The writers' echo is the only
// standard output.
//
// Standard error gets a line at the start and the end of each runtime,
// "restart_host: runtime N started" / "restart_host: runtime N ended", so that
// a crash can be placed. The exit status is 0 when every check held, 1 after
// the first that did not (its traceback and a line saying where are on
// standard error), 2 for a wrong command line.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Defined in every namespace the host runs code in; LABEL is bound by the
// host. own_object(obj) checks that obj, an object that the module made for
// its state, is no object of an earlier runtime: the module never frees
// those, so an object made anew cannot have the address of an earlier one.
const char* const kExpect = R"py(
def expect(holds, what):
    if not holds:
        raise AssertionError(LABEL + ": " + what)

OWN_IDS = globals().get("OWN_IDS", set())
def own_object(obj, what):
    expect(id(obj) not in EARLIER_IDS, what + " is an object of an earlier runtime")
    OWN_IDS.add(id(obj))
)py";

// The import and the five functions, in an interpreter whose sys.argv[0] is
// FOLDER + "/host".
const char* const kUseRunlog = R"py(
import builtins, datetime, logging, os, sys, traceback, types
expect(sys.argv[0] == FOLDER + "/host", "sys.argv[0] is %r" % (sys.argv[0],))
import runlog

# The module body ran here: what it bound is this runtime's.
expect(runlog.exe_path == FOLDER + "/host", "exe_path is %r" % (runlog.exe_path,))
expect(runlog.exe_dir == FOLDER, "exe_dir is %r" % (runlog.exe_dir,))
for name in ("sys", "datetime", "logging", "os"):
    expect(getattr(runlog, name, None) is sys.modules[name],
           "runlog.%s is not this runtime's %s" % (name, name))
expect(runlog.__builtins__ is builtins, "runlog.__builtins__ is not this runtime's builtins")
for name in ("datetime_To_str", "make_Log_folder",
             "log_Error_write", "log_Info_write", "log_Warning_write"):
    function = getattr(runlog, name, None)
    expect(callable(function) and function.__globals__ is vars(runlog),
           "runlog.%s is %r" % (name, function))
expect(not logging.getLogger().handlers, "the root logger has handlers before the first writer")

# What the module made is this runtime's: an ended runtime's interned string
# is not the one that this runtime's sys.intern gives, and its function type
# is no object of this runtime's collector.
import gc
def own(text):
    return sys.intern(text) is text
expect(all(own(key) for key in vars(runlog) if type(key) is str),
       "runlog's namespace has a key that is not this runtime's string")
functions = [getattr(runlog, name) for name in ("datetime_To_str", "make_Log_folder",
             "log_Error_write", "log_Info_write", "log_Warning_write")]
for function in functions:
    expect(own(function.__module__) and all(own(name) for name in function.__code__.co_varnames),
           "%s has names that are not this runtime's strings" % (function.__name__,))
    own_object(function.__code__, function.__name__ + ".__code__")
function_type = type(runlog.log_Info_write)
expect(any(found is function_type for found in gc.get_objects()),
       "the function type is not an object of this runtime")
own_object(function_type, "the function type")
def last_entry(error):
    entry = error.__traceback__
    while entry.tb_next:
        entry = entry.tb_next
    return entry.tb_frame.f_code
# Each function's entry: the writers' refusal gains one; the bodies of the
# others fail on a name rebound for the call.
failing = {"datetime_To_str": "datetime", "make_Log_folder": "exe_dir"}
for function in functions:
    name = function.__name__
    saved = getattr(runlog, failing.get(name, "exe_dir"))
    if name in failing:
        setattr(runlog, failing[name], None)
    try:
        function() if name in failing else function(1, 2)
    except (AttributeError, TypeError) as error:
        code = last_entry(error)
        expect(code.co_name == "runlog." + name, "%s's last entry is %r" % (name, code.co_name))
        own_object(code, "the code object of %s's traceback entry" % (name,))
    else:
        raise AssertionError(LABEL + ": %s did not fail" % (name,))
    finally:
        setattr(runlog, failing.get(name, "exe_dir"), saved)
try:
    runlog.log_Info_write(msg="a", other="b")
except TypeError as error:
    expect("'other'" in str(error) and own("msg"), "the keyword refusal said %r" % (error,))

before = datetime.datetime.now()
stamps = runlog.datetime_To_str()
after = datetime.datetime.now()
expect(stamps in ([before.strftime("%Y%m%d"), before.strftime("%Y/%m/%d/%H:%M")],
                  [after.strftime("%Y%m%d"), after.strftime("%Y/%m/%d/%H:%M")]),
       "datetime_To_str() gave %r at %s" % (stamps, before))
expect(runlog.make_Log_folder() is None and os.path.isdir(FOLDER + "/Log"),
       "make_Log_folder() made no folder")

# The names the module looks up with are this runtime's strings: a module's
# __getattr__ sees them on a miss (builtins for a module-level name,
# logging for an attribute).
import contextlib, io
asked = []
def asking(name):
    asked.append(name)
    raise AttributeError(name)
saved_exe_dir = runlog.exe_dir
del runlog.exe_dir
builtins.__getattr__ = asking
try:
    runlog.make_Log_folder()
except NameError:
    pass
finally:
    del builtins.__getattr__
    runlog.exe_dir = saved_exe_dir
saved_config = logging.basicConfig
del logging.basicConfig
logging.__getattr__ = asking
try:
    with contextlib.redirect_stdout(io.StringIO()):
        runlog.log_Info_write("not logged")
except AttributeError:
    pass
finally:
    del logging.__getattr__
    logging.basicConfig = saved_config
expect(asked == ["exe_dir", "basicConfig"] and all(own(name) for name in asked),
       "the names looked up are %r, not all of them this runtime's strings" % (asked,))

# The stamp formats and basicConfig's keywords are this runtime's too.
instant = datetime.datetime(2024, 1, 5, 7, 8, 9)
formats = []
class Instant:
    def strftime(self, format):
        formats.append(format)
        return instant.strftime(format)
runlog.datetime = types.SimpleNamespace(datetime=types.SimpleNamespace(now=Instant))
keywords = []
def recording_config(**given):
    keywords.extend(given)
    return saved_config(**given)
logging.basicConfig = recording_config
for level in ("info", "warning", "error"):
    result = getattr(runlog, "log_%s_write" % level.capitalize())(LABEL + " " + level)
    expect(result is None, "log_%s_write gave %r" % (level.capitalize(), result))
logging.basicConfig = saved_config
expect(sorted(set(keywords)) == ["filename", "level"] and all(own(key) for key in keywords),
       "basicConfig's keywords %r are not all this runtime's strings" % (keywords,))
for format in formats:
    own_object(format, "the stamp format %r" % (format,))
# The first writer call configured this runtime's logging.
handlers = logging.getLogger().handlers
expect(len(handlers) == 1 and getattr(handlers[0], "baseFilename", None)
       == os.path.abspath(FOLDER + "/Log/Log_20240105.log"),
       "the root logger's handlers are %r" % (handlers,))
)py";

// Imports twice where another interpreter of this runtime owns the module.
const char* const kRefused = R"py(
import sys
for attempt in ("first", "second"):
    try:
        import runlog
    except ImportError as error:
        expect(str(error) == "Interpreter change detected - this module can only be loaded "
                             "into one interpreter per process.",
               "the %s import was refused with %r" % (attempt, error))
    else:
        raise AssertionError(LABEL + ": the %s import was not refused" % attempt)
    expect("runlog" not in sys.modules, "the refused import left runlog in sys.modules")
)py";

// After a sub-interpreter was refused: the main interpreter's module is as it was.
const char* const kStillOwned = R"py(
import runlog as again
expect(again is runlog and sys.modules["runlog"] is runlog, "a new module after the refusal")
expect(runlog.log_Info_write(LABEL + " after the sub-interpreter") is None, "the writer failed")
)py";

const char* const kFailedImport = R"py(
import builtins, sys, traceback
kept_print = builtins.print
del builtins.print
try:
    import runlog
except NameError as error:
    failure = str(error)
    error_traceback = error.__traceback__
    entries = [entry.name for entry in traceback.extract_tb(error_traceback)]
else:
    failure = entries = None
finally:
    builtins.print = kept_print
expect(failure == "name 'print' is not defined", "the import without print gave %r" % (failure,))
expect(entries[-1:] == ["init runlog"], "the failed import's entries are %r" % (entries,))
entry = error_traceback
while entry.tb_next:
    entry = entry.tb_next
own_object(entry.tb_frame.f_code, "the code object of the entry 'init runlog'")
expect("runlog" not in sys.modules, "the failed import left runlog in sys.modules")
)py";

// The create step of the import on its own (_imp.create_dynamic, what the
// extension loader's create_module calls), with a spec whose name, when read,
// calls the host's name_read(): CPython's reads come first, and the module's
// own read, the last, comes once its state is whole.
const char* const kCreateStep = R"py(
import _imp, importlib.machinery, importlib.util
found = importlib.util.find_spec("runlog")

class CountingSpec(importlib.machinery.ModuleSpec):
    @property
    def name(self):
        name_read()
        return "runlog"

    @name.setter
    def name(self, value):
        pass

    # ModuleSpec's reads the name, after the module's own read.
    @property
    def parent(self):
        return ""

def create_step(limit):
    """The create step with the limit-th allocation (counted from the first
    read of the name) failing, none for -1: (its MemoryError or None, the
    number of allocations before each read of the name)."""
    spec = CountingSpec("runlog", found.loader, origin=found.origin)
    fail_allocations(limit)
    try:
        _imp.create_dynamic(spec)
    except MemoryError as error:
        failure = error
    else:
        failure = None
    finally:
        counts = allocations_done()
    return failure, counts
)py";

// Runtime 1 of out-of-memory: how many allocations the create step makes up
// to the module's own read of the name.
const char* const kCountCreateStep = R"py(
failure, counts = create_step(-1)
expect(failure is None and len(counts) >= 2, "the counted create step gave %r, %r" % (failure, counts))
COUNT, READS = counts[-1], len(counts)
)py";

// The runtimes after the first of out-of-memory: the attempts from NEXT on
// each fail at their limit. One whose limit comes before the module's own
// read of the name fails before that read, unless CPython clears the failure
// and works around it (8 of about 190 on 3.9, none on 3.14): its state is then
// whole, and the sweep goes on in a new runtime. So it does when the limit
// comes after that read, which only a later attempt of a runtime meets: the
// first one makes the allocations of runtime 1's, the later ones can make
// fewer (3.11.7 makes the keyword tuple of code.replace's argument parser at
// its first call in a runtime, 18 fewer after; blocks that a failed attempt
// released are taken back from a free list), and the limit is tried again in
// the new runtime's first attempt.
const char* const kFailCreateStep = R"py(
import sys
first = True
while NEXT < COUNT:
    failure, counts = create_step(NEXT)
    if len(counts) == READS and counts[-1] <= NEXT:
        expect(not first, "the first create step of a runtime made its state whole after %d "
               "allocations, runtime 1's after %d" % (counts[-1], COUNT))
        break
    first = False
    NEXT += 1
    if failure is None:
        expect(len(counts) == READS, "the create step gave no error after the reads %r" % (counts,))
        break
    expect(len(counts) < READS, "the create step failing at allocation %d went on to the reads %r"
           % (NEXT - 1, counts))
expect("runlog" not in sys.modules, "a create step left runlog in sys.modules")
)py";

const char* const kDatetimeOnly = R"py(
import datetime
expect(datetime.datetime.now().year >= 2024, "the clock is off")
)py";

// --- failing allocations ------------------------------------------------------
// The allocators of CPython's "mem" and "object" domains, wrapped from the
// first read of a spec's name to allocations_done(): every allocation is
// counted, and the limit-th fails (one only: CPython 3.9 cannot raise a
// MemoryError when every allocation fails). Nothing here allocates while
// they are wrapped.

struct Hooked {
    PyMemAllocatorDomain domain;
    PyMemAllocatorEx original;
};

Hooked hooked[] = {{PYMEM_DOMAIN_MEM, {}}, {PYMEM_DOMAIN_OBJ, {}}};
bool armed = false;
long counted = 0;
long limit = -1;   // -1: none fails
long pending_limit = -1;
// The count at each read of the name.
constexpr std::size_t kMaxReads = 32;
long read_counts[kMaxReads];
std::size_t reads = 0;

bool fails() {
    long index = counted++;
    return index == limit;
}

void* hooked_malloc(void* ctx, size_t size) {
    auto* hook = static_cast<Hooked*>(ctx);
    return fails() ? nullptr : hook->original.malloc(hook->original.ctx, size);
}

void* hooked_calloc(void* ctx, size_t count, size_t size) {
    auto* hook = static_cast<Hooked*>(ctx);
    return fails() ? nullptr : hook->original.calloc(hook->original.ctx, count, size);
}

void* hooked_realloc(void* ctx, void* block, size_t size) {
    auto* hook = static_cast<Hooked*>(ctx);
    return fails() ? nullptr : hook->original.realloc(hook->original.ctx, block, size);
}

void hooked_free(void* ctx, void* block) {
    auto* hook = static_cast<Hooked*>(ctx);
    hook->original.free(hook->original.ctx, block);
}

// fail_allocations(limit): the limit of the next create step.
PyObject* fail_allocations(PyObject*, PyObject* arg) {
    long given = PyLong_AsLong(arg);
    if (given == -1 && PyErr_Occurred()) return nullptr;
    pending_limit = given;
    reads = 0;
    Py_RETURN_NONE;
}

PyObject* name_read(PyObject*, PyObject*) {
    if (reads == 0) {
        for (Hooked& hook : hooked) {
            PyMem_GetAllocator(hook.domain, &hook.original);
            PyMemAllocatorEx wrapper = {&hook, hooked_malloc, hooked_calloc, hooked_realloc,
                                        hooked_free};
            PyMem_SetAllocator(hook.domain, &wrapper);
        }
        armed = true;
        counted = 0;
        limit = pending_limit;
    }
    if (reads < kMaxReads) read_counts[reads++] = counted;
    Py_RETURN_NONE;
}

// Unwraps the allocators; gives the list of the counts at each read.
PyObject* allocations_done(PyObject*, PyObject*) {
    if (armed) {
        for (Hooked& hook : hooked) PyMem_SetAllocator(hook.domain, &hook.original);
        armed = false;
    }
    limit = -1;
    PyObject* counts = PyList_New(0);
    for (std::size_t i = 0; counts && i < reads; ++i) {
        PyObject* count = PyLong_FromLong(read_counts[i]);
        if (!count || PyList_Append(counts, count) < 0) Py_CLEAR(counts);
        Py_XDECREF(count);
    }
    return counts;
}

PyMethodDef allocation_functions[] = {
    {"fail_allocations", fail_allocations, METH_O, nullptr},
    {"name_read", name_read, METH_NOARGS, nullptr},
    {"allocations_done", allocations_done, METH_NOARGS, nullptr},
};

void say(const std::string& text) {
    std::fprintf(stderr, "restart_host: %s\n", text.c_str());
    std::fflush(stderr);
}

// Binds a str in the namespace of __main__ of the current interpreter.
bool bind(const char* name, const std::string& value) {
    PyObject* main_module = PyImport_AddModule("__main__");   // borrowed
    if (!main_module) return false;
    PyObject* text = PyUnicode_DecodeFSDefault(value.c_str());
    if (!text) return false;
    int status = PyDict_SetItemString(PyModule_GetDict(main_module), name, text);
    Py_DECREF(text);
    return status == 0;
}

// Runs `code` in __main__ of the current interpreter, with LABEL and FOLDER
// bound and expect() defined. A failure's traceback goes to standard error.
// The ids of the objects that own_object() was given, in every runtime so far.
std::set<long long> earlier_ids;

// Binds EARLIER_IDS, a set of those ids, in __main__.
bool bind_earlier_ids() {
    PyObject* main_module = PyImport_AddModule("__main__");   // borrowed
    PyObject* ids = main_module ? PySet_New(nullptr) : nullptr;
    bool ok = ids != nullptr;
    for (long long id : earlier_ids) {
        PyObject* number = ok ? PyLong_FromLongLong(id) : nullptr;
        ok = number && PySet_Add(ids, number) == 0;
        Py_XDECREF(number);
    }
    ok = ok && PyDict_SetItemString(PyModule_GetDict(main_module), "EARLIER_IDS", ids) == 0;
    Py_XDECREF(ids);
    return ok;
}

// Adds OWN_IDS of __main__ (this runtime's) to earlier_ids, for the runtimes after it.
bool keep_own_ids() {
    PyObject* main_module = PyImport_AddModule("__main__");   // borrowed
    PyObject* ids = main_module ? PyDict_GetItemString(PyModule_GetDict(main_module), "OWN_IDS")
                                : nullptr;   // borrowed
    PyObject* iterator = ids ? PyObject_GetIter(ids) : nullptr;
    if (!iterator) return false;
    while (PyObject* id = PyIter_Next(iterator)) {
        earlier_ids.insert(PyLong_AsLongLong(id));
        Py_DECREF(id);
    }
    Py_DECREF(iterator);
    return !PyErr_Occurred();
}

bool run(const std::string& label, const std::string& folder, const char* code) {
    if (!bind("LABEL", label) || !bind("FOLDER", folder)) {
        PyErr_Print();
        say(label + ": could not bind LABEL and FOLDER");
        return false;
    }
    if (!bind_earlier_ids()) {
        PyErr_Print();
        say(label + ": could not bind EARLIER_IDS");
        return false;
    }
    if (PyRun_SimpleString(kExpect) != 0 || PyRun_SimpleString(code) != 0) {
        say(label + ": a check did not hold (traceback above)");
        return false;
    }
    return true;
}

// Reads the clock as runlog does: datetime.datetime.now called through the C
// API without an argument array, which takes CPython's keyword parsing of
// the call (the evaluator's calls from Python code pass an array, and skip
// that parsing when there are no arguments).
bool read_clock_without_arguments(const std::string& label) {
    PyObject* module = PyImport_ImportModule("datetime");
    PyObject* type = module ? PyObject_GetAttrString(module, "datetime") : nullptr;
    PyObject* now = type ? PyObject_GetAttrString(type, "now") : nullptr;
    PyObject* instant = now ? PyObject_CallNoArgs(now) : nullptr;
    bool ok = instant != nullptr;
    Py_XDECREF(instant);
    Py_XDECREF(now);
    Py_XDECREF(type);
    Py_XDECREF(module);
    if (!ok) {
        PyErr_Print();
        say(label + ": datetime.datetime.now() through the C API failed (traceback above)");
    }
    return ok;
}

// One start and end of CPython.
class Runtime {
public:
    Runtime(const char* host, int number) : Runtime(host, "runtime " + std::to_string(number)) {}
    Runtime(const char* host, std::string label) : host_(host), label_(std::move(label)) {}

    const std::string& label() const { return label_; }

    // Starts CPython with sys.argv == [folder + "/host"]. The interpreter's own
    // installation is its home, so that the standard library is found
    // whatever folder the host's executable is in.
    bool start(const std::string& folder) {
        std::string exe = folder + "/host";
        char* argv[] = {exe.data()};
        PyConfig config;
        PyConfig_InitPythonConfig(&config);
        config.parse_argv = 0;
        PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, host_);
        if (!PyStatus_Exception(status))
            status = PyConfig_SetBytesString(&config, &config.home, RUNLOG_HOST_PYTHON_HOME);
        if (!PyStatus_Exception(status)) status = PyConfig_SetBytesArgv(&config, 1, argv);
        if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status)) {
            say(label_ + ": CPython did not start: " +
                (status.err_msg ? status.err_msg : "(no message)"));
            return false;
        }
        say(label_ + " started");
        return true;
    }

    bool end() {
        if (!keep_own_ids()) {
            PyErr_Print();
            say(label_ + ": could not read OWN_IDS");
            return false;
        }
        if (Py_FinalizeEx() != 0) {
            say(label_ + ": Py_FinalizeEx failed");
            return false;
        }
        say(label_ + " ended");
        return true;
    }

private:
    const char* host_;
    std::string label_;
};

// Runs `code` in a new legacy sub-interpreter (shared GIL, the only kind
// before 3.12) of the current runtime, and ends it.
bool in_sub_interpreter(const std::string& folder, const char* code) {
    PyThreadState* main_thread = PyThreadState_Get();
    PyThreadState* sub = Py_NewInterpreter();
    if (!sub) {
        PyThreadState_Swap(main_thread);
        say("sub-interpreter: Py_NewInterpreter failed");
        return false;
    }
    bool ok = run("sub-interpreter", folder, code);
    Py_EndInterpreter(sub);
    PyThreadState_Swap(main_thread);
    return ok;
}

using Folders = std::vector<std::string>;

// Each runtime in turn: starts it, runs what `step` runs in it (the runtime's
// label, its folder), ends it.
template <class Step>
bool runtimes(const char* host, const Folders& folders, Step step) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        Runtime runtime(host, static_cast<int>(i + 1));
        if (!runtime.start(folders[i]) || !step(i, runtime.label(), folders[i]) || !runtime.end())
            return false;
    }
    return true;
}

bool datetime_only(const char* host, const Folders& folders) {
    return runtimes(host, folders, [](std::size_t, const std::string& label, const std::string& folder) {
        return run(label, folder, kDatetimeOnly) && read_clock_without_arguments(label);
    });
}

bool every_runtime_uses(const char* host, const Folders& folders) {
    return runtimes(host, folders, [](std::size_t, const std::string& label, const std::string& folder) {
        return run(label, folder, kUseRunlog);
    });
}

// Binds the allocation functions in __main__ of the current interpreter.
bool bind_allocation_functions(const std::string& label) {
    PyObject* main_module = PyImport_AddModule("__main__");   // borrowed
    bool ok = main_module != nullptr;
    for (PyMethodDef& def : allocation_functions) {
        PyObject* function = ok ? PyCFunction_New(&def, nullptr) : nullptr;
        ok = function && PyDict_SetItemString(PyModule_GetDict(main_module), def.ml_name,
                                              function) == 0;
        Py_XDECREF(function);
    }
    if (!ok) {
        PyErr_Print();
        say(label + ": could not bind the allocation functions");
    }
    return ok;
}

// A number that a runtime's __main__ binds, carried over to the next one.
class Carried {
public:
    explicit Carried(const char* name, long value = -1) : name_(name), value_(value) {}

    long value() const { return value_; }

    bool take() {
        PyObject* main_module = PyImport_AddModule("__main__");   // borrowed
        PyObject* value = main_module ? PyDict_GetItemString(PyModule_GetDict(main_module), name_)
                                      : nullptr;
        value_ = value ? PyLong_AsLong(value) : -1;
        if (value_ < 0) say(std::string("could not take ") + name_);
        return value_ >= 0;
    }

    bool give() {
        PyObject* main_module = PyImport_AddModule("__main__");   // borrowed
        PyObject* value = main_module ? PyLong_FromLong(value_) : nullptr;
        bool ok = value && PyDict_SetItemString(PyModule_GetDict(main_module), name_, value) == 0;
        Py_XDECREF(value);
        return ok;
    }

private:
    const char* name_;
    long value_;
};

bool out_of_memory(const char* host, const Folders& folders) {
    Carried count("COUNT");
    Carried read_count("READS");
    Runtime first(host, 1);
    if (!first.start(folders[0]) || !bind_allocation_functions(first.label()) ||
        !run(first.label(), folders[0], kCreateStep) ||
        !run(first.label(), folders[0], kCountCreateStep) || !count.take() ||
        !read_count.take() || !run(first.label(), folders[0], kUseRunlog) || !first.end())
        return false;
    Carried next("NEXT", 0);
    for (int part = 1; next.value() < count.value(); ++part) {
        Runtime failing(host, "runtime 2." + std::to_string(part));
        if (!failing.start(folders[1]) || !bind_allocation_functions(failing.label()) ||
            !count.give() || !read_count.give() || !next.give() ||
            !run(failing.label(), folders[1], kCreateStep) ||
            !run(failing.label(), folders[1], kFailCreateStep) || !next.take() || !failing.end())
            return false;
    }
    Runtime last(host, 3);
    return last.start(folders[2]) && run(last.label(), folders[2], kUseRunlog) && last.end();
}

void nothing_at_exit() {}

bool full_exit_table(const char* host, const Folders& folders) {
    return runtimes(host, folders, [](std::size_t i, const std::string& label, const std::string& folder) {
        if (i == 0) {
            int filled = 0;
            while (Py_AtExit(nothing_at_exit) == 0) ++filled;
            if (filled == 0) {
                say(label + ": Py_AtExit took no function");
                return false;
            }
        }
        return run(label, folder, kUseRunlog);
    });
}

bool used_then_failed(const char* host, const Folders& folders) {
    return runtimes(host, folders, [](std::size_t i, const std::string& label, const std::string& folder) {
        return run(label, folder, i == 1 || i == 2 ? kFailedImport : kUseRunlog);
    });
}

bool failed_first(const char* host, const Folders& folders) {
    return runtimes(host, folders, [](std::size_t i, const std::string& label, const std::string& folder) {
        return run(label, folder, i == 0 ? kFailedImport : kUseRunlog);
    });
}

bool main_then_sub(const char* host, const Folders& folders) {
    return runtimes(host, folders, [](std::size_t i, const std::string& label, const std::string& folder) {
        if (i > 0) return run(label, folder, kUseRunlog);
        return run(label, folder, kUseRunlog) && in_sub_interpreter(folder, kRefused) &&
               run(label, folder, kStillOwned);
    });
}

bool sub_then_main(const char* host, const Folders& folders) {
    return runtimes(host, folders, [](std::size_t i, const std::string& label, const std::string& folder) {
        if (i > 0) return run(label, folder, kUseRunlog);
        return in_sub_interpreter(folder, kUseRunlog) && run(label, folder, kRefused);
    });
}

struct Scenario {
    const char* name;
    std::size_t folders;
    bool (*play)(const char* host, const Folders& folders);
};

const Scenario kScenarios[] = {
    {"datetime-only", 4, datetime_only},
    {"runtimes", 4, every_runtime_uses},
    {"failed-first", 3, failed_first},
    {"main-then-sub", 2, main_then_sub},
    {"sub-then-main", 2, sub_then_main},
    {"used-then-failed", 4, used_then_failed},
    {"full-exit-table", 2, full_exit_table},
    {"out-of-memory", 3, out_of_memory},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        Folders folders(argv + 2, argv + argc);
        for (const Scenario& scenario : kScenarios) {
            if (scenario.name == std::string(argv[1]) && scenario.folders == folders.size())
                return scenario.play(argv[0], folders) ? 0 : 1;
        }
    }
    std::fprintf(stderr, "usage: %s <scenario> <folder>...; the scenarios:\n", argv[0]);
    for (const Scenario& scenario : kScenarios)
        std::fprintf(stderr, "  %s with %zu folders\n", scenario.name, scenario.folders);
    return 2;
}
