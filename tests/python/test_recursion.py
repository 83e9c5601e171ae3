"""Recursion through the module's functions and C callables alone.

A host can bind, where the module calls a collaborator, a C callable that
calls one of the module's functions again: the function itself, a
functools.partial, a bound method, a builtin that calls its argument. No
Python frame then stands between the levels, so only the depth count of the
call entries (as CPython's builtin functions keep it) stops the cycle before
the C stack overflows. Each cycle must end in RecursionError, with the
traceback entries of the module's usual rules, and leave the depth count as it
found it.

Each cycle runs in a fresh interpreter: a crash fails only its own row.
"""
import os
import tempfile
import unittest

import support
from hostile import Echo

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


def _start(exe_dir):
    import sys
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    return runlog


def _described(exc):
    if exc is None:
        return None
    return {"raised": [type(exc).__name__, str(exc)],
            "runlog_entries": [n for n in support.entry_names(exc) if n.startswith("runlog.")]}


def child_cycle(exe_dir, setup, call):
    """Binds the collaborators that `setup` (code) names, runs `call` (code),
    and reports what it raised, the depth count before and after, and that a
    writer works again once the bindings are back."""
    import functools, itertools, operator, sys, types  # noqa: E401,F401 (for the code)
    runlog = _start(exe_dir)
    depth = Depth()
    saved = dict(vars(runlog))
    saved_stdout = sys.stdout
    sys.stdout = quiet = open(os.devnull, "w")
    scope = {"runlog": runlog, "functools": functools, "itertools": itertools,
             "operator": operator, "sys": sys, "types": types,
             "NS": types.SimpleNamespace}
    before = depth.headroom()
    exec(setup, scope)
    raised = None
    try:
        exec(call, scope)
    except BaseException as e:
        raised = e
    after = depth.headroom()
    quiet.close()
    sys.stdout = saved_stdout
    vars(runlog).update(saved)
    sys.stdout = Echo()
    again = runlog.log_Info_write("again")
    echoed = sys.stdout.take()
    sys.stdout = saved_stdout
    support.report({**_described(raised), "depth": [before, after],
                    "again": [again, echoed]})


def _warm_traceback_sites(runlog):
    """Makes each traceback site of the module fail once: a site makes the
    code object of its entries at its first failure, which at the limit of
    the count would itself fail, and the entry would be left out."""
    import sys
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
    import sys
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


# --- parent side -------------------------------------------------------------

DEPTH = ["RecursionError", "maximum recursion depth exceeded while calling a Python object"]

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
                self.assertEqual(found["raised"], DEPTH)
                entries = found["runlog_entries"]
                # One entry per level that the exception left, the outermost
                # the function that the host called.
                self.assertEqual(entries[0], "runlog." + function)
                self.assertGreater(len(entries), 50)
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
        found = self.run_entry("child_at_the_limit")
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


if __name__ == "__main__":
    unittest.main()
