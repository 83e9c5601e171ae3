"""How a call of a module function binds its arguments, or refuses the call.

Each writer call runs against stand-in collaborators (callprobe.install), so a
call that runs shows which object it bound as `msg` (the object that print()
and format() were handed), and a refused call shows that nothing ran: nothing
printed, no collaborator called.

The tables of call forms here are also what the reference checks
(test_refcounts) run, with the real bodies, many times over.
"""
import unittest

import callprobe
import support
from support import NO_ARGUMENT_NAMES, WRITER_NAMES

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
# `vc` calls through the C vectorcall protocol with the keyword names given
# (hostile.vectorcall); m and m2 are messages, NOT_INTERNED a str equal to
# "msg" that is another object, and the other names come from hostile.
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
    ("f(msg=m, x=m2)", ("unexpected", "x")),
    ("f(x=m2, msg=m)", ("unexpected", "x")),
    ("f(m, msg=m2)", ("multiple", "msg")),
    ("f(m, x=m2)", ("unexpected", "x")),
    ("f(m, x=1, msg=m2)", ("unexpected", "x")),
    ("f(m, msg=m2, x=1)", ("multiple", "msg")),
    ("f(m, m2, msg=m)", ("count", 2)),
    ("f(m, m2, x=1)", ("count", 2)),
    # The search for "msg" among the keywords: equal names that are other
    # objects, str subclasses compared through ==, and a comparison that raises.
    ("f(**{NOT_INTERNED: m})", ("runs", "m")),
    ("f(**{NOT_INTERNED: m, 'x': 1})", ("unexpected", "x")),
    ("f(m, **{NOT_INTERNED: m2})", ("multiple", "msg")),
    ("f(**{Plain('msg'): m})", ("runs", "m")),
    ("f(m, **{Plain('msg'): m2})", ("multiple", "msg")),
    ("f(**{Plain('x'): m})", ("count", 0)),
    ("f(**{AlwaysEqual('zzz'): m})", ("runs", "m")),
    ("f(**{AlwaysEqual('zzz'): m, 'y': 1})", ("unexpected", "zzz")),
    ("f(m, **{AlwaysEqual('zzz'): 1})", ("unexpected", "zzz")),
    ("f(**{RaisingEqual('abc'): m})", ("compare_raised", "== of 'abc'", "__eq__")),
    ("f(**{BadTruth('abc'): m})", ("compare_raised", "truth of a comparison", "__bool__")),
    # The very object "msg" is looked for before any comparison, wherever it
    # stands among the names.
    ("f(**{RaisingEqual('abc'): 1, 'msg': m})", ("unexpected", "abc")),
    ("vc(f, [], (NOT_INTERNED, 'msg'), [m, m2])", ("runs", "m2")),
    # Once msg is bound, the other names are compared by their characters
    # only, so the raising comparison is never run.
    ("f(msg=m, **{RaisingEqual('abc'): 1})", ("unexpected", "abc")),
    ("f(m, **{RaisingEqual('abc'): 1})", ("unexpected", "abc")),
    ("f(m, **{1: 2})", ("bare_not_str",)),
    ("f(**{1: m})", ("bare_not_str",)),
    ("vc(f, [], ('msg',), [m])", ("runs", "m")),
    ("vc(f, [m], ())", ("runs", "m")),
    ("vc(f, [], ())", ("count", 0)),
    ("vc(f, [m], offset=True)", ("runs", "m")),
    ("vc(f, [m, m2], offset=True)", ("count", 2)),
    ("vc(f, [], (RaisingEqual('abc'),), [m])", ("compare_raised", "== of 'abc'", "__eq__")),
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
    ("g(m)", ("given", 1)),
    ("g(m, m2)", ("given", 2)),
    ("g(*[m, m2, m])", ("given", 3)),
    ("vc(g, [m, m2], offset=True)", ("given", 2)),
    ("g(x=m)", ("keywords",)),
    # The keyword test comes first: the positional arguments go unreported.
    ("g(m, x=m2)", ("keywords",)),
    ("g(**{'x': m})", ("keywords",)),
    ("vc(g, [m], (1,), [m2])", ("keywords",), ("bare_not_str",)),
    ("g(**{1: m})", ("bare_not_str",)),
]


def expected_call(function, outcome):
    """What the row outcome `outcome` of a call of `function` means:
    ("runs", label of the object bound as msg, or None) or ("refused",
    exception type name, message, traceback entry the refusal adds or None,
    the innermost entry when the exception was raised in the host's code)."""
    kind, *detail = outcome
    if kind == "runs":
        return ("runs", detail[0] if detail else None)
    if kind == "bare_not_str":
        return ("refused", "TypeError", "keywords must be strings", None, None)
    if function in NO_ARGUMENT_NAMES:
        if kind == "given":
            return ("refused", "TypeError", f"{function}() takes no arguments ({detail[0]} given)",
                    None, None)
        if kind == "keywords":
            return ("refused", "TypeError", f"{function}() takes no keyword arguments", None, None)
        raise AssertionError(kind)
    entry = "runlog." + function
    if kind == "compare_raised":
        return ("refused", "Boom", detail[0], entry, detail[1])
    texts = {
        "count": "{}() takes exactly 1 positional argument ({} given)",
        "unexpected": "{}() got an unexpected keyword argument '{}'",
        "multiple": "{}() got multiple values for keyword argument '{}'",
        "named_not_str": "{}() keywords must be strings",
    }
    return ("refused", "TypeError", texts[kind].format(function, *detail), entry, None)


TABLES = {"writers": (WRITER_CALLS, "f", WRITER_NAMES),
          "no arguments": (NO_ARGUMENT_CALLS, "g", NO_ARGUMENT_NAMES)}


def call_forms(table, mode):
    """Every (function, variable of the form, form, outcome) of TABLES[table]
    in `mode`, on each of the table's functions."""
    table, variable, names = TABLES[table]
    for name in names:
        for form, outcome, *through_call in table:
            if mode == "__call__" and through_call:
                outcome = through_call[0]
            yield name, variable, form, outcome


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


def row_outcome(function, outcome):
    """The outcome fields of a row that calls `function` (see expected_call)."""
    kind, *detail = expected_call(function, outcome)
    if kind == "refused":
        return refused(*detail)
    label = detail[0]
    if function in NO_ARGUMENT_NAMES:
        return {"raised": None, "printed": "", "calls": callprobe.body_calls(function),
                "value": callprobe.STAMP_FORMATS if function == "datetime_To_str" else None}
    return writer_ran(function, label)


class BindingTest(callprobe.RowsTestCase):

    def check_table(self, table):
        """Runs every call form of TABLES[table] on each of its functions in
        every mode."""
        for mode, (reach, setup) in MODES.items():
            rows, expected = [], []
            for name, variable, form, outcome in call_forms(table, mode):
                rows.append(f"{variable} = {reach.format(f'F[{name!r}]')}\nout = {form}")
                expected.append((name, form, row_outcome(name, outcome)))
            outcomes = self.run_rows(rows, PRELUDE + setup)
            for (callee, form, want), got in zip(expected, outcomes):
                with self.subTest(mode=mode, callee=callee, form=form):
                    self.assertOutcome(got, want)

    def test_writer_call_forms(self):
        self.check_table("writers")

    def test_no_argument_call_forms(self):
        self.check_table("no arguments")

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
        self.assertOutcome(got, row_outcome("log_Info_write", ("count", 0)))


class Host(callprobe.Message):
    """Child side: a class whose attributes `write` and `stamp` are module
    functions (the prelude binds them)."""


DESCRIPTOR_PRELUDE = PRELUDE + """\
from test_binding import Host
Host.write = runlog.log_Info_write
Host.stamp = F["datetime_To_str"]
inst = Host("inst")
"""

# Calls through a class attribute: (form, function, outcome).
DESCRIPTOR_CALLS = [
    ("inst.write()", "log_Info_write", ("runs", "inst")),
    ("getattr(inst, 'write')()", "log_Info_write", ("runs", "inst")),
    ("inst.write.__call__()", "log_Info_write", ("runs", "inst")),
    ("inst.write(m)", "log_Info_write", ("count", 2)),
    ("inst.write(msg=m)", "log_Info_write", ("multiple", "msg")),
    ("Host.write(m)", "log_Info_write", ("runs", "m")),
    ("Host.write()", "log_Info_write", ("count", 0)),
    ("inst.stamp()", "datetime_To_str", ("given", 1)),
    ("Host.stamp()", "datetime_To_str", ("runs",)),
]

# Rows of the descriptor protocol that are no call form: (row, outcome).
DESCRIPTOR_ROWS = [
    ("bound = inst.write\nout = bound()", ("log_Info_write", ("runs", "inst"))),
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
        rows = [f"out = {form}" for form, _, _ in DESCRIPTOR_CALLS]
        rows += [row for row, _ in DESCRIPTOR_ROWS]
        expected = [row_outcome(function, outcome) for _, function, outcome in DESCRIPTOR_CALLS]
        expected += [row_outcome(*want) if type(want) is tuple else want
                     for _, want in DESCRIPTOR_ROWS]
        for row, want, got in zip(rows, expected, self.run_rows(rows, DESCRIPTOR_PRELUDE)):
            with self.subTest(row=row):
                self.assertOutcome(got, want)


# The type's call slot itself, through ctypes, with a dict that the running
# body empties: Python code cannot reach the dict that a call through
# __call__ hands over, C code can.
def child_keyword_values_held():
    """Child side: reports the call's result and what happened, in order."""
    import ctypes
    import sys
    import weakref
    import runlog
    from hostile import QuietStdout, quiet_logging

    events = []
    runlog.logging = quiet_logging(info=lambda line: events.append(["logged", line]))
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
    # tp_name follows the type's variable-size object header, whose size
    # depends on the build (a free-threaded one has a longer object header):
    # object's header and ob_size. tp_basicsize is the next field, tp_call 13
    # fields on.
    name_at = id(function_type) + object.__basicsize__ + ctypes.sizeof(ctypes.c_ssize_t)
    assert ctypes.c_char_p.from_address(name_at).value == b"runlog.function"
    assert ctypes.c_ssize_t.from_address(name_at + word).value == function_type.__basicsize__
    slot = ctypes.c_void_p.from_address(name_at + 13 * word).value
    call = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object,
                             ctypes.py_object)(slot)

    kwargs = {"msg": Vanishing()}
    watch = weakref.ref(kwargs["msg"], lambda _: events.append("freed"))  # noqa: F841
    sys.stdout = QuietStdout()
    result = call(runlog.log_Info_write, (), kwargs)
    sys.stdout = sys.__stdout__
    support.report([result, events])


class CallSlotTest(support.ChildTestCase):

    def test_keyword_values_live_until_the_call_returns(self):
        found = self.report_of("test_binding", "child_keyword_values_held")
        self.assertEqual(found, [None, ["folder", ["logged", "M : v"], "freed"]])


if __name__ == "__main__":
    unittest.main()
