"""Reference and memory checks on every path through the module.

A reference fault of a C extension is silent: an extra reference keeps an
object alive for ever, a missing one frees it while somebody still holds it.
Each path here (every call form of the binding test's tables, accepted or
refused, every failure of a function body and every failure exit of the
import) runs many times over in a fresh interpreter, in rounds, and then:

- the reference counts of its arguments, of the objects its stand-ins hand
  back, of the five function objects and of every value in the module
  namespace are what they were after the first round (for the singletons
  that the whole interpreter shares, such as None and the small ints: have
  not moved by anything near one a call);
- every call's result (a list and its items, or an exception with its
  traceback entries) is held by the caller alone;
- the memory that tracemalloc traces, the bytes that the C heap has handed
  out and not taken back (glibc's mallinfo2(): what is malloc'ed outside the
  interpreter's allocator, which tracemalloc does not see), the number of
  blocks that the interpreter's allocator has handed out and not taken back
  (sys.getallocatedblocks, which counts an empty block as one where the
  traced memory may not move) and the number of objects
  that the garbage collector tracks do not grow in every round after the
  first (which only warms caches) by as much as half of what one block or
  object leaked per call would add. A leak grows them so in every round;
  noise and bounded caches do not.

The first round is never measured. RUNLOG_LONG=1 makes each round 20,000
calls, so that every path is measured over 100,000 calls.

The re-imports of the module (after its sys.modules entry is gone, under
another name, through _imp, and reload) are measured over 12,000 each.
"""
import array
import gc
import os
import subprocess
import sys
import tempfile
import tracemalloc
import unittest

import support

LONG = os.environ.get("RUNLOG_LONG") == "1"
# Under ASan its own allocator serves malloc, and glibc's figures do not
# see it: there the GC count is read, and LeakSanitizer sees lost blocks.
SANITIZED = os.environ.get("RUNLOG_SANITIZED") == "1"
ROUNDS = 6
PER_ROUND = 20_000 if LONG else 1_000
CHILD_TIMEOUT = 3_000 if LONG else 300


# --- child side: measuring ---------------------------------------------------

def _c_heap_reader():
    """glibc's count of the bytes that malloc has handed out and not taken
    back (in its arenas, and in blocks of their own mapping), or None where
    the C library has no mallinfo2() or mallinfo(). A count of what was
    allocated, which only this process moves: the resident set is the
    kernel's count of pages, and on a busy machine it missed a leak of 32
    bytes a call."""
    import ctypes
    try:
        libc = ctypes.CDLL(None)
    except OSError:
        return None
    for name, field in (("mallinfo2", ctypes.c_size_t), ("mallinfo", ctypes.c_int)):
        function = getattr(libc, name, None)
        if function is None:
            continue

        class Info(ctypes.Structure):
            _fields_ = [(f, field) for f in ("arena", "ordblks", "smblks", "hblks", "hblkhd",
                                             "usmblks", "fsmblks", "uordblks", "fordblks",
                                             "keepcost")]

        function.restype, function.argtypes = Info, []

        def read(function=function):
            info = function()
            return info.uordblks + info.hblkhd

        return read
    return None


def _c_heap():
    return _read_c_heap() if _read_c_heap else 0


_read_c_heap = None if SANITIZED else _c_heap_reader()
C_HEAP_READ = _read_c_heap is not None


# The interpreter's type attribute cache holds a reference to the attribute
# name of each entry. From 3.10 on it is indexed by the name's address, so a
# name str made afresh for each lookup (as PyObject_GetAttrString and
# _PyImport_GetModuleAttrString make them: the datetime and io modules do,
# for instance) can be kept once per slot it lands in, until its 4,096 slots
# are full: a few dozen bytes in some rounds and not in others, whatever
# called. Emptying it before each reading drops only the cache's own
# references: a reference that is leaked, or an object that is never freed,
# is still there to be seen.
_clear_type_cache = getattr(sys, "_clear_internal_caches", None) or sys._clear_type_cache


def _settle():
    gc.collect()
    _clear_type_cache()


def measure(call, watched, rounds, per_round):
    """Calls `call` per_round times in each of `rounds` rounds.

    Gives the reference counts of `watched` that changed between the end of the
    warm-up round and the end of the last round, and, for each later round,
    the traced memory, the C heap in use, the allocated blocks and the number
    of GC-tracked objects.
    """
    watched = list(watched)
    measured = rounds - 1
    # Raw C slots: storing a reading allocates nothing that the next one sees.
    traced, c_heap, blocks, objects = (array.array("q", [0]) * measured for _ in range(4))
    before, after = (array.array("q", [0]) * len(watched) for _ in range(2))
    # The readings themselves warm up too, with the warm-up round of calls.
    _c_heap(), len(gc.get_objects()), tracemalloc.get_traced_memory()
    for _ in range(per_round):
        call()
    _settle()
    _read_counts(watched, before)
    for r in range(measured):
        for _ in range(per_round):
            call()
        _settle()
        traced[r] = tracemalloc.get_traced_memory()[0]
        c_heap[r] = _c_heap()
        blocks[r] = sys.getallocatedblocks()
        objects[r] = len(gc.get_objects())
    # Right after an emptied cache, as the first reading was: what the other
    # readings look up refills it.
    _settle()
    _read_counts(watched, after)
    changed = [f"{_describe(obj)}: {b} -> {a}"
               for obj, b, a in zip(watched, before, after)
               if a != b and (not _shared_singleton(obj)
                              or abs(a - b) >= measured * per_round // 2)]
    return {"calls": rounds * per_round, "refcounts": changed, "traced": list(traced),
            "c_heap": list(c_heap), "blocks": list(blocks), "objects": list(objects)}


def _read_counts(watched, into):
    # Read from C (map hands getrefcount the list iterator's reference), not
    # through a name on the interpreter's stack: there 3.14 holds references
    # that it may borrow, and on the free-threaded build it reads an object
    # with deferred reference counting (a module, a function) one higher in
    # code that has not warmed up than in code that has.
    for i, count in enumerate(map(sys.getrefcount, watched)):
        into[i] = count


# Objects that the whole interpreter shares: up to 3.11 it takes and drops
# references to them all the time on its own (its caches, its frames, code it
# compiles), so their counts drift by a few over thousands of calls whatever
# was called. (From 3.12 on they are immortal and do not move at all.) A fault
# of the module on one path repeats on every call of it: a reference to one of
# them leaked or dropped once a call moves its count by the number of calls,
# so for these only a change of at least half of that counts.
_SINGLETONS = (None, True, False, Ellipsis, NotImplemented, (), "", b"")


def _shared_singleton(obj):
    if any(obj is s for s in _SINGLETONS):
        return True
    if type(obj) is int:
        return -5 <= obj <= 256          # the small int cache
    if type(obj) is str:
        return len(obj) == 1 and ord(obj) < 256   # the one-character str cache
    return False


def _describe(obj):
    text = repr(obj)
    return f"{type(obj).__name__} {text[:60]}"


class Rebound:
    """Rebinds module attributes (DELETED removes one) and puts them back."""

    DELETED = object()

    def __init__(self, module, bindings):
        self.module, self.bindings, self.saved = module, bindings, {}

    def __enter__(self):
        for name, value in self.bindings.items():
            self.saved[name] = self.module.__dict__.get(name, self.DELETED)
            if value is self.DELETED:
                self.module.__dict__.pop(name, None)
            else:
                self.module.__dict__[name] = value

    def __exit__(self, *exc):
        for name, value in self.saved.items():
            if value is self.DELETED:
                self.module.__dict__.pop(name, None)
            else:
                self.module.__dict__[name] = value


def _call_held(call):
    """Calls `call`; gives its result and, for a list, the reference counts of
    the list and of each item as the caller sees them, read from C as
    `_read_counts` reads them: a list that the caller's local name alone
    holds, whose items the list alone holds, reads the same on every version
    (3.14 borrows the references of local names that it puts on its stack,
    where earlier versions take their own)."""
    result = call()
    if type(result) is not list:
        return result, None
    held = list(map(sys.getrefcount, (result, *result)))
    return result, held


# The counts of a new list of new objects that the caller alone holds.
_HELD_LIST, _HELD_ITEM = _call_held(lambda: [object(), object()])[1][:2]


def _exception_count():
    """The reference count that a caught exception has when the caller alone
    holds it, read the same way as in `refused`."""
    def inner():
        raise TypeError("baseline")
    try:
        inner()
    except TypeError as e:
        return sys.getrefcount(e)


class Outcome(AssertionError):
    pass


def accepted(call, check):
    """One call that must succeed and give what `check` accepts; a list result
    and its items must be held by the caller alone."""
    def run():
        result, held = _call_held(call)
        if not check(result):
            raise Outcome(f"unexpected result {result!r}")
        if held is not None:
            if held[0] != _HELD_LIST:
                raise Outcome(f"result list held {held[0]} times, not {_HELD_LIST}")
            for item, count in zip(result, held[1:]):
                if count != _HELD_ITEM and not _shared(item):
                    raise Outcome(f"result item {item!r} held {count} times, not {_HELD_ITEM}")
    return run


def _shared(item):
    # A stand-in's own constant, watched on its own.
    return getattr(item, "shared", False)


def refused(call, exc_type, text=None, entry=None):
    """One call that must raise exc_type (with message `text`, when given)
    with one traceback entry named `entry` (when given); the exception
    must be held by the caller alone. (A leaked traceback entry or frame is a
    new object on every call: the memory checks see it.)"""
    held_by_caller = _exception_count()

    def run():
        try:
            call()
        except exc_type as e:
            if text is not None and str(e) != text:
                raise Outcome(f"message {str(e)!r}, not {text!r}")
            if entry is not None and support.entry_names(e).count(entry) != 1:
                raise Outcome(f"traceback entries {support.entry_names(e)}, not one {entry!r}")
            if sys.getrefcount(e) != held_by_caller:
                raise Outcome(f"exception held {sys.getrefcount(e)} times, "
                              f"not {held_by_caller}")
        else:
            raise Outcome(f"no {exc_type.__name__}")
    return run


def run_paths(module, paths, rounds, per_round, extra_watched=()):
    """paths: (label, run, bindings, watched). Gives each path's measurement."""
    results = {}
    # Every path once over first: the first of them would otherwise also warm
    # what all of them share (the logging package's caches among others).
    for label, run, bindings, watched in paths:
        with Rebound(module, bindings):
            try:
                for _ in range(50):
                    run()
            except Outcome as e:
                results[label] = {"outcome": str(e)}
    for label, run, bindings, watched in paths:
        if label in results:
            continue
        with Rebound(module, bindings):
            namespace = list(module.__dict__.values())
            try:
                results[label] = measure(run, [*watched, *namespace, *extra_watched],
                                         rounds, per_round)
            except Outcome as e:
                results[label] = {"outcome": str(e)}
    return results


# --- child side: the paths ---------------------------------------------------

def _start(exe_dir):
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    # The echo goes to a real file, but not into the test's output. Line
    # buffered, since a block-buffered text file holds on to the str objects
    # it was given until it flushes, which would blur their counts.
    sys.stdout = open(os.devnull, "w", buffering=1)
    return runlog


def _dev_null_log(runlog):
    """The log file of this process is /dev/null: every line is written for
    real, and nothing piles up on disk in the long run."""
    runlog.make_Log_folder()
    day = runlog.datetime_To_str()[0]
    os.symlink(os.devnull, f"{runlog.exe_dir}/Log/Log_{day}.log")
    runlog.log_Info_write("configured")


def _is_none(result):
    return result is None


def _two_stamps(result):
    return type(result) is list and len(result) == 2


# The call forms are the binding test's tables: each path is one row of them,
# run with the real bodies. The writer table runs in full on log_Info_write,
# directly and through __call__ (the tuple-and-dict form); its rows that run
# the body also on the other two writers, whose bodies differ in the level
# alone; the table of the functions without arguments runs on both, both
# ways; and the calls through a class attribute. (The groups run side by
# side; the paths that run a writer's body are the costly ones.)
CALL_GROUPS = ("writer call forms", "writer call forms through __call__",
               "no-argument call forms", "log_Error_write calls that run",
               "log_Warning_write calls that run", "calls through a class attribute")


def call_rows(group):
    """(label, function, mode, variable, form, outcome) of every path of `group`."""
    import test_binding as binding

    def rows_of(table, mode, functions=None, runs_only=False):
        for function, variable, form, outcome in binding.call_forms(table, mode):
            if functions and function not in functions:
                continue
            if runs_only and outcome[0] != "runs":
                continue
            via = " through __call__" if mode == "__call__" else ""
            yield f"{function}{via}: {form}", function, mode, variable, form, outcome

    if group == "writer call forms":
        yield from rows_of("writers", "direct", ["log_Info_write"])
    elif group == "writer call forms through __call__":
        yield from rows_of("writers", "__call__", ["log_Info_write"])
    elif group == "no-argument call forms":
        yield from rows_of("no arguments", "direct")
        yield from rows_of("no arguments", "__call__")
    elif group.endswith(" calls that run"):
        yield from rows_of("writers", "direct", [group.split()[0]], runs_only=True)
    else:
        for form, function, outcome in binding.DESCRIPTOR_CALLS:
            yield f"class attribute: {form}", function, "direct", None, form, outcome


def child_calls(exe_dir, rounds, per_round, group):
    """Every path of the call group `group` (see CALL_GROUPS)."""
    runlog = _start(exe_dir)
    _dev_null_log(runlog)
    import hostile
    import test_binding as binding

    m = "".join(["refcount ", "probe"])       # strs of their own
    m2 = "".join(["second ", "probe"])
    not_interned = "".join(["m", "sg"])       # equal to "msg", another object

    class Host:
        write = runlog.log_Info_write
        stamp = runlog.datetime_To_str

        def __str__(self):
            return "host"

    inst = Host()
    scope = {"m": m, "m2": m2, "NOT_INTERNED": not_interned, "inst": inst, "Host": Host,
             "Plain": hostile.Plain, "AlwaysEqual": hostile.AlwaysEqual,
             "RaisingEqual": hostile.RaisingEqual, "BadTruth": hostile.BadTruth,
             # A vectorcall's vector is made once, with its path.
             "vc": hostile.vectorcall_site}
    exceptions = {"TypeError": TypeError, "Boom": hostile.Boom}
    paths = []
    for label, function, mode, variable, form, outcome in call_rows(group):
        names = dict(scope)
        if variable:
            callee = getattr(runlog, function)
            names[variable] = callee.__call__ if mode == "__call__" else callee
        call = eval(form if form.startswith("vc(") else "lambda: " + form, names)
        kind, *detail = binding.expected_call(function, outcome)
        if kind == "runs":
            run = accepted(call, _two_stamps if function == "datetime_To_str" else _is_none)
        else:
            exc_type, text, entry, _ = detail
            run = refused(call, exceptions[exc_type], text, entry)
        # The keyword-name tuple of the call: a constant of the call site's
        # code, or the vectorcall site's own, which no leak would grow.
        names_tuples = [c for c in call.__code__.co_consts if type(c) is tuple]
        if hasattr(call, "keeps") and call.keeps[1] is not None:
            names_tuples.append(call.keeps[1])
        paths.append((label, run, {}, [m, m2, not_interned, inst, Host, *names_tuples]))
    support.report(run_paths(runlog, paths, rounds, per_round))


def child_bodies(exe_dir, rounds, per_round):
    """Every failure of the three bodies, and the mended folder race."""
    runlog = _start(exe_dir)
    _dev_null_log(runlog)
    info, today, folder = runlog.log_Info_write, runlog.datetime_To_str, runlog.make_Log_folder
    m = "".join(["body ", "probe"])
    real_os = runlog.os
    DELETED = Rebound.DELETED
    from hostile import Boom, OddFormat, OddMessage, Unformattable, Unprintable, quiet_logging

    def boom(*args, **kwargs):
        raise Boom("stand-in refused")

    def namespace(**attrs):
        return type("StandIn", (), {k: staticmethod(v) if callable(v) and
                                    not isinstance(v, type) else v
                                    for k, v in attrs.items()})

    # Clocks: what now() gives, and what its strftime does.
    # The stamps: constants of the stand-in's, watched on their own.
    day_token, minute_token = OddMessage("DAY"), OddMessage("MINUTE")
    day_token.shared = minute_token.shared = True

    class OddMoment:
        def strftime(self, fmt):
            return day_token if fmt == "%Y%m%d" else minute_token

    class HalfMoment:
        def strftime(self, fmt):
            if fmt == "%Y%m%d":
                return "".join(["2024", "0105"])
            raise Boom("no minute")

    def clock(moment):
        return namespace(datetime=namespace(now=lambda: moment))

    # Folders on disk.
    with_file = os.path.join(exe_dir, "with-file")
    os.mkdir(with_file)
    open(os.path.join(with_file, "Log"), "w").close()
    missing = os.path.join(exe_dir, "missing")

    class Flip:
        """An isdir that answers `first` once, then `later`, and so on."""

        def __init__(self, first, later):
            self.first, self.later, self.turn = first, later, 0

        def __call__(self, path):
            self.turn += 1
            answer = self.first if self.turn % 2 else self.later
            if isinstance(answer, BaseException):
                raise type(answer)(*answer.args)
            return answer

    def fake_os(isdir, mkdir):
        return namespace(path=namespace(isdir=isdir), mkdir=mkdir)

    def exists(path):
        raise FileExistsError(17, "File exists", path)

    # A logging stand-in: quiet, and refusing where asked.
    def fake_logging(**overrides):
        return quiet_logging(without=[k for k, v in overrides.items() if v is DELETED],
                             **overrides)

    quiet = fake_logging()
    no_folder = lambda: None  # noqa: E731

    unprintable, unformattable, odd_format = Unprintable(), Unformattable(), OddFormat()
    stamps_missing_minute = lambda: ["20240105"]  # noqa: E731
    day_unformattable = lambda: [unformattable, "2024/01/05/07:08"]  # noqa: E731

    stamps_entry, folder_entry, writer_entry = (
        "runlog.datetime_To_str", "runlog.make_Log_folder", "runlog.log_Info_write")
    nonames = "name '{}' is not defined".format
    paths = [
        # datetime_To_str
        ("datetime deleted", refused(today, NameError, nonames("datetime"), stamps_entry),
         {"datetime": DELETED}),
        ("datetime.datetime missing", refused(today, AttributeError, None, stamps_entry),
         {"datetime": namespace()}),
        ("now() raising", refused(today, Boom, None, stamps_entry),
         {"datetime": namespace(datetime=namespace(now=boom))}),
        ("strftime raising at the minute stamp",
         refused(today, Boom, "no minute", stamps_entry), {"datetime": clock(HalfMoment())}),
        ("strftime giving non-str", accepted(today, lambda r: r == [day_token, minute_token]),
         {"datetime": clock(OddMoment())}),
        # make_Log_folder
        ("a file named Log", refused(folder, FileExistsError, None, folder_entry),
         {"exe_dir": with_file}),
        ("exe_dir missing on disk", refused(folder, FileNotFoundError, None, folder_entry),
         {"exe_dir": missing}),
        ("exe_dir None", refused(folder, TypeError, None, folder_entry), {"exe_dir": None}),
        ("exe_dir deleted", refused(folder, NameError, nonames("exe_dir"), folder_entry),
         {"exe_dir": DELETED}),
        ("isdir raising", refused(folder, Boom, None, folder_entry),
         {"os": fake_os(boom, boom)}),
        ("mkdir raising", refused(folder, Boom, None, folder_entry),
         {"os": fake_os(lambda p: False, boom)}),
        ("folder race, made by another", accepted(folder, _is_none),
         {"os": fake_os(Flip(False, True), exists)}),
        ("folder race, still no folder", refused(folder, FileExistsError, None, folder_entry),
         {"os": fake_os(Flip(False, False), exists)}),
        ("folder race, second test raising",
         refused(folder, FileExistsError, None, folder_entry),
         {"os": fake_os(Flip(False, Boom("second test")), exists)}),
        # the level writers
        ("echo: str(msg) raising", refused(lambda: info(unprintable), Boom, "no str",
                                           writer_entry), {}),
        ("make_Log_folder deleted",
         refused(lambda: info(m), NameError, nonames("make_Log_folder"), writer_entry),
         {"make_Log_folder": DELETED}),
        ("make_Log_folder raising", refused(lambda: info(m), Boom, None, writer_entry),
         {"make_Log_folder": boom}),
        ("logging deleted", refused(lambda: info(m), NameError, nonames("logging"), writer_entry),
         {"logging": DELETED, "make_Log_folder": no_folder}),
        ("logging without basicConfig",
         refused(lambda: info(m), AttributeError, None, writer_entry),
         {"logging": fake_logging(basicConfig=DELETED), "make_Log_folder": no_folder}),
        ("exe_dir not joinable", refused(lambda: info(m), TypeError, None, writer_entry),
         {"logging": quiet, "make_Log_folder": no_folder, "exe_dir": 5}),
        ("datetime_To_str giving []", refused(lambda: info(m), IndexError, None, writer_entry),
         {"logging": quiet, "make_Log_folder": no_folder, "datetime_To_str": lambda: []}),
        ("day stamp unformattable", refused(lambda: info(m), Boom, "no format", writer_entry),
         {"logging": quiet, "make_Log_folder": no_folder, "datetime_To_str": day_unformattable}),
        ("basicConfig raising", refused(lambda: info(m), Boom, None, writer_entry),
         {"logging": fake_logging(basicConfig=boom), "make_Log_folder": no_folder}),
        ("level attribute missing", refused(lambda: info(m), AttributeError, None, writer_entry),
         {"logging": fake_logging(INFO=DELETED), "make_Log_folder": no_folder}),
        ("logging function missing",
         refused(lambda: info(m), AttributeError, None, writer_entry),
         {"logging": fake_logging(info=DELETED), "make_Log_folder": no_folder}),
        ("no minute stamp", refused(lambda: info(m), IndexError, None, writer_entry),
         {"logging": quiet, "make_Log_folder": no_folder,
          "datetime_To_str": stamps_missing_minute}),
        ("format(msg) raising", refused(lambda: info(unformattable), Boom, "no format",
                                        writer_entry),
         {"logging": quiet, "make_Log_folder": no_folder}),
        ("format(msg) giving non-str", refused(lambda: info(odd_format), TypeError, None,
                                               writer_entry),
         {"logging": quiet, "make_Log_folder": no_folder}),
        ("logging function raising", refused(lambda: info(m), Boom, None, writer_entry),
         {"logging": fake_logging(info=boom), "make_Log_folder": no_folder}),
    ]
    watched = [m, day_token, minute_token, unprintable, unformattable, odd_format, with_file,
               missing, real_os, quiet]
    support.report(run_paths(runlog, [(label, run, bindings, watched)
                              for label, run, bindings in paths], rounds, per_round))


def child_log_file_blocked(exe_dir, rounds, per_round):
    """The configuring call's basicConfig failing for real: a directory stands
    at the log file path, so every call is a configuring call that fails."""
    runlog = _start(exe_dir)
    import logging
    runlog.make_Log_folder()
    day = runlog.datetime_To_str()[0]
    os.mkdir(f"{runlog.exe_dir}/Log/Log_{day}.log")
    m = "".join(["blocked ", "probe"])
    run = refused(lambda: runlog.log_Info_write(m), IsADirectoryError, None,
                  "runlog.log_Info_write")
    root = logging.getLogger()
    results = run_paths(runlog, [("directory at the log file path", run, {}, [m, root])],
                        rounds, per_round)
    if root.handlers:
        results["directory at the log file path"]["outcome"] = f"handlers {root.handlers}"
    support.report(results)


def child_imports(exe_dir, rounds, per_round, claims_dir):
    """The failure exits of the import, each retried many times in one process;
    afterwards the import succeeds and the module works."""
    import builtins
    import importlib
    sys.argv = [os.path.join(exe_dir, "host")]
    saved_argv = sys.argv

    def attempt():
        import runlog  # noqa: F401

    def not_registered(run):
        def checked():
            run()
            if "runlog" in sys.modules:
                raise Outcome("a failed import left runlog in sys.modules")
        return checked

    class SetArgv:
        def __init__(self, value):
            self.value = value

        def __enter__(self):
            if self.value is Rebound.DELETED:
                del sys.argv
            else:
                sys.argv = self.value

        def __exit__(self, *exc):
            sys.argv = saved_argv

    class NoPrint:
        def __enter__(self):
            self.saved = builtins.print
            del builtins.print

        def __exit__(self, *exc):
            builtins.print = self.saved

    class Refuse:
        """A finder that refuses to import `name`, which leaves sys.modules."""

        def __init__(self, name):
            self.name = name

        def find_spec(self, name, path=None, target=None):
            if name == self.name:
                raise ModuleNotFoundError(f"No module named {name!r} (refused)", name=name)
            return None

        def __enter__(self):
            self.saved = sys.modules.pop(self.name)
            sys.meta_path.insert(0, self)

        def __exit__(self, *exc):
            sys.meta_path.remove(self)
            sys.modules[self.name] = self.saved

    class ClaimsOtherVersion:
        """The test build that claims 3.8, with warnings turned into errors."""

        def __enter__(self):
            import warnings
            self.catcher = warnings.catch_warnings()
            self.catcher.__enter__()
            warnings.simplefilter("error", RuntimeWarning)
            sys.path.insert(0, claims_dir)
            importlib.invalidate_caches()

        def __exit__(self, *exc):
            sys.path.remove(claims_dir)
            importlib.invalidate_caches()
            self.catcher.__exit__(*exc)

    class Path:
        def __str__(self):
            return "not a path"

    odd_exe_path = Path()
    init = "init runlog"
    cases = [
        ("sys.argv empty", SetArgv([]), refused(attempt, IndexError, None, init)),
        ("sys.argv deleted", SetArgv(Rebound.DELETED),
         refused(attempt, AttributeError, None, init)),
        ("exe_path not a path", SetArgv([odd_exe_path]), refused(attempt, TypeError, None, init)),
        ("builtins.print deleted", NoPrint(),
         refused(attempt, NameError, "name 'print' is not defined", init)),
        ("import of datetime failing", Refuse("datetime"),
         refused(attempt, ModuleNotFoundError, None, init)),
    ]
    if claims_dir:
        cases.append(("build version 3.8, warnings as errors", ClaimsOtherVersion(),
                      refused(attempt, RuntimeWarning,
                              "compile time Python version 3.8 of module 'runlog' does not "
                              "match runtime version {}.{}".format(*sys.version_info[:2]))))
    import datetime  # noqa: F401  (imported before, as a host would have)
    import logging  # noqa: F401
    watched = [saved_argv, odd_exe_path, builtins, sys.modules["datetime"],
               sys.modules["logging"], sys.modules["os"], sys]
    results = {}
    for label, context, run in cases:
        with context:
            try:
                results[label] = measure(not_registered(run), watched, rounds, per_round)
            except Outcome as e:
                results[label] = {"outcome": str(e)}
    # The retries left the module importable, and it works.
    import runlog
    sys.stdout = open(os.devnull, "w")
    runlog.log_Info_write("imported after the failures")
    if runlog.exe_dir != exe_dir or not os.path.isdir(exe_dir + "/Log"):
        results["import after the failures"] = {"outcome": f"exe_dir {runlog.exe_dir!r}"}
    support.report(results)


REIMPORTS = ["del sys.modules['runlog'], then import runlog",
             "spec_from_file_location, module_from_spec, exec_module as alias.runlog",
             "_imp.create_dynamic, _imp.exec_dynamic as dynamic.runlog",
             "_imp.create_dynamic twice, then _imp.exec_dynamic",
             "importlib.reload"]
# Over 10,000 re-imports in each way (RUNLOG_LONG: as many as every other path).
REIMPORT_PER_ROUND = max(PER_ROUND, 2_000)


def child_reimports(exe_dir, rounds, per_round):
    """The module imported again, in every way a host can, many times over.
    Each way ends in the module object of the first import: the interpreter's
    module creation drops that object's state block and the exec step makes
    a new one, so the old one must be freed."""
    import _imp
    import importlib
    import importlib.util
    runlog = _start(exe_dir)
    _dev_null_log(runlog)
    origin, first_spec = runlog.__file__, runlog.__spec__

    def same(module):
        # module_from_spec gives the module the new spec: the next way must
        # find it as the first import left it.
        runlog.__spec__ = first_spec
        if module is not runlog:
            raise Outcome(f"a re-import made another module: {module!r}")

    def after_deletion():
        del sys.modules["runlog"]
        import runlog as again
        same(again)

    def under_another_name():
        spec = importlib.util.spec_from_file_location("alias.runlog", origin)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        same(module)

    def through_imp():
        spec = importlib.util.spec_from_file_location("dynamic.runlog", origin)
        module = _imp.create_dynamic(spec)
        _imp.exec_dynamic(module)
        same(module)

    def created_twice():
        spec = importlib.util.spec_from_file_location("dynamic.runlog", origin)
        _imp.create_dynamic(spec)
        module = _imp.create_dynamic(spec)
        _imp.exec_dynamic(module)
        same(module)

    def reloaded():
        same(importlib.reload(runlog))

    ways = [after_deletion, under_another_name, through_imp, created_twice, reloaded]
    paths = [(label, way, {}, [runlog, first_spec]) for label, way in zip(REIMPORTS, ways)]
    results = run_paths(runlog, paths, rounds, REIMPORT_PER_ROUND)
    # The module still works as the first import made it.
    runlog.log_Info_write("after the re-imports")
    if sys.modules.get("runlog") is not runlog:
        results["registration"] = {"outcome": "sys.modules['runlog'] is another object"}
    support.report(results)


def child_calibration(exe_dir, rounds, per_round):
    """Paths that leak on purpose, through ctypes: the checks must see them."""
    runlog = _start(exe_dir)
    _dev_null_log(runlog)
    import ctypes
    incref = ctypes.pythonapi.Py_IncRef
    incref.argtypes = [ctypes.py_object]
    info, today = runlog.log_Info_write, runlog.datetime_To_str
    m = "".join(["leaked ", "probe"])

    def leak_reference():
        incref(m)
        info(m)

    def leak_objects():
        fresh = "".join(["fresh ", "message ", str(len(m))])
        incref(fresh)
        info(fresh)

    def leak_none():
        incref(None)
        info(m)

    def leak_result_reference():
        stamps = today()
        incref(stamps)
        return stamps

    def leak_item_reference():
        stamps = today()
        incref(stamps[1])
        return stamps

    # Every call of each path, the warm-up ones of run_paths included.
    calls = 50 + rounds * per_round
    py_block = Blocks(ctypes.pythonapi.PyMem_Malloc, ctypes.pythonapi.PyMem_Free, calls)
    empty_block = Blocks(ctypes.pythonapi.PyMem_Malloc, ctypes.pythonapi.PyMem_Free, calls, 0)
    c_block = Blocks(ctypes.CDLL(None).malloc, ctypes.CDLL(None).free, calls)

    def leak_empty_block():
        empty_block.leak()
        info(m)

    def leak_py_block():
        py_block.leak()
        info(m)

    def leak_c_block():
        c_block.leak()
        info(m)

    paths = [("an extra reference to msg", leak_reference, {}, [m]),
             ("an extra reference to a fresh msg", leak_objects, {}, [m]),
             ("an extra reference to None", leak_none, {}, [m, None]),
             ("an extra reference to the result list",
              accepted(leak_result_reference, _two_stamps), {}, []),
             ("an extra reference to a result item",
              accepted(leak_item_reference, _two_stamps), {}, []),
             ("a 1-byte PyMem block", leak_py_block, {}, [m]),
             ("a 0-byte PyMem block", leak_empty_block, {}, [m]),
             ("a 1-byte malloc block", leak_c_block, {}, [m])]
    results = run_paths(runlog, paths, rounds, per_round)
    py_block.release()
    c_block.release()
    support.report(results)


class Blocks:
    """1-byte blocks leaked on purpose, one a call. Their addresses are kept in
    a C array made beforehand (so that keeping them allocates nothing) and
    they are freed at the end, for LeakSanitizer."""

    def __init__(self, alloc, free, capacity, size=1):
        import ctypes
        alloc.restype, alloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t]
        free.restype, free.argtypes = None, [ctypes.c_void_p]
        self.alloc, self.free, self.size = alloc, free, size
        self.kept = (ctypes.c_void_p * capacity)()
        self.count = 0

    def leak(self):
        self.kept[self.count] = self.alloc(self.size)
        self.count += 1

    def release(self):
        for i in range(self.count):
            self.free(self.kept[i])


# --- parent side -------------------------------------------------------------

def grows_every_round(series, at_least=1):
    return len(series) > 1 and all(b - a >= at_least for a, b in zip(series, series[1:]))


# The least growth in each round that counts, per call of the round. Each is
# below what one block leaked per call adds: tracemalloc counts the bytes
# asked for, at least 1 a block but for an empty one, which the count of
# allocated blocks sees (outside PYTHONMALLOC=malloc: there it reads 0, and
# LeakSanitizer sees the block at exit); a malloc block takes at least 32
# bytes of the C heap (glibc, 64-bit). Bounded caches stay below them.
TRACED_PER_CALL = 0.5
C_HEAP_PER_CALL = 16
BLOCKS_PER_CALL = 0.5


# Under the sanitizers the children do not trace: with PYTHONMALLOC=malloc
# every block's allocation stack then runs through tracemalloc's hooks, so
# that a suppression of tracemalloc's own leak at exit (its records of the
# last allocations) would hide every leak, and on an interpreter without
# debug information (Debian's python3.11) none can be written that matches
# tracemalloc alone. LeakSanitizer sees every block that is lost.
CHILD = """\
import tracemalloc
if not {sanitized}:
    tracemalloc.start()
import test_refcounts
test_refcounts.{entry}({args})
if not {sanitized}:
    tracemalloc.stop()
"""

# entry, extra arguments. The groups run side by side, one child each.
GROUPS = {
    **{group: ("child_calls", group) for group in CALL_GROUPS},
    "bodies": ("child_bodies",),
    "log file blocked": ("child_log_file_blocked",),
    "imports": ("child_imports", support.CLAIMS_3_8_DIR),
    "re-imports": ("child_reimports",),
    "calibration": ("child_calibration",),
}


class RefcountCase(support.ChildTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.scratch = tempfile.TemporaryDirectory()
        cls.children = {name: cls.start_group(name, *spec) for name, spec in GROUPS.items()}

    @classmethod
    def tearDownClass(cls):
        for child, out, err in cls.children.values():
            if child.poll() is None:
                child.kill()
            child.wait()
            out.close()
            err.close()
        cls.scratch.cleanup()
        super().tearDownClass()

    @classmethod
    def start_group(cls, name, entry, *extra):
        folder = os.path.join(cls.scratch.name, name.replace(" ", "-"))
        exe_dir = os.path.join(folder, "exe")
        os.makedirs(exe_dir)
        args = ", ".join(repr(a) for a in (exe_dir, ROUNDS, PER_ROUND, *extra))
        script = os.path.join(folder, "child.py")
        with open(script, "w") as f:
            f.write(CHILD.format(entry=entry, args=args, sanitized=SANITIZED))
        out = open(os.path.join(folder, "stdout"), "w+")
        err = open(os.path.join(folder, "stderr"), "w+")
        env = support.child_env()
        if SANITIZED and name == "calibration":
            # Its leaks are made on purpose.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        child = subprocess.Popen([sys.executable, script], cwd=exe_dir, env=env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        return child, out, err

    def results_of(self, name):
        child, out, err = self.children[name]
        try:
            child.wait(CHILD_TIMEOUT)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
        self.assertEqual(child.returncode, 0, f"child failed\n--- stdout\n{stdout}\n"
                                              f"--- stderr\n{stderr}")
        reports, _ = support.split_reports(stdout)
        self.assertEqual(len(reports), 1, stdout)
        return reports[0]

    @staticmethod
    def per_round(result):
        return result["calls"] // ROUNDS

    def verdicts(self, result):
        """What the checks say about one path: a list of findings."""
        if "outcome" in result:
            return [f"wrong outcome: {result['outcome']}"]
        found = [f"reference count changed: {change}" for change in result["refcounts"]]
        if not SANITIZED and grows_every_round(result["traced"],
                                               TRACED_PER_CALL * self.per_round(result)):
            found.append(f"traced memory grows in every round: {result['traced']}")
        if grows_every_round(result["blocks"], BLOCKS_PER_CALL * self.per_round(result)):
            found.append(f"allocated blocks grow in every round: {result['blocks']}")
        if grows_every_round(result["objects"]):
            found.append(f"GC-tracked objects grow in every round: {result['objects']}")
        if grows_every_round(result["c_heap"], C_HEAP_PER_CALL * self.per_round(result)):
            found.append(f"C heap in use grows in every round: {result['c_heap']}")
        return found

    def assertAllClean(self, results, expected_paths, per_round=PER_ROUND):
        if isinstance(expected_paths, int):
            self.assertGreaterEqual(len(results), expected_paths, sorted(results))
        else:
            self.assertEqual(sorted(results), sorted(expected_paths))
        for label, result in results.items():
            with self.subTest(path=label):
                self.assertEqual(self.verdicts(result), [], result)
                self.assertEqual(result["calls"], ROUNDS * per_round)


class TestRefcounts(RefcountCase):

    def check_call_group(self, group):
        self.assertAllClean(self.results_of(group), [row[0] for row in call_rows(group)])

    def test_writer_call_forms(self):
        self.check_call_group("writer call forms")

    def test_writer_call_forms_through_call(self):
        self.check_call_group("writer call forms through __call__")

    def test_no_argument_call_forms(self):
        self.check_call_group("no-argument call forms")

    def test_log_Error_write_calls_that_run(self):
        self.check_call_group("log_Error_write calls that run")

    def test_log_Warning_write_calls_that_run(self):
        self.check_call_group("log_Warning_write calls that run")

    def test_calls_through_a_class_attribute(self):
        self.check_call_group("calls through a class attribute")

    def test_body_failures(self):
        self.assertAllClean(self.results_of("bodies"), 29)

    def test_log_file_that_cannot_be_opened(self):
        self.assertAllClean(self.results_of("log file blocked"), 1)

    def test_import_failure_exits(self):
        self.assertAllClean(self.results_of("imports"), 6 if support.CLAIMS_3_8_DIR else 5)

    def test_reimports(self):
        self.assertAllClean(self.results_of("re-imports"), REIMPORTS, REIMPORT_PER_ROUND)

    def test_the_checks_see_a_leak(self):
        # Deliberate leaks made from Python: if these passed the checks, the
        # checks above would prove nothing.
        results = self.results_of("calibration")
        extra = self.verdicts(results["an extra reference to msg"])
        self.assertTrue(any(v.startswith("reference count changed: str 'leaked probe'")
                            for v in extra), extra)
        if not SANITIZED:
            fresh = self.verdicts(results["an extra reference to a fresh msg"])
            self.assertTrue(any(v.startswith("traced memory grows") for v in fresh), fresh)
        # The shared singletons are judged by a change that scales with the
        # calls; from 3.12 on None is immortal and cannot be leaked at all.
        if sys.version_info < (3, 12):
            none = self.verdicts(results["an extra reference to None"])
            self.assertTrue(any(v.startswith("reference count changed: NoneType None")
                                for v in none), none)
        # The result of datetime_To_str, held once more than by the caller.
        self.assertEqual(self.verdicts(results["an extra reference to the result list"]),
                         [f"wrong outcome: result list held {_HELD_LIST + 1} times, "
                          f"not {_HELD_LIST}"])
        item = self.verdicts(results["an extra reference to a result item"])
        self.assertTrue(len(item) == 1 and item[0].startswith("wrong outcome: result item ")
                        and item[0].endswith(f" held {_HELD_ITEM + 1} times, not {_HELD_ITEM}"),
                        item)
        # The least growths that count are below one block a call.
        if not SANITIZED:
            py_block = self.verdicts(results["a 1-byte PyMem block"])
            self.assertTrue(any(v.startswith("traced memory grows") for v in py_block),
                            py_block)
        # An empty block does not move the traced memory: the count of
        # allocated blocks sees it (under PYTHONMALLOC=malloc, LeakSanitizer
        # does, at the child's exit).
        if not SANITIZED:
            empty = self.verdicts(results["a 0-byte PyMem block"])
            self.assertTrue(any(v.startswith("allocated blocks grow") for v in empty), empty)
        if C_HEAP_READ:
            c_block = self.verdicts(results["a 1-byte malloc block"])
            self.assertTrue(any(v.startswith("C heap in use grows") for v in c_block),
                            c_block)


if __name__ == "__main__":
    unittest.main()
