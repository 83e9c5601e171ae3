"""How a call of a module function binds its arguments, or refuses the call.

Each writer call runs against stand-in collaborators (callprobe.install), so a
call that runs shows which object it bound as `msg` (the object that print()
and format() were handed), and a refused call shows that nothing ran: nothing
printed, no collaborator called.
"""
import unittest

import callprobe
import support
from callprobe import FOLDER_SUFFIX, WRITER_NAMES

PRELUDE = """\
import sys, types
import runlog
from callprobe import *
F = install(runlog)
m = Message("m")
m2 = Message("m2")
# A keyword name equal to "msg" but not the interned object the module uses.
NOT_INTERNED = "".join(["m", "sg"])
assert id(NOT_INTERNED) != id(sys.intern(NOT_INTERNED))
vc = vectorcall
"""

RENAMED = """\
for fn in F.values():
    fn.__name__ = "renamed"
    fn.__qualname__ = "renamed"
assert runlog.log_Info_write.__name__ == "renamed"
assert F["make_Log_folder"].__qualname__ == "renamed"
"""

# How the row's callee is reached: the function itself, its tuple-and-dict
# form through __call__, and the function after its names were reassigned
# (the refusals keep naming the function by its fixed name).
MODES = {
    "direct": ("{}", ""),
    "__call__": ("{}.__call__", ""),
    "renamed": ("{}", RENAMED),
}

# Writer call forms: (form, outcome[, outcome through __call__ when it differs]).
# `vc` calls through the C vectorcall protocol with the keyword names given.
WRITER_CALLS = [
    ("f()", ("count", 0)),
    ("f(m, m2)", ("count", 2)),
    ("f(*[m, m2, m])", ("count", 3)),
    ("f(m)", ("runs", "m")),
    ("f(None)", ("runs", None)),
    ("f(msg=m)", ("runs", "m")),
    ("f(*[m])", ("runs", "m")),
    ("f(**{'msg': m})", ("runs", "m")),
    ("f(x=m)", ("count", 0)),
    ("f(y=1, x=m)", ("count", 0)),
    ("f(msg=m, x=1)", ("unexpected", "x")),
    ("f(x=1, msg=m)", ("unexpected", "x")),
    ("f(m, msg=m2)", ("multiple", "msg")),
    ("f(m, x=1, msg=m2)", ("unexpected", "x")),
    ("f(m, msg=m2, x=1)", ("multiple", "msg")),
    ("f(m, m2, msg=m)", ("count", 2)),
    ("f(m, m2, x=1)", ("count", 2)),
    # The search for "msg" among the keywords: equal names that are other
    # objects, str subclasses compared through ==, and a comparison that raises.
    ("f(**{NOT_INTERNED: m})", ("runs", "m")),
    ("f(**{NOT_INTERNED: m, 'x': 1})", ("unexpected", "x")),
    ("f(m, **{NOT_INTERNED: m2})", ("multiple", "msg")),
    ("f(**{KeyStr('msg'): m})", ("runs", "m")),
    ("f(m, **{KeyStr('msg'): m2})", ("multiple", "msg")),
    ("f(**{KeyStr('x'): m})", ("count", 0)),
    ("f(**{AlwaysEqual('zzz'): m})", ("runs", "m")),
    ("f(**{AlwaysEqual('zzz'): m, 'y': 1})", ("unexpected", "zzz")),
    ("f(m, **{AlwaysEqual('zzz'): 1})", ("unexpected", "zzz")),
    ("f(**{RaisingEq('abc'): m})", ("compare_raised",)),
    # The very object "msg" is looked for before any comparison, wherever it
    # stands among the names.
    ("f(**{RaisingEq('abc'): 1, 'msg': m})", ("unexpected", "abc")),
    ("vc(f, [], (NOT_INTERNED, 'msg'), [m, m2])", ("runs", "m2")),
    # Once msg is bound, the other names are compared by their characters
    # only, so the raising comparison is never run.
    ("f(msg=m, **{RaisingEq('abc'): 1})", ("unexpected", "abc")),
    ("f(m, **{RaisingEq('abc'): 1})", ("unexpected", "abc")),
    ("f(m, **{1: 2})", ("bare_not_str",)),
    ("vc(f, [], ('msg',), [m])", ("runs", "m")),
    ("vc(f, [m], ())", ("runs", "m")),
    ("vc(f, [], ())", ("count", 0)),
    ("vc(f, [m], offset=True)", ("runs", "m")),
    ("vc(f, [m, m2], offset=True)", ("count", 2)),
    ("vc(f, [], (RaisingEq('abc'),), [m])", ("compare_raised",)),
    # Names that are no str reach the binding entry only through vectorcall;
    # the tuple-and-dict form refuses them before it enters the function.
    ("vc(f, [m], (1,), [2])", ("named_not_str",), ("bare_not_str",)),
    ("vc(f, [], ('msg', 1), [m, 2])", ("named_not_str",), ("bare_not_str",)),
    ("vc(f, [], (1, 'msg'), [2, m])", ("named_not_str",), ("bare_not_str",)),
    ("vc(f, [], (1,), [m])", ("count", 0), ("bare_not_str",)),
]

NO_ARGUMENT_CALLS = [
    ("g()", ("runs",)),
    ("g(**{})", ("runs",)),
    ("g(*[])", ("runs",)),
    ("vc(g)", ("runs",)),
    ("vc(g, [], ())", ("runs",)),
    ("vc(g, offset=True)", ("runs",)),
    ("g(1)", ("given", 1)),
    ("g(1, 2)", ("given", 2)),
    ("g(*[1, 2, 3])", ("given", 3)),
    ("vc(g, [1, 2], offset=True)", ("given", 2)),
    ("g(x=1)", ("keywords",)),
    # The keyword test comes first: the positional arguments go unreported.
    ("g(1, x=2)", ("keywords",)),
    ("g(**{'x': 1})", ("keywords",)),
    ("vc(g, [1], (1,), [2])", ("keywords",), ("bare_not_str",)),
    ("g(**{1: 2})", ("bare_not_str",)),
]

def writer_ran(writer, label):
    """A writer call that bound the object labelled `label` (or None) as msg."""
    text = "None" if label is None else label
    return {
        "raised": None, "value": None, "printed": text + "\n",
        "seen": [] if label is None else [["str", label], ["format", label]],
        "calls": callprobe.writer_calls(writer, text),
    }


def refused(error, message, entry, raised_in=None):
    """A call refused before the body ran: nothing printed, nothing called.
    `entry` is the one traceback entry that the refusal adds, or None; it is
    the innermost one unless the exception was raised in code of the host's,
    `raised_in`."""
    want = {"raised": [error, message], "printed": "", "seen": [], "calls": [],
            "runlog_entries": [entry] if entry else []}
    if entry:
        want["last_entry"] = raised_in or entry
    return want


def writer_outcome(writer, outcome):
    kind, *detail = outcome
    entry = "runlog." + writer
    if kind == "runs":
        return writer_ran(writer, detail[0])
    if kind == "count":
        return refused("TypeError", f"{writer}() takes exactly 1 positional argument "
                       f"({detail[0]} given)", entry)
    if kind == "unexpected":
        return refused("TypeError",
                       f"{writer}() got an unexpected keyword argument '{detail[0]}'", entry)
    if kind == "multiple":
        return refused("TypeError",
                       f"{writer}() got multiple values for keyword argument '{detail[0]}'",
                       entry)
    if kind == "named_not_str":
        return refused("TypeError", f"{writer}() keywords must be strings", entry)
    if kind == "compare_raised":
        return refused("KeyCompareError", "compared", entry, raised_in="__eq__")
    if kind == "bare_not_str":
        return refused("TypeError", "keywords must be strings", None)
    raise AssertionError(kind)


def no_argument_outcome(function, outcome):
    kind, *detail = outcome
    if kind == "runs":
        if function == "datetime_To_str":
            return {"raised": None, "printed": "",
                    "value": ["%Y%m%d", "%Y/%m/%d/%H:%M"],
                    "calls": [["datetime.now"], ["datetime.strftime", "%Y%m%d"],
                              ["datetime.strftime", "%Y/%m/%d/%H:%M"]]}
        return {"raised": None, "printed": "", "value": None,
                "calls": [["os.isdir", "EXE" + FOLDER_SUFFIX]]}
    if kind == "given":
        return refused("TypeError", f"{function}() takes no arguments ({detail[0]} given)", None)
    if kind == "keywords":
        return refused("TypeError", f"{function}() takes no keyword arguments", None)
    if kind == "bare_not_str":
        return refused("TypeError", "keywords must be strings", None)
    raise AssertionError(kind)


class BindingTest(callprobe.RowsTestCase):

    def check_table(self, table, callees, expect):
        """Runs every call form of `table` on every callee in every mode;
        `callees` holds (function name, expression, variable of the form)."""
        for mode, (reach, setup) in MODES.items():
            rows, expected = [], []
            for name, expression, variable in callees:
                for form, outcome, *through_call in table:
                    if mode == "__call__" and through_call:
                        outcome = through_call[0]
                    rows.append(f"{variable} = {reach.format(expression)}\nout = {form}")
                    expected.append((name, form, expect(name, outcome)))
            outcomes = self.run_rows(rows, PRELUDE + setup)
            for (callee, form, want), got in zip(expected, outcomes):
                with self.subTest(mode=mode, callee=callee, form=form):
                    self.assertOutcome(got, want)

    def test_writer_call_forms(self):
        self.check_table(
            WRITER_CALLS, [(w, f"runlog.{w}", "f") for w in WRITER_NAMES], writer_outcome)

    def test_no_argument_call_forms(self):
        self.check_table(
            NO_ARGUMENT_CALLS, [(name, f"F[{name!r}]", "g")
                                for name in ("datetime_To_str", "make_Log_folder")],
            no_argument_outcome)

    def test_stored_defaults_do_not_change_binding(self):
        # Whatever an assignment of __defaults__ or __kwdefaults__ does, the
        # writer still has no default for msg.
        rows = ["for attr, v in (('__defaults__', (m,)), ('__kwdefaults__', {'msg': m})):\n"
                "    try:\n"
                "        setattr(runlog.log_Info_write, attr, v)\n"
                "    except (AttributeError, TypeError):\n"
                "        pass\n"
                "out = runlog.log_Info_write()"]
        [got] = self.run_rows(rows, PRELUDE)
        self.assertOutcome(got, writer_outcome("log_Info_write", ("count", 0)))


DESCRIPTOR_PRELUDE = PRELUDE + """\
class Host(Message):
    write = runlog.log_Info_write
    stamp = F["datetime_To_str"]
inst = Host("inst")
"""

DESCRIPTOR_CASES = [
    ("out = inst.write()", writer_outcome("log_Info_write", ("runs", "inst"))),
    ("out = getattr(inst, 'write')()", writer_outcome("log_Info_write", ("runs", "inst"))),
    ("bound = inst.write\nout = bound()", writer_outcome("log_Info_write", ("runs", "inst"))),
    ("out = inst.write(m)", writer_outcome("log_Info_write", ("count", 2))),
    ("out = inst.write(msg=m)", writer_outcome("log_Info_write", ("multiple", "msg"))),
    ("out = Host.write(m)", writer_outcome("log_Info_write", ("runs", "m"))),
    ("out = Host.write()", writer_outcome("log_Info_write", ("count", 0))),
    ("out = inst.stamp()", no_argument_outcome("datetime_To_str", ("given", 1))),
    ("out = Host.stamp()", no_argument_outcome("datetime_To_str", ("runs",))),
    ("f = runlog.log_Info_write\nout = f.__get__(None, Host) is f", callprobe.value(True)),
    ("f = F['datetime_To_str']\nout = f.__get__(None, Host) is f", callprobe.value(True)),
    ("f = runlog.log_Info_write\nb = f.__get__(inst, Host)\n"
     "out = [type(b) is types.MethodType, b.__self__ is inst, b.__func__ is f]",
     callprobe.value([True, True, True])),
    ("b = inst.write\nout = [type(b) is types.MethodType, b.__self__ is inst, "
     "b.__func__ is runlog.log_Info_write]", callprobe.value([True, True, True])),
]


class DescriptorTest(callprobe.RowsTestCase):

    def test_function_as_class_attribute(self):
        outcomes = self.run_rows([row for row, _ in DESCRIPTOR_CASES], DESCRIPTOR_PRELUDE)
        for (row, want), got in zip(DESCRIPTOR_CASES, outcomes):
            with self.subTest(row=row):
                self.assertOutcome(got, want)


# The type's call slot itself, through ctypes, with a dict that the running
# body empties: Python code cannot reach the dict that a call through
# __call__ hands over, C code can.
HELD_WHILE_RUNNING = """\
import ctypes, sys, weakref
import runlog

events = []

class Null:
    def write(self, text): pass
    def flush(self): pass

class Logging:
    ERROR, INFO, WARNING = 40, 20, 30
    @staticmethod
    def basicConfig(**kwargs): pass
    @staticmethod
    def info(line): events.append(("logged", line))

runlog.logging = Logging
runlog.make_Log_folder = lambda: events.append("folder")
runlog.datetime_To_str = lambda: ["D", "M"]

class Vanishing:
    def __str__(self):
        kwargs.clear()   # the dict of the call drops the only other reference
        return "v"
    def __format__(self, spec):
        return "v"

word = ctypes.sizeof(ctypes.c_void_p)
function_type = type(runlog.log_Info_write)
# tp_name follows the three words of the object header; tp_call is 13 fields on.
assert ctypes.c_char_p.from_address(id(function_type) + 3 * word).value == b"runlog.function"
slot = ctypes.c_void_p.from_address(id(function_type) + 16 * word).value
call = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object,
                         ctypes.py_object)(slot)

kwargs = {"msg": Vanishing()}
watch = weakref.ref(kwargs["msg"], lambda _: events.append("freed"))
sys.stdout = Null()
result = call(runlog.log_Info_write, (), kwargs)
sys.stdout = sys.__stdout__
print(repr((result, events)))
"""


class CallSlotTest(support.ChildTestCase):

    def test_keyword_values_live_until_the_call_returns(self):
        out = self.run_child(HELD_WHILE_RUNNING)
        self.assertEqual(out.strip(), repr((None, ["folder", ("logged", "M : v"), "freed"])))


if __name__ == "__main__":
    unittest.main()
