"""Recursion through the module's functions and C callables alone.

A host can bind, where the module calls a collaborator, a C callable that
calls one of the module's functions again: the function itself, a
functools.partial, a bound method, a builtin that calls its argument. No
Python frame then stands between the levels, so only the depth check of the
call entries (as CPython's builtin functions make it) stops the cycle before
the C stack overflows. Each cycle must end in RecursionError, with the
traceback entries of the module's usual rules, and leave the depth count as it
found it.

Up to 3.13 that check is a count of the C calls under way. From 3.14 on it
compares the stack pointer with a limit near the end of the thread's stack
and keeps no count (Py_LeaveRecursiveCall does nothing): there is no count to
give back, and the limit is reached by moving the thread's stack limit
instead of taking levels of the count.

Each cycle runs in a fresh interpreter: a crash fails only its own row.
"""
import os
import re
import sys
import tempfile
import unittest

import support
from hostile import Echo

COUNTED = sys.version_info < (3, 14)

# --- child side --------------------------------------------------------------

class Depth:
    """The interpreter's depth count, moved by hand through the C API that
    the module's entries use (ctypes.pythonapi holds the interpreter lock and
    raises the exception that a call leaves set)."""

    def __init__(self):
        import ctypes
        self.enter = ctypes.pythonapi.Py_EnterRecursiveCall
        self.enter.restype = ctypes.c_int
        self.leave = ctypes.pythonapi.Py_LeaveRecursiveCall
        self.leave.argtypes, self.leave.restype = [], None
        # Made beforehand: converting an argument near the limit could itself
        # need a level.
        self.where = ctypes.c_char_p(b"")

    def headroom(self):
        """How many more levels the count allows below the caller."""
        n = 0
        try:
            while True:
                self.enter(self.where)
                n += 1
        except RecursionError:
            pass
        for _ in range(n):
            self.leave()
        return n

    def deep_call(self, function, args, room):
        """What function(*args) raises when called with every level of the
        count taken that `enter` can take, but `room` of them. Called from
        this frame, so that no frame of the caller's own takes a level."""
        n = 0
        try:
            while True:
                self.enter(self.where)
                n += 1
        except RecursionError:
            pass
        for _ in range(room):
            self.leave()
        caught = None
        try:
            function(*args)
        except BaseException as e:   # nothing more is done this deep
            caught = e
        for _ in range(n - room):
            self.leave()
        return caught


class StackLimit:
    """The stack limit of a thread, moved by hand (3.14 on). Each probe is a
    new thread that puts the bottom of its stack `room` bytes below where it
    stands (PyUnstable_ThreadState_SetStackProtection; RecursionError comes
    within two of CPython's margins of that bottom), then makes one call. The
    setting ends with the thread, so none is put back, and after the call the
    thread runs nothing that checks the stack."""

    STEP = 16      # the stack's alignment: each check of a call is seen
    COARSE = 1024  # well below one margin, so that no check is stepped over
    FAR = 512 * 1024
    ABOVE = 64 * 1024   # the top of the stack, above where the thread stands

    def __init__(self):
        import ctypes
        api = ctypes.pythonapi
        self.thread_state = api.PyThreadState_Get
        self.thread_state.restype = ctypes.c_void_p
        self.protect = api.PyUnstable_ThreadState_SetStackProtection
        self.protect.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
        self.protect.restype = ctypes.c_int
        # Where the thread stands: dl_iterate_phdr hands its callback the
        # address of a variable of its own.
        callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t,
                                    ctypes.c_void_p)
        self.iterate = ctypes.CDLL(None).dl_iterate_phdr
        self.iterate.argtypes = [callback, ctypes.c_void_p]
        self.iterate.restype = ctypes.c_int
        self.found = [0, None]

        def note(info, size, data):
            self.found[0] = info
            return 1
        self.note = callback(note)

    def _probe(self, function, room):
        self.iterate(self.note, None)
        here = self.found[0]
        self.protect(self.thread_state(), here - room, room + self.ABOVE)
        try:
            function()
        except BaseException as e:   # nothing more is done this deep
            self.found[1] = e

    def outcome(self, function, room):
        """What function() gave in a thread with `room` bytes below it."""
        import _thread
        import functools
        echo = sys.stdout = Echo()
        self.found[1] = None
        try:
            _thread.start_joinable_thread(functools.partial(self._probe, function, room)).join()
        finally:
            sys.stdout = sys.__stdout__
        raised, self.found[1] = self.found[1], None
        return {**(_described(raised, room + self.ABOVE) or {"raised": None}),
                "echoed": echo.take()}

    def last_outcomes(self, function):
        """The last three outcomes of function() that differ from the one
        before them as the room shrinks a step at a time: one level more, at
        the limit, refused at once. Each change comes where the limit passes
        one more of the checks on the call's way down; the last outcome is
        the first in which the outermost entry itself refuses (RecursionError
        with no traceback entry of the module)."""
        def refused_at_once(found):
            return found["raised"] and found["raised"][0] == "RecursionError" \
                and not found["runlog_entries"]

        # The coarse scan notes each outcome in turn with the least room that
        # gave it. The fine scan starts where the outcome two changes before
        # the refusal was last seen: how far that is above the refusal depends
        # on the size of the frames (a debug build's are larger). A band
        # narrower than a coarse step is stepped over; then it starts one
        # change further up.
        bands = []
        room = self.FAR
        while True:
            found = self.outcome(function, room)
            if bands and bands[-1][0] == found:
                bands[-1][1] = room
            else:
                bands.append([found, room])
            if refused_at_once(found):
                break
            room -= self.COARSE
            if room <= 0:
                raise AssertionError("no room refused the call")
        for _, start in reversed(bands[:-2]):
            seen = []
            room = start
            while True:
                found = self.outcome(function, room)
                if not seen or seen[-1] != found:
                    seen.append(found)
                if refused_at_once(found):
                    break
                room -= self.STEP
            if len(seen) >= 3:
                return seen[-3:]
        raise AssertionError(f"fewer than three outcomes before the refusal: {bands}")


def _start(exe_dir):
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    return runlog


STACK_OVERFLOW = re.compile(r"Stack overflow \(used (\d+) kB\)")


def _described(exc, stack_size=None):
    """The exception's type, message and the module's traceback entries. 3.14
    says how much of the stack was used: a number within the stack's size
    (stack_size bytes) is written N."""
    if exc is None:
        return None
    text = str(exc)
    used = STACK_OVERFLOW.match(text)
    if used and stack_size and 0 < int(used.group(1)) * 1024 <= stack_size:
        text = "Stack overflow (used N kB)" + text[used.end():]
    return {"raised": [type(exc).__name__, text],
            "runlog_entries": [n for n in support.entry_names(exc) if n.startswith("runlog.")]}


def _main_stack_size():
    """The size of the main thread's stack, in bytes, as far as its limit
    tells (unlimited: no bound)."""
    import resource
    size = resource.getrlimit(resource.RLIMIT_STACK)[0]
    return float("inf") if size == resource.RLIM_INFINITY else size


def child_cycle(exe_dir, setup, call):
    """Binds the collaborators that `setup` (code) names, runs `call` (code),
    and reports what it raised, the depth count before and after, and that a
    writer works again once the bindings are back."""
    import functools, itertools, operator, types  # noqa: E401,F401 (for the code)
    runlog = _start(exe_dir)
    depth = Depth() if COUNTED else None
    saved = dict(vars(runlog))
    saved_stdout = sys.stdout
    sys.stdout = quiet = open(os.devnull, "w")
    scope = {"runlog": runlog, "functools": functools, "itertools": itertools,
             "operator": operator, "sys": sys, "types": types,
             "NS": types.SimpleNamespace}
    before = depth.headroom() if depth else None
    exec(setup, scope)
    raised = None
    try:
        exec(call, scope)
    except BaseException as e:
        raised = e
    after = depth.headroom() if depth else None
    quiet.close()
    sys.stdout = saved_stdout
    vars(runlog).update(saved)
    sys.stdout = Echo()
    again = runlog.log_Info_write("again")
    echoed = sys.stdout.take()
    sys.stdout = saved_stdout
    support.report({**_described(raised, _main_stack_size()), "depth": [before, after],
                    "again": [again, echoed]})


def _warm_traceback_sites(runlog):
    """Makes each traceback site of the module fail once: a site makes the
    code object of its entries at its first failure, which at the limit
    would itself fail, and the entry would be left out."""
    saved, saved_stdout = dict(vars(runlog)), sys.stdout
    sys.stdout = Echo()
    for name, function, args in [("datetime", runlog.datetime_To_str, ()),
                                 ("os", runlog.make_Log_folder, ()),
                                 ("make_Log_folder", runlog.log_Info_write, ("x",)),
                                 ("make_Log_folder", runlog.log_Warning_write, ("x",)),
                                 ("make_Log_folder", runlog.log_Error_write, ("x",))]:
        setattr(runlog, name, None)
        try:
            function(*args)
        except (AttributeError, TypeError):
            pass
        vars(runlog).update(saved)
    sys.stdout = saved_stdout


# label: the function and its arguments, called at the limit of the count.
LIMIT_CALLS = {
    "datetime_To_str()": ("datetime_To_str", ()),
    "make_Log_folder()": ("make_Log_folder", ()),
    "log_Info_write('m')": ("log_Info_write", ("m",)),
    "log_Warning_write('m')": ("log_Warning_write", ("m",)),
    "log_Error_write('m')": ("log_Error_write", ("m",)),
    "log_Info_write()": ("log_Info_write", ()),
}


def child_at_the_limit(exe_dir):
    """Each call of LIMIT_CALLS at the limit of the count, and with one level
    more. The calls of ctypes that take the levels leave one free (each takes
    one more for itself around the one that fails), so the call goes through
    datetime_To_str's clock: that entry takes exactly the one level, and the
    call's own entry is the one too deep. datetime_To_str called directly
    shows the one level free: its entry passes and its body's first counted
    call fails."""
    import functools
    import types
    runlog = _start(exe_dir)
    _warm_traceback_sites(runlog)
    depth = Depth()
    real_datetime = runlog.datetime

    def through_the_clock(function, args, room):
        runlog.datetime = types.SimpleNamespace(datetime=types.SimpleNamespace(
            now=functools.partial(getattr(runlog, function), *args)))
        echo = sys.stdout = Echo()
        try:
            raised = depth.deep_call(runlog.datetime_To_str, (), room)
        finally:
            sys.stdout = sys.__stdout__
            runlog.datetime = real_datetime
        return {**(_described(raised) or {"raised": None}), "echoed": echo.take()}

    direct = _described(depth.deep_call(runlog.datetime_To_str, (), 0))
    support.report({"direct": direct,
                    "at the limit": {label: through_the_clock(*call, 0)
                                     for label, call in LIMIT_CALLS.items()},
                    "one level more": {label: through_the_clock(*call, 1)
                                       for label, call in LIMIT_CALLS.items()}})


def child_at_the_stack_limit(exe_dir):
    """What child_at_the_limit finds, with the stack limit of 3.14: each call
    of LIMIT_CALLS through datetime_To_str's clock, and datetime_To_str
    directly, with as much room as lets the outermost entry through but not
    the next check on the way (at the limit), with the room of the check
    after that (one level more), and with the room that the outermost entry
    refuses."""
    import functools
    import types
    runlog = _start(exe_dir)
    _warm_traceback_sites(runlog)
    limit = StackLimit()
    real_datetime = runlog.datetime

    def through_the_clock(function, args):
        runlog.datetime = types.SimpleNamespace(datetime=types.SimpleNamespace(
            now=functools.partial(getattr(runlog, function), *args)))
        try:
            return limit.last_outcomes(runlog.datetime_To_str)
        finally:
            runlog.datetime = real_datetime

    direct = limit.last_outcomes(runlog.datetime_To_str)
    rows = {label: through_the_clock(*call) for label, call in LIMIT_CALLS.items()}
    # Called directly, datetime_To_str prints nothing: its echo is no finding.
    assert direct[1].pop("echoed") == "", direct
    support.report({"direct": direct[1],
                    "at the limit": {label: row[1] for label, row in rows.items()},
                    "one level more": {label: row[0] for label, row in rows.items()},
                    "refused at once": [direct[2], *(row[2] for row in rows.values())]})


# --- parent side -------------------------------------------------------------

DEPTH = ["RecursionError", "maximum recursion depth exceeded while calling a Python object"
         if COUNTED else "Stack overflow (used N kB) while calling a Python object"]
# From 3.14 on, whichever check first finds the stack at its limit raises. In
# a cycle that runs Python code at every level, that can be the interpreter's
# own check on entering the code, whose message names no call. Here that code
# is os.path.isdir (Python code on POSIX), which the module's own
# make_Log_folder calls.
STACK_AT_PYTHON_CODE = ["RecursionError", "Stack overflow (used N kB)"]
RUN_PYTHON_CODE = {"datetime_To_str is another writer under that name",
                   "logging.info is the writer itself"}

# label: (what the host binds, the call that starts the cycle, the function of
# the outermost entry). Each cycle goes through one kind of C callable.
CYCLES = {
    "datetime.datetime.now is datetime_To_str itself": (
        "runlog.datetime = NS(datetime=NS(now=runlog.datetime_To_str))",
        "runlog.datetime_To_str()", "datetime_To_str"),
    "make_Log_folder is a functools.partial of a writer": (
        "runlog.make_Log_folder = functools.partial(runlog.log_Info_write, 'x')",
        "runlog.log_Info_write('m')", "log_Info_write"),
    "make_Log_folder is a writer bound by __get__": (
        "runlog.make_Log_folder = runlog.log_Info_write.__get__('bound')",
        "runlog.log_Info_write('m')", "log_Info_write"),
    "make_Log_folder is a types.MethodType of a writer": (
        "runlog.make_Log_folder = types.MethodType(runlog.log_Warning_write, 'bound')",
        "runlog.log_Warning_write('m')", "log_Warning_write"),
    "make_Log_folder is a writer's __call__ method-wrapper": (
        "runlog.make_Log_folder = functools.partial(runlog.log_Error_write.__call__, 'x')",
        "runlog.log_Error_write('m')", "log_Error_write"),
    "datetime_To_str is another writer under that name": (
        "runlog.datetime_To_str = functools.partial(runlog.log_Error_write, 'x')",
        "runlog.log_Info_write('m')", "log_Info_write"),
    "os.path.isdir of make_Log_folder is a writer": (
        "runlog.os = NS(path=NS(isdir=runlog.log_Info_write), mkdir=None)",
        "runlog.make_Log_folder()", "make_Log_folder"),
    "logging.info is the writer itself": (
        "runlog.logging = NS(basicConfig=dict, INFO=20, info=runlog.log_Info_write)",
        "runlog.log_Info_write('m')", "log_Info_write"),
    "sys.stdout.write (through the builtin print) is a writer": (
        "sys.stdout = NS(write=runlog.log_Info_write, flush=dict)",
        "runlog.log_Info_write('m')", "log_Info_write"),
    # min() rather than sorted(): CPython 3.13 allows so many levels that
    # sorted()'s large frames overflow the C stack before the count ends the
    # cycle, with builtins alone (print and sorted calling each other).
    "make_Log_folder is min() with a writer as its key": (
        "runlog.make_Log_folder = functools.partial(min, ['k'], key=runlog.log_Info_write)",
        "runlog.log_Info_write('m')", "log_Info_write"),
    "make_Log_folder is an operator.methodcaller on the module": (
        "runlog.make_Log_folder = functools.partial("
        "operator.methodcaller('log_Info_write', 'x'), runlog)",
        "runlog.log_Info_write('m')", "log_Info_write"),
    "make_Log_folder is next() of an itertools.starmap of a writer": (
        "runlog.make_Log_folder = functools.partial("
        "next, itertools.starmap(runlog.log_Info_write, itertools.repeat(('x',))))",
        "runlog.log_Info_write('m')", "log_Info_write"),
    "datetime.datetime.now builds a list from a call iterator of datetime_To_str": (
        "runlog.datetime = NS(datetime=NS("
        "now=functools.partial(list, iter(runlog.datetime_To_str, None))))",
        "runlog.datetime_To_str()", "datetime_To_str"),
}


class RecursionCase(support.ChildTestCase):

    def run_entry(self, entry, *args):
        with tempfile.TemporaryDirectory() as exe_dir:
            return self.report_of("test_recursion", entry, exe_dir, *args, cwd=exe_dir)


class TestCycles(RecursionCase):

    def test_cycles_through_c_callables(self):
        for label, (setup, call, function) in CYCLES.items():
            with self.subTest(cycle=label):
                found = self.run_entry("child_cycle", setup, call)
                if COUNTED or label not in RUN_PYTHON_CODE:
                    self.assertEqual(found["raised"], DEPTH)
                else:
                    self.assertIn(found["raised"], [DEPTH, STACK_AT_PYTHON_CODE])
                entries = found["runlog_entries"]
                # One entry per level that the exception left, the outermost
                # the function that the host called.
                self.assertEqual(entries[0], "runlog." + function)
                self.assertGreater(len(entries), 50)
                if COUNTED:
                    before, after = found["depth"]
                    self.assertEqual(after, before, "the depth count was not given back")
                self.assertEqual(found["again"], [None, "again\n"])


class TestAtTheLimit(RecursionCase):
    """An entry that is one level too deep refuses before its body runs. A
    writer's binding entry then adds its traceback entry, as to each of its
    refusals; a no-argument function adds none. A writer counts before it
    binds (CPython's METH_FASTCALL | METH_KEYWORDS entry counts before its
    function parses the arguments), so a call with no argument is refused for
    its depth too."""

    def test_entries_one_level_too_deep(self):
        found = self.run_entry("child_at_the_limit" if COUNTED else "child_at_the_stack_limit")
        clock = "runlog.datetime_To_str"
        self.assertEqual(found["direct"], {"raised": DEPTH, "runlog_entries": [clock]})
        at_limit, deeper = found["at the limit"], found["one level more"]

        def refused(*entries):
            return {"raised": DEPTH, "runlog_entries": [clock, *entries], "echoed": ""}

        self.assertEqual(at_limit["datetime_To_str()"], refused())
        self.assertEqual(at_limit["make_Log_folder()"], refused())
        for function in support.WRITER_NAMES:
            with self.subTest(function=function):
                self.assertEqual(at_limit[f"{function}('m')"], refused("runlog." + function))
        self.assertEqual(at_limit["log_Info_write()"], refused("runlog.log_Info_write"))
        # One level more: the entries pass, and the bodies (or the binding's
        # refusal, whose TypeError is made by a counted call) fail one deeper.
        self.assertEqual(deeper["datetime_To_str()"], refused(clock))
        self.assertEqual(deeper["make_Log_folder()"]["runlog_entries"],
                         [clock, "runlog.make_Log_folder"])
        if not COUNTED:
            # With less room still the clock's own entry refuses, before
            # its body runs, and adds no entry of its own.
            at_once = {"raised": DEPTH, "runlog_entries": [], "echoed": ""}
            self.assertEqual(found["refused at once"], [at_once] * (len(LIMIT_CALLS) + 1))


if __name__ == "__main__":
    unittest.main()
