"""Hostile but legal objects in every place where the module takes a fast path
or assumes something about an object's inner state.

Each row puts one stand-in of hostile.py where the module reads a collaborator
(logging, os, os.path, datetime, datetime.datetime, the stamps, exe_dir, the
message, the keyword names, the builtins, sys.modules at import) or mutates
something the module relies on (its function type on 3.9, a code object), and
expects what ordinary Python code doing the same gives: an exception at worst,
after the steps that come before it, and never a crash. A crash fails the
whole child, and the test shows its output.

Rows of one test run in order in one child, against the stand-ins of
callprobe.install(): `mk` and `dts` are the real make_Log_folder and
datetime_To_str, `w` the real log_Info_write.
"""
import os
import sys
import tempfile
import textwrap
import unittest

import callprobe
import support
from callprobe import FOLDER_SUFFIX, raises, value

HERE = os.path.dirname(os.path.abspath(__file__))
SANITIZED = os.environ.get("RUNLOG_SANITIZED") == "1"

PRELUDE = """\
import builtins, gc, sys, types
import runlog
from callprobe import *
from hostile import *
F = install(runlog)
mk = F["make_Log_folder"]
dts = F["datetime_To_str"]
w = runlog.log_Info_write
m = Message("m")
"""

NO_ATTRIBUTE = "module has no attribute '{}'"


def failed(exc_type, message, function, calls=(), printed="", inner=None):
    """The row's call raised from the body of `function` (and of the module
    function `inner` that it called), after `calls`."""
    entries = ["runlog." + function] + (["runlog." + inner] if inner else [])
    return {"raised": [exc_type, message], "runlog_entries": entries,
            "calls": list(calls), "printed": printed}


def missing(attr, function, calls=(), printed="", inner=None):
    """What ordinary access to a missing module attribute gives."""
    return failed("AttributeError", NO_ATTRIBUTE.format(attr), function, calls, printed, inner)


class HostileRows(callprobe.RowsTestCase):

    def check(self, cases, prelude=PRELUDE):
        outcomes = self.run_rows([row for row, _ in cases], prelude)
        for i, ((row, want), got) in enumerate(zip(cases, outcomes)):
            with self.subTest(step=i, row=row):
                self.assertOutcome(got, want)


class TestHalfMadeModules(HostileRows):
    """ModuleType.__new__(ModuleType) without __init__: no namespace dict on
    3.9 and 3.10. Ordinary access says the attribute is missing."""

    def test_standing_in_for_each_collaborator(self):
        self.check([
            ("runlog.logging = half_made_module()\nout = w(m)",
             missing("basicConfig", "log_Info_write", [["make_Log_folder"]], "m\n")),
            ("runlog.logging = make_logging()\nstand_in_os = runlog.os\n"
             "runlog.os = half_made_module()\nout = mk()", missing("path", "make_Log_folder")),
            ("runlog.os = types.SimpleNamespace(path=half_made_module())\nout = mk()",
             missing("isdir", "make_Log_folder")),
            ("runlog.datetime = half_made_module()\nout = dts()",
             missing("datetime", "datetime_To_str")),
            ("runlog.datetime = types.SimpleNamespace(datetime=half_made_module())\nout = dts()",
             missing("now", "datetime_To_str")),
            # Through the writer, with the real folder and stamps functions.
            ("runlog.make_Log_folder = mk\nrunlog.os = half_made_module()\nout = w(m)",
             missing("path", "log_Info_write", printed="m\n", inner="make_Log_folder")),
            ("runlog.os = stand_in_os\nrunlog.datetime_To_str = dts\nout = w(m)",
             missing("now", "log_Info_write", [["os.isdir", "EXE" + FOLDER_SUFFIX]], "m\n",
                     inner="datetime_To_str")),
            # The next call with sound collaborators works.
            ("runlog.make_Log_folder = folder_stand_in()\n"
             "runlog.datetime_To_str = stamps_stand_in()\nout = w(m)",
             {"raised": None, "calls": callprobe.writer_calls("log_Info_write", "m")}),
        ])

    def test_at_the_address_of_a_remembered_module(self):
        # The writers remember logging.basicConfig and the rest per module
        # object; a half-made module that takes a freed module's place must
        # not be read as that module. (ASan's quarantine keeps freed memory
        # from being reused at once, so there the place is not taken.)
        self.check([
            ("lg = module_with('lg', **vars(make_logging()))\nrunlog.logging = lg\n"
             "w(m)\naddress = id(lg)\nrunlog.logging = lg = None\n"
             "half = module_at_address_of(address)\nout = half is not None or SANITIZED",
             value(True)),
            ("runlog.logging = half if half is not None else half_made_module()\nout = w(m)",
             missing("basicConfig", "log_Info_write", [["make_Log_folder"]], "m\n")),
        ], prelude=PRELUDE + f"SANITIZED = {SANITIZED}\n")


IMMUTABLE = "cannot set '{}' attribute of immutable type 'runlog.function'"
CANNOT_CREATE = "cannot create 'runlog.function' instances"
NOT_SAFE = "object.__new__(runlog.function) is not safe, use runlog.function.__new__()"
WRITABLE_TYPE = sys.version_info < (3, 10)


def changed_type(attr):
    """A change of the function type's attribute: made on 3.9, whose heap
    types stay writable; refused from 3.10 on."""
    return value(None) if WRITABLE_TYPE else raises("TypeError", IMMUTABLE.format(attr))


class TestFunctionTypeChanged(HostileRows):
    """No instance of the function type can exist without its method
    definition, whatever Python code does to the type."""

    def test_no_instance_without_a_definition(self):
        self.check([
            ("T = type(w)\nT.__new__ = lambda cls, *a, **k: object.__new__(cls)",
             changed_type("__new__")),
            ("out = T()", raises("TypeError", CANNOT_CREATE)),
            ("out = T('x')", raises("TypeError", CANNOT_CREATE)),
            ("out = T.__new__(T)", raises("TypeError", CANNOT_CREATE if WRITABLE_TYPE
                                          else NOT_SAFE)),
            ("out = object.__new__(T)", raises("TypeError", CANNOT_CREATE if WRITABLE_TYPE
                                               else NOT_SAFE)),
            ("T.__new__ = object.__new__", changed_type("__new__")),
            ("out = T()", raises("TypeError", CANNOT_CREATE)),
            ("import copyreg\nout = copyreg.__newobj__(T)",
             raises("TypeError", CANNOT_CREATE if WRITABLE_TYPE else NOT_SAFE)),
            # Deleting __new__ lets the type inherit object's.
            ("del T.__new__", changed_type("__new__")),
            ("out = T()", raises("TypeError", CANNOT_CREATE)),
            ("class A:\n    __slots__ = ()\nT.__bases__ = (A,)", raises("TypeError")),
            # Nor can another object take the type, or a function another type.
            ("class B:\n    __slots__ = ()\nb = B()\nb.__class__ = T", raises("TypeError")),
            ("w.__class__ = B", raises("TypeError")),
            # The functions themselves are as they were.
            ("out = [w.__name__, w.__module__, type(w) is T, T.__name__, w(m)]",
             value(["log_Info_write", "runlog", True, "function", None])),
        ])


# Running a function's code object: it never does the function's work, and
# fails as CPython's own empty code objects do (SystemError before 3.11,
# whose evaluator refuses empty byte code; AssertionError from their byte code
# from 3.11 on), or earlier, when the arguments do not fit its parameters.
NO_RUN = (raises("SystemError", "unknown opcode") if sys.version_info < (3, 11)
          else raises("AssertionError", ""))


def missing_msg(function):
    return raises("TypeError", f"{function}() missing 1 required positional argument: 'msg'")


class TestCodeObjectsRun(HostileRows):

    def test_exec_eval_and_new_functions(self):
        rows = []
        for name in callprobe.FUNCTION_NAMES:
            writer = name in callprobe.WRITER_NAMES
            code = f"F[{name!r}].__code__"
            rows += [
                (f"out = exec({code})", missing_msg(name) if writer else NO_RUN),
                (f"out = exec({code}, {{}}, {{}})", missing_msg(name) if writer else NO_RUN),
                (f"out = eval({code})", missing_msg(name) if writer else NO_RUN),
                (f"out = types.FunctionType({code}, {{}})()",
                 missing_msg(name) if writer else NO_RUN),
                (f"out = types.FunctionType({code}, {{}})(*['x'] * {code}.co_argcount)", NO_RUN),
                (f"out = types.FunctionType({code}, vars(runlog))(m)" if writer else
                 f"out = types.FunctionType({code}, vars(runlog))()", NO_RUN),
                # Nothing of the function ran: no call of a stand-in, no echo.
                ("out = CALLS", value([])),
            ]
        rows.append(("out = [str(inspect.signature(f)) for f in F.values()] + [w(m)]",
                     value(["()", "()", "(msg)", "(msg)", "(msg)", None])))
        self.check(rows, prelude=PRELUDE + "import inspect\n")


IMPORT_CHILD = """\
import datetime, logging, os, sys, types
sys.argv = [os.path.join({exe_dir!r}, "host")]
from hostile import half_made_module, ordinary

def attempt():
    import runlog
    return "imported"

results = []
# Import fails: the body reads sys.argv and os.path from the half-made modules.
for name in ("sys", "os"):
    saved = sys.modules[name]
    sys.modules[name] = half_made_module()
    try:
        results.append([name, ordinary(attempt), "runlog" in sys.modules])
    finally:
        sys.modules[name] = saved
# Import succeeds; the calls meet the half-made modules.
saved = {{name: sys.modules[name] for name in ("logging", "datetime")}}
for name in saved:
    sys.modules[name] = half_made_module()
try:
    results.append(["logging, datetime", ordinary(attempt), "runlog" in sys.modules])
finally:
    sys.modules.update(saved)
import runlog
sys.stdout = open(os.devnull, "w")
results.append(["datetime_To_str", ordinary(runlog.datetime_To_str)])
results.append(["log_Info_write", ordinary(lambda: runlog.log_Info_write("m")),
                os.path.isdir({exe_dir!r} + "/Log")])
runlog.logging, runlog.datetime = saved["logging"], saved["datetime"]
results.append(["sound again", ordinary(lambda: runlog.log_Info_write("m"))])
sys.__stdout__.write(repr(results) + "\\n")
"""


class TestHalfMadeModulesInSysModules(support.ChildTestCase):

    def test_import_and_calls(self):
        with tempfile.TemporaryDirectory() as exe_dir:
            out = self.run_child(IMPORT_CHILD.format(exe_dir=exe_dir), cwd=exe_dir, env={
                "PYTHONPATH": os.pathsep.join([support.MODULE_DIR, HERE])})
        results = eval(out.strip().splitlines()[-1])
        self.assertEqual(results, [
            ["sys", ["raised", "AttributeError", NO_ATTRIBUTE.format("argv")], False],
            ["os", ["raised", "AttributeError", NO_ATTRIBUTE.format("path")], False],
            ["logging, datetime", ["returned", "imported"], True],
            ["datetime_To_str", ["raised", "AttributeError", NO_ATTRIBUTE.format("datetime")]],
            ["log_Info_write", ["raised", "AttributeError", NO_ATTRIBUTE.format("basicConfig")],
             True],
            ["sound again", ["returned", None]],
        ])


if __name__ == "__main__":
    unittest.main()
