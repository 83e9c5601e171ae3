"""Allocation failures: every allocation of the import and of every path through
the module fails once, one at a time (_testcapi.set_nomemory with a window of
one allocation), and each time:

- the process does not crash;
- the import or call gives MemoryError, or the path's own outcome (its
  result, or its own exception), never SystemError or another exception;
- after a failed import there is no runlog entry in sys.modules;
- the reference counts of the objects that the path handles are what they
  were (for the import: what they are after an import that met no failure;
  on a free-threaded build, plus what the namespace of a failed import that
  had published a function holds, which the module keeps on purpose: another
  thread may be running that function);
- the next import or call, with memory again, works.

The sweep of a path ends at the first allocation that the path no longer
reaches: the failure then still waits when the path has returned, and a probe
of a few allocations meets it. The number of points swept is the number of
allocations that the path made, counted so.

The import is swept with a fresh interpreter for each point (the body runs
once per process, and what it made before a failure stays made), after the
standard modules it imports were imported, as a host has them; the call paths
in one interpreter, path after path, each after 1,100 calls without failure
(past CPython's own allocations at a run count). RUNLOG_LONG=1 adds a sweep of
every call path in which the allocation after each failing one fails too;
there a SystemError whose text the second failure took counts as CPython's
only when the first failure alone gives CPython's own lost-exception
SystemError.
"""
import concurrent.futures
import json
import os
import sys
import sysconfig
import tempfile
import unittest

import support

LONG = os.environ.get("RUNLOG_LONG") == "1"
SANITIZED = os.environ.get("RUNLOG_SANITIZED") == "1"
# Far beyond any path's count: a sweep that reaches it has lost its end.
MAX_POINTS = 20_000
# The calls of a path before its sweep. CPython 3.9 and 3.10 allocate a code
# object's opcache on its 1024th run, with two PyMem_Calloc calls that set no
# exception when they fail: a frame that meets them returns NULL, and the
# SystemError that its caller raises loses its text to the second failure. A
# plain Python function gives the same. When that run falls inside a sweep
# depends on how often the code ran before (site.py runs os.path.isdir once
# more when a user site folder exists), so every code that a path runs has
# passed it before the path is swept.
WARM_RUNS = 1_100
# CPython 3.13 itself crashes when one of the allocations of PyType_FromSpec
# fails: dict_setdefault_ref_lock_held (Objects/dictobject.c), reached from
# type_ready, goes on after a failed insertion (its resize) as if it had
# worked, and the collector later reads a null key. Seen on 3.13.0 and 3.13.5,
# the patch levels at hand; the ones between are taken to have it too. There
# the function type is made before the sweep, by an import that fails for
# another reason, and its allocations are not swept.
TYPE_MADE_FIRST = (3, 13, 0) <= sys.version_info[:3] <= (3, 13, 5)
# The free-threaded CPython 3.13 does not survive the call paths' sweep even
# without runlog: the pure-Python run log (benchmarks/baseline_runlog.py) swept
# so leaves a corrupt mimalloc free list, on which the interpreter's
# finalisation loops for ever, and logging.info() on a configured file
# handler alone segfaults in clear_weakref_lock_held (Objects/weakrefobject.c)
# after one failed allocation. The import's sweep works there.
#
# The free-threaded CPython 3.14 crashes under it too, and so does the
# pure-Python run log in its place: when PyList_New (Objects/listobject.c)
# cannot allocate a list's item array, it drops the new list before setting
# its ob_item and ob_size, so list_dealloc releases whatever the fresh block
# held before (stale items, a stale array). Met in print()'s write of "\n"
# (TextIOWrapper.write joins two pending writes in a new list): the dropped
# list held size 3 and a pointer to a dead tuple, and the next gc.collect()
# segfaults clearing the tuple free list. Seen on 3.14.7t, the patch level
# at hand (3.13.5's PyList_New has the same code); the earlier ones are
# taken to have it too. The GIL builds set ob_item first; the import's sweep
# works there.
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
PATHS_CRASH_CPYTHON = FREE_THREADED and (sys.version_info[:2] == (3, 13)
                                         or (3, 14, 0) <= sys.version_info[:3] <= (3, 14, 7))

try:
    import _testcapi
    HAVE_NOMEMORY = hasattr(_testcapi, "set_nomemory")
except ImportError:
    HAVE_NOMEMORY = False


# --- child side: one failure ---------------------------------------------------

def fail_once(point, call, window=1):
    """Runs call() while allocation number point + 1 fails (and the `window`
    - 1 allocations after it, if any: a failure while a failure is handled).
    Gives (outcome,
    reached): outcome ["returned", value] or ["raised", exception]; reached
    is False when the failure still waited after the call (or met the
    bookkeeping after it), so that the call made at most `point` allocations."""
    import _testcapi
    outcome, reached, done = None, True, False
    _testcapi.set_nomemory(point, point + window)
    try:
        try:
            value = call()
            done = True   # allocates nothing: what fails from here is after the call
            outcome = ["returned", value]
        except BaseException as e:  # noqa: B036 - whatever the failure gives
            if done:
                reached = False
            else:
                outcome = ["raised", e]
        try:
            for _ in range(4):
                bytearray(64)
        except MemoryError:
            reached = False
    except MemoryError:
        reached = False
    finally:
        _testcapi.remove_mem_hooks()
    return outcome, reached


def describe(outcome):
    if outcome is None:
        return None
    if outcome[0] == "raised":
        return ["raised", type(outcome[1]).__name__, str(outcome[1])]
    return ["returned", repr(outcome[1])[:80]]


# --- child side: the import ----------------------------------------------------

def import_child(exe_dir, point):
    """One point of the import sweep (point -1: no failure), reported as JSON."""
    import _imp
    import datetime  # noqa: F401  (a host has these already)
    import gc
    import importlib.util
    import logging  # noqa: F401
    sys.argv = [os.path.join(exe_dir, "host")]
    spec = importlib.util.find_spec("runlog")

    namespaces = []

    def attempt():
        # The importer's part, without its Python code: create, exec, and on
        # failure drop the entry of the import name, as the importer does.
        module = _imp.create_dynamic(spec)
        try:
            _imp.exec_dynamic(module)
        except BaseException:
            if FREE_THREADED:
                namespaces.append(module.__dict__)
            if sys.modules.get("runlog") is module:
                del sys.modules["runlog"]
            raise
        return module

    if TYPE_MADE_FIRST:
        import builtins
        saved_print = builtins.print
        del builtins.print
        try:
            attempt()
        except NameError:
            pass
        finally:
            builtins.print = saved_print
    gc.disable()
    report = {}
    if point >= 0:
        outcome, reached = fail_once(point, attempt)
        report.update(outcome=describe(outcome), reached=reached,
                      left_in_sys_modules="runlog" in sys.modules)
        del outcome
        gc.collect()
    kept = [d for d in namespaces if any(name in d for name in support.FUNCTION_NAMES)]
    namespaces.clear()
    module = attempt()
    gc.collect()
    sys.stdout = open(os.devnull, "w")
    module.make_Log_folder()
    stamps = module.datetime_To_str()
    module.log_Info_write("after the failure")
    watched = {name: sys.modules[name] for name in ("sys", "os", "datetime", "logging",
                                                    "builtins")}
    watched.update(print=print, argv=sys.argv, exe_path=sys.argv[0], module=module)
    # A kept namespace holds its values, and the load state its builtins and
    # print, which the next import's would otherwise have replaced.
    held = {name: sum(v is obj for d in kept for v in d.values())
            + (len(kept) if name in ("builtins", "print") else 0)
            for name, obj in watched.items()}
    report.update(works=[os.path.isdir(exe_dir + "/Log"), len(stamps)],
                  counts={name: sys.getrefcount(obj) - held[name]
                          for name, obj in watched.items()})
    support.report(report)


# --- child side: the call paths -------------------------------------------------

def paths_child(exe_dir, window):
    """Sweeps every call path in this interpreter; reports per path."""
    import gc
    import logging
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    sys.stdout = open(os.devnull, "w", buffering=1)
    # Whatever logging reports on standard error about a line that it could
    # not write, for want of memory, is its own handling: not shown here.
    sys.stderr = open(os.devnull, "w")
    runlog.make_Log_folder()
    day = runlog.datetime_To_str()[0]
    os.symlink(os.devnull, f"{runlog.exe_dir}/Log/Log_{day}.log")
    runlog.log_Info_write("configured")
    logging.raiseExceptions = False
    # CPython's first report of an unraisable exception imports what printing
    # it needs (3.15's traceback imports _colorize, and dataclasses with it):
    # one report now, before any reference count is watched.
    class Unraisable:
        def __del__(self):
            raise RuntimeError("reported before the sweep")
    Unraisable()
    results = {}
    for label, bindings, call, expected, own in call_paths(runlog, exe_dir):
        saved = {name: runlog.__dict__.get(name, _DELETED) for name in bindings}
        for name, value in bindings.items():
            if value is _DELETED:
                runlog.__dict__.pop(name, None)
            else:
                runlog.__dict__[name] = value
        try:
            results[label] = sweep_path(call, expected, own, watched_for(runlog, bindings),
                                        window)
        finally:
            for name, value in saved.items():
                if value is _DELETED:
                    runlog.__dict__.pop(name, None)
                else:
                    runlog.__dict__[name] = value
        gc.collect()
    support.report(results)


_DELETED = object()


def watched_for(runlog, bindings):
    return [*runlog.__dict__.values(), *bindings.values()]


def _settle():
    import gc
    gc.collect()
    (getattr(sys, "_clear_internal_caches", None) or sys._clear_type_cache)()


def sweep_path(call, expected, own, watched, window):
    """Fails each allocation of call() in turn. `expected(outcome)` says
    whether an outcome is the path's own; `own` is the tuple of exception
    types that the path itself may raise."""
    import gc
    gc.disable()
    findings = []
    for _ in range(WARM_RUNS):
        first = _plain_outcome(call)
        if not expected(first):
            return {"points": 0, "findings": [f"without failure: {describe(first)}"]}
    point = 0
    while point < MAX_POINTS:
        _settle()
        before = [sys.getrefcount(o) for o in watched]
        outcome, reached = fail_once(point, call, window)
        if not reached:
            break
        kind = outcome[0] == "raised" and type(outcome[1])
        bare = kind is SystemError and window > 1 and not str(outcome[1])
        if not (expected(outcome) or kind is MemoryError or (kind and issubclass(kind, own))
                or (kind and raised_by_collaborator(outcome[1]))
                or (kind is SystemError and lost_by_cpython(outcome[1])) or bare):
            findings.append(f"point {point}: {describe(outcome)} {where(outcome[1])}")
        if bare:
            seen = f"point {point}: {describe(outcome)} {where(outcome[1])}"
        del outcome
        after_call = _plain_outcome(call)
        if not expected(after_call):
            findings.append(f"point {point}: next call gave {describe(after_call)}")
        del after_call
        _settle()
        after = [sys.getrefcount(o) for o in watched]
        changed = [f"{type(o).__name__} {repr(o)[:40]}: {b} -> {a}"
                   for o, b, a in zip(watched, before, after) if a != b]
        if changed:
            findings.append(f"point {point}: reference counts {changed}")
        del before, after, changed
        if bare and not first_failure_lost_by_cpython(point, call, watched):
            findings.append(seen)
        if len(findings) >= 10:
            break
        point += 1
    else:
        findings.append("no end")
    gc.enable()
    return {"points": point, "findings": findings}


def first_failure_lost_by_cpython(point, call, watched):
    """A SystemError without its text, from two failures: the second one took
    the text. The same point again with the first failure alone shows whose
    loss it was: CPython's own lost-exception SystemError, whose text then
    survives, names no function of the module. (CPython 3.11.2 loses the
    exception of any call that raises when the frame object of the calling
    frame cannot be allocated as the callee's frame is cleared: take_ownership
    in Python/frame.c clears it. A plain Python function or a builtin gives
    the same SystemError under the same two failures; later 3.11 releases do
    not.) A fault of the module's own error path, met only by the second
    failure, gives no such SystemError with the first alone, and stays a
    finding."""
    # As the sweep's own run of the point met it.
    _settle()
    before = [sys.getrefcount(o) for o in watched]  # noqa: F841
    outcome, reached = fail_once(point, call, 1)
    lost = (reached and outcome[0] == "raised" and type(outcome[1]) is SystemError
            and lost_by_cpython(outcome[1]))
    del outcome
    _plain_outcome(call)
    return lost


def raised_by_collaborator(error):
    """True when `error` arose in Python code that the module called (the
    logging package, a stand-in): the module passes such an exception on
    unchanged, whatever it is (under memory exhaustion the evaluator can
    give SystemError of its own there)."""
    tb = error.__traceback__
    entered = False
    while tb is not None:
        name = tb.tb_frame.f_code.co_name
        if name.startswith("runlog."):
            entered = True
        elif entered:
            return True
        tb = tb.tb_next
    return False


# What CPython says when a frame or a function lost its exception. From 3.12
# on its evaluator loses the exception of a call when the traceback entry of
# the calling frame cannot be allocated: any raising call gives it there, a
# builtin as much as this module (len(5) does, at its last allocation).
LOST = ("error return without exception set", "returned NULL without setting an exception",
        "returned NULL without setting an error")


def lost_by_cpython(error):
    """True when the SystemError `error` says that CPython lost an exception
    in a frame or function other than the module's own functions, whose
    repr would be named in its text."""
    text = str(error)
    return any(part in text for part in LOST) and "runlog function" not in text


def where(error):
    """The innermost frames of an exception, and of the one it arose in."""
    import traceback
    if not isinstance(error, BaseException):
        return ""
    text = "".join(traceback.format_exception(type(error), error, error.__traceback__))
    return text[-1200:]


def _plain_outcome(call):
    try:
        return ["returned", call()]
    except Exception as e:
        return ["raised", e]


def call_paths(runlog, exe_dir):
    """(label, bindings, call, expected, own exceptions): every accepted call
    form, every refusal and every failure of the bodies."""
    import types
    from hostile import logging_attrs
    info, error, today, folder = (runlog.log_Info_write, runlog.log_Error_write,
                                  runlog.datetime_To_str, runlog.make_Log_folder)
    m = "".join(["no memory ", "probe"])
    wide = "".join(["\u20ac wide ", "probe \U0001f600"])

    class Boom(Exception):
        pass

    def boom(*args, **kwargs):
        raise Boom("refused")

    def returned(check=lambda value: value is None):
        return lambda outcome: outcome[0] == "returned" and check(outcome[1])

    def raised(exc_type, text=None):
        return lambda outcome: (outcome[0] == "raised" and type(outcome[1]) is exc_type
                                and (text is None or str(outcome[1]) == text))

    stamps = returned(lambda v: type(v) is list and len(v) == 2)
    # A refusal whose message cannot be made for want of memory is still a
    # TypeError (PyErr_Format sets the type with no value then).
    refusal = (TypeError,)

    class Holder:
        write = info

    holder = Holder()

    class Message:
        def __format__(self, spec):
            return "formatted"

        def __str__(self):
            return "message"

    class Dir(str):
        pass

    message = Message()
    odd_dir = Dir(exe_dir)
    logging_standin = types.SimpleNamespace(**logging_attrs())
    logging_module = types.ModuleType("logging_standin")
    logging_module.__dict__.update(logging_attrs())
    raising_logging = types.SimpleNamespace(**logging_attrs(basicConfig=boom))
    fake_os = types.ModuleType("os_standin")
    fake_os.path = types.SimpleNamespace(isdir=lambda path: False)
    fake_os.mkdir = lambda path: None

    class Exists:
        """os.mkdir raising FileExistsError, the folder there at the second test."""
        turn = 0

        @staticmethod
        def isdir(path):
            Exists.turn += 1
            return Exists.turn % 2 == 0

        @staticmethod
        def mkdir(path):
            raise FileExistsError(17, "made meanwhile", path)

    race_os = types.SimpleNamespace(path=Exists, mkdir=Exists.mkdir)
    stamps_tuple = lambda: ("D", "M")  # noqa: E731
    count1 = "log_Info_write() takes exactly 1 positional argument (2 given)"
    no_args = "datetime_To_str() takes no arguments (1 given)"
    return [
        ("log_Info_write(m)", {}, lambda: info(m), returned(), ()),
        ("log_Error_write(wide)", {}, lambda: error(wide), returned(), ()),
        ("log_Info_write(msg=m)", {}, lambda: info(msg=m), returned(), ()),
        ("log_Info_write(**{'msg': m})", {}, lambda: info(**{"msg": m}), returned(), ()),
        ("log_Info_write.__call__(m)", {}, lambda: info.__call__(m), returned(), ()),
        ("log_Info_write.__call__(msg=m)", {}, lambda: info.__call__(msg=m), returned(), ()),
        ("holder.write()", {}, lambda: holder.write(), returned(), ()),
        ("log_Info_write(<object>)", {}, lambda: info(message), returned(), ()),
        ("datetime_To_str()", {}, lambda: today(), stamps, ()),
        ("datetime_To_str.__call__(**{})", {}, lambda: today.__call__(**{}), stamps, ()),
        ("make_Log_folder()", {}, lambda: folder(), returned(), ()),
        ("make_Log_folder(), folder missing", {"os": fake_os}, lambda: folder(), returned(), ()),
        ("make_Log_folder(), made meanwhile", {"os": race_os}, lambda: folder(), returned(),
         ()),
        ("stand-in logging module", {"logging": logging_module}, lambda: info(m), returned(),
         ()),
        ("exe_dir a str subclass", {"exe_dir": odd_dir, "logging": logging_standin},
         lambda: info(m), returned(), ()),
        ("stamps a tuple", {"datetime_To_str": stamps_tuple, "logging": logging_standin},
         lambda: info(m), returned(), ()),
        ("log_Info_write(m, m)", {}, lambda: info(m, m), raised(TypeError, count1), refusal),
        ("log_Info_write(m, x=m)", {}, lambda: info(m, x=m), raised(TypeError), refusal),
        ("log_Info_write(m, msg=m)", {}, lambda: info(m, msg=m), raised(TypeError), refusal),
        ("log_Info_write(x=m)", {}, lambda: info(x=m), raised(TypeError), refusal),
        ("log_Info_write.__call__(**{1: m})", {}, lambda: info.__call__(**{1: m}),
         raised(TypeError, "keywords must be strings"), refusal),
        ("datetime_To_str(m)", {}, lambda: today(m), raised(TypeError, no_args), refusal),
        ("make_Log_folder(x=m)", {}, lambda: folder(x=m), raised(TypeError), refusal),
        ("basicConfig raising", {"logging": raising_logging}, lambda: info(m), raised(Boom),
         (Boom,)),
        ("exe_dir deleted", {"exe_dir": _DELETED}, lambda: folder(), raised(NameError), ()),
        ("datetime deleted", {"datetime": _DELETED}, lambda: today(), raised(NameError), ()),
    ]


# --- parent side ----------------------------------------------------------------

def run_child(function, *args, cwd, timeout):
    """Runs test_alloc_failures.function(*args) in a fresh child; gives its
    CompletedProcess and its one report, or None."""
    done = support.run_python(support.calling("test_alloc_failures", function, *args),
                              cwd=cwd, timeout=timeout)
    reports, _ = support.split_reports(done.stdout)
    return done, (reports[0] if len(reports) == 1 else None)


@unittest.skipUnless(HAVE_NOMEMORY, "needs _testcapi.set_nomemory")
class TestAllocationFailures(unittest.TestCase):

    def import_point(self, point):
        with tempfile.TemporaryDirectory() as exe_dir:
            done, report = run_child("import_child", exe_dir, point, cwd=exe_dir, timeout=120)
        return point, done, report

    def test_import(self):
        _, done, clean = self.import_point(-1)
        self.assertIsNotNone(clean, done.stderr)
        findings, points = [], None
        jobs = max(1, min(5, (os.cpu_count() or 2) // 2))
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            start = 0
            while points is None and start < MAX_POINTS:
                batch = range(start, start + 50)
                for point, done, report in pool.map(self.import_point, batch):
                    findings += self.judge_import(point, done, report, clean)
                    if report and not report["reached"] and points is None:
                        points = point
                start += 50
        self.assertIsNotNone(points, "the sweep found no end")
        self.assertEqual(findings, [])
        self.assertGreater(points, 20)
        sys.stderr.write(f"\nimport: {points} allocation points swept\n")

    def judge_import(self, point, done, report, clean):
        if done.returncode != 0 or report is None:
            return [f"point {point}: child failed ({done.returncode}): {done.stderr[-1500:]}"]
        found = []
        outcome = report["outcome"]
        if not report["reached"]:
            return found
        if outcome[0] == "raised":
            if outcome[1] != "MemoryError":
                found.append(f"point {point}: {outcome}")
            if report["left_in_sys_modules"]:
                found.append(f"point {point}: a failed import left runlog in sys.modules")
        if report["works"] != clean["works"]:
            found.append(f"point {point}: after the failure {report['works']}")
        if report["counts"] != clean["counts"]:
            found.append(f"point {point}: reference counts {report['counts']}, "
                         f"not {clean['counts']}")
        return found

    def sweep_call_paths(self, window):
        with tempfile.TemporaryDirectory() as exe_dir:
            done, results = run_child("paths_child", exe_dir, window, cwd=exe_dir,
                                      timeout=1_500)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        self.assertIsNotNone(results, done.stdout[-3000:])
        total = 0
        for label, result in results.items():
            with self.subTest(path=label):
                self.assertEqual(result["findings"], [])
                self.assertGreater(result["points"], 0)
            total += result["points"]
        sys.stderr.write(f"\ncall paths, {window} failure(s) a call: {len(results)} paths, "
                         f"{total} allocation points swept: "
                         f"{json.dumps({k: v['points'] for k, v in results.items()})}\n")

    @unittest.skipIf(PATHS_CRASH_CPYTHON, "this free-threaded CPython crashes under it")
    def test_every_call_path(self):
        self.sweep_call_paths(1)

    @unittest.skipIf(PATHS_CRASH_CPYTHON, "this free-threaded CPython crashes under it")
    @unittest.skipUnless(LONG, "the long run (RUNLOG_LONG=1) adds a second failure")
    def test_every_call_path_failing_twice(self):
        # The allocation after the first failure fails too: the handling of
        # a failure (the traceback entry, a pending exception held aside)
        # meets one of its own.
        self.sweep_call_paths(2)


if __name__ == "__main__":
    unittest.main()
