"""What a host can read and assign on the module function objects, and how
they take part in weak references, pickling and cyclic garbage collection."""
import pickle
import unittest

import callprobe
from callprobe import raises, value
from support import FUNCTION_NAMES

PRELUDE = """\
import copy, ctypes, gc, inspect, pickle, sys, types, weakref
ctypes.pythonapi.PyCode_NewEmpty.restype = ctypes.py_object
# CPython's own empty code object: no byte code before 3.11, a few
# instructions from 3.11 on (their length changes with the version).
CPYTHON_EMPTY = ctypes.pythonapi.PyCode_NewEmpty(b"<runlog>", b"empty", 1)
import runlog
from support import FUNCTION_NAMES
from test_function_object import DictSub, Sub
"""

# function name: (parameters as inspect shows them, parameter count, local names)
SHAPES = {
    "datetime_To_str": ("()", 0, ["now_datetime"]),
    "make_Log_folder": ("()", 0, []),
    "log_Error_write": ("(msg)", 1, ["msg"]),
    "log_Info_write": ("(msg)", 1, ["msg"]),
    "log_Warning_write": ("(msg)", 1, ["msg"]),
}

# Reads of an untouched function object: (row, expected outcome given the name).
READS = [
    ("out = f.__name__", lambda n: value(n)),
    ("out = f.__qualname__", lambda n: value(n)),
    ("out = f.__module__", lambda n: value("runlog")),
    # The type's own __module__ is a str, as for CPython's function types,
    # not a descriptor of its instances' one.
    ("T = type(f)\nout = [type(T.__module__).__name__, T.__module__, T.__dict__['__module__']]",
     lambda n: value(["str", "runlog", "runlog"])),
    ("out = f.__doc__", lambda n: value(None)),
    ("out = f.__dict__", lambda n: value({})),
    ("out = f.__globals__ is runlog.__dict__", lambda n: value(True)),
    ("out = f.__closure__", lambda n: value(None)),
    ("out = f.__defaults__", lambda n: value(None)),
    ("out = f.__kwdefaults__", lambda n: value(None)),
    ("out = f.__annotations__", lambda n: value({})),
    ("c = f.__code__\n"
     "out = [type(c) is types.CodeType, c.co_name, c.co_argcount, c.co_posonlyargcount,\n"
     "       c.co_kwonlyargcount, list(c.co_varnames), c.co_code == CPYTHON_EMPTY.co_code,\n"
     "       bool(c.co_code) == (sys.version_info >= (3, 11))]",
     lambda n: value([True, n, SHAPES[n][1], 0, 0, SHAPES[n][2], True, True])),
    ("out = str(inspect.signature(f))", lambda n: value(SHAPES[n][0])),
    ("out = weakref.ref(f)() is f", lambda n: value(True)),
    ("out = [hash(f) == object.__hash__(f), {f: 1}.get(f)]", lambda n: value([True, 1])),
    ("out = [g for g in FUNCTION_NAMES if getattr(runlog, g) == f]", lambda n: value([n])),
    ("out = f.__reduce__()", lambda n: value(n)),
    ("out = [pickle.loads(pickle.dumps(f, p)) is f for p in range(pickle.HIGHEST_PROTOCOL + 1)]",
     lambda n: value([True] * (pickle.HIGHEST_PROTOCOL + 1))),
    ("out = [copy.copy(f) is f, copy.deepcopy(f) is f]", lambda n: value([True, True])),
    ("r = repr(f)\nout = [n in r, format(id(f), 'x') in r.lower()]", lambda n: value([True, True])),
    ("type(f)()", lambda n: raises("TypeError")),
    ("type(f).__new__(type(f))", lambda n: raises("TypeError")),
]

NAME_MESSAGE = "__name__ must be set to a string object"
QUALNAME_MESSAGE = "__qualname__ must be set to a string object"
NON_DICT_MESSAGE = "setting function's dictionary to a non-dict"
DICT_DELETED_MESSAGE = "function's dictionary may not be deleted"
ANNOTATIONS_MESSAGE = "__annotations__ must be set to a dict object"

# Assignments, in this order on one function object: (row, expected outcome
# given the name). A refused assignment leaves the former value.
WRITES = [
    ("f.__name__ = 'other'\nout = [f.__name__, f.__qualname__]", lambda n: value(["other", n])),
    ("f.__name__ = 5", lambda n: raises("TypeError", NAME_MESSAGE)),
    ("f.__name__ = b'other'", lambda n: raises("TypeError", NAME_MESSAGE)),
    ("f.__name__ = None", lambda n: raises("TypeError", NAME_MESSAGE)),
    ("del f.__name__", lambda n: raises("TypeError", NAME_MESSAGE)),
    ("out = f.__name__", lambda n: value("other")),
    ("f.__name__ = Sub('sub')\nout = [type(f.__name__).__name__, f.__name__]",
     lambda n: value(["Sub", "sub"])),
    ("f.__qualname__ = 'q'\nr = repr(f)\nout = [f.__qualname__, 'q' in r]",
     lambda n: value(["q", True])),
    ("f.__qualname__ = 5", lambda n: raises("TypeError", QUALNAME_MESSAGE)),
    ("f.__qualname__ = None", lambda n: raises("TypeError", QUALNAME_MESSAGE)),
    ("del f.__qualname__", lambda n: raises("TypeError", QUALNAME_MESSAGE)),
    ("out = f.__qualname__", lambda n: value("q")),
    ("f.__qualname__ = Sub('qs')\nout = [type(f.__qualname__).__name__, f.__qualname__]",
     lambda n: value(["Sub", "qs"])),
    ("f.__module__ = 42\nout = f.__module__", lambda n: value(42)),
    ("del f.__module__\nout = f.__module__", lambda n: value(None)),
    ("f.__module__ = 'elsewhere'\nout = f.__module__", lambda n: value("elsewhere")),
    ("out = [f.__module__, type(f).__module__, '__module__' in f.__dict__]",
     lambda n: value(["elsewhere", "runlog", False])),
    # The name given as an equal str that is another object, or a subclass.
    ("name = ''.join(['__mod', 'ule__'])\nsetattr(f, name, 'joined')\n"
     "out = [getattr(f, name), f.__module__, type(f).__module__]",
     lambda n: value(["joined", "joined", "runlog"])),
    ("setattr(f, Sub('__module__'), 'sub')\nout = [getattr(f, Sub('__module__')), f.__module__]",
     lambda n: value(["sub", "sub"])),
    ("delattr(f, Sub('__module__'))\nout = [f.__module__, type(f).__module__]",
     lambda n: value([None, "runlog"])),
    ("f.__module__ = 'elsewhere'\nout = f.__module__", lambda n: value("elsewhere")),
    ("f.__doc__ = 'text'\nout = f.__doc__", lambda n: value("text")),
    ("f.__doc__ = [1]\nout = f.__doc__", lambda n: value([1])),
    ("del f.__doc__\nout = f.__doc__", lambda n: value(None)),
    ("f.__dict__['early'] = 1\nout = [f.early, f.__dict__]", lambda n: value([1, {"early": 1}])),
    ("f.attr = 2\nout = f.__dict__", lambda n: value({"early": 1, "attr": 2})),
    ("del f.early\nout = [hasattr(f, 'early'), f.__dict__]", lambda n: value([False, {"attr": 2}])),
    ("f.__dict__ = 5", lambda n: raises("TypeError", NON_DICT_MESSAGE)),
    ("f.__dict__ = None", lambda n: raises("TypeError", NON_DICT_MESSAGE)),
    ("f.__dict__ = types.MappingProxyType({})", lambda n: raises("TypeError", NON_DICT_MESSAGE)),
    ("del f.__dict__", lambda n: raises("TypeError", DICT_DELETED_MESSAGE)),
    ("out = f.__dict__", lambda n: value({"attr": 2})),
    ("d = {'plain': 3}\nf.__dict__ = d\nout = [f.__dict__ is d, f.plain, hasattr(f, 'attr')]",
     lambda n: value([True, 3, False])),
    ("d = DictSub(b=4)\nf.__dict__ = d\nout = [f.__dict__ is d, f.b]", lambda n: value([True, 4])),
    ("f.__globals__ = {}", lambda n: raises("AttributeError")),
    ("del f.__globals__", lambda n: raises("AttributeError")),
    ("f.__code__ = f.__code__", lambda n: raises("AttributeError")),
    ("del f.__code__", lambda n: raises("AttributeError")),
    ("f.__closure__ = None", lambda n: raises("AttributeError")),
    ("out = [f.__globals__ is runlog.__dict__, f.__closure__, f.__code__.co_name]",
     lambda n: value([True, None, n])),
    ("a = {'msg': 'x'}\nf.__annotations__ = a\nout = f.__annotations__ is a", lambda n: value(True)),
    ("f.__annotations__ = None\nout = f.__annotations__", lambda n: value({})),
    ("f.__annotations__['k'] = 1\nout = f.__annotations__", lambda n: value({"k": 1})),
    ("del f.__annotations__\nout = f.__annotations__", lambda n: value({})),
    ("f.__annotations__ = 5", lambda n: raises("TypeError", ANNOTATIONS_MESSAGE)),
    ("f.__annotations__ = [('a', 1)]", lambda n: raises("TypeError", ANNOTATIONS_MESSAGE)),
    ("s = DictSub(r=1)\nf.__annotations__ = s\nout = [f.__annotations__ is s, f.__annotations__]",
     lambda n: value([True, {"r": 1}])),
]


class FunctionObjectTest(callprobe.RowsTestCase):

    def check_rows(self, table, prelude=PRELUDE):
        rows, expected = [], []
        for name in FUNCTION_NAMES:
            for row, expect in table:
                rows.append(f"f = runlog.{name}\nn = {name!r}\n{row}")
                expected.append((name, row, expect(name)))
        for (name, row, want), got in zip(expected, self.run_rows(rows, prelude)):
            with self.subTest(function=name, row=row):
                self.assertOutcome(got, want)

    def test_reads(self):
        self.check_rows(READS)

    def test_assignments(self):
        self.check_rows(WRITES)

    def test_attributes_belong_to_one_function(self):
        rows = ["f = runlog.log_Info_write\n"
                "f.__doc__ = 'doc'\nf.__module__ = 'm'\nf.__name__ = 'n'\nf.__qualname__ = 'q'\n"
                "f.attr = 1\nf.__annotations__['a'] = 1\n"
                "out = [[g.__doc__, g.__module__, g.__name__, g.__qualname__, g.__dict__,\n"
                "        g.__annotations__] for g in (getattr(runlog, x) for x in FUNCTION_NAMES)\n"
                "       if g is not f]"]
        [got] = self.run_rows(rows, PRELUDE)
        others = [x for x in FUNCTION_NAMES if x != "log_Info_write"]
        self.assertOutcome(got, value([[None, "runlog", x, x, {}, {}] for x in others]))

    def test_equality_is_identity(self):
        # Two functions that carry the same names are still two objects.
        rows = ["f = runlog.log_Info_write\ng = runlog.log_Error_write\n"
                "g.__name__ = f.__name__\ng.__qualname__ = f.__qualname__\n"
                "out = [f == g, f != g, hash(f) == hash(g), len({f, g})]"]
        [got] = self.run_rows(rows, PRELUDE)
        self.assertOutcome(got, value([False, True, False, 2]))

    def test_traverse_visits_every_reference(self):
        # gc.get_referents shows what the type's traverse visits: every object
        # the function holds, the lazily made ones included once they exist.
        row = ("f.__dict__\nf.__annotations__\nf.__doc__ = ['doc']\nf.__name__\n"
               "refs = gc.get_referents(f)\n"
               "out = [any(r is x for r in refs) for x in (f.__globals__, f.__code__, f.__dict__,\n"
               "       f.__annotations__, f.__doc__, f.__module__, f.__qualname__, f.__name__,\n"
               "       type(f))]")
        self.check_rows([(row, lambda n: value([True] * 9))])

    def test_cycle_through_function_survives_collection_while_bound(self):
        row = "f.self = f\ngc.collect()\nout = [getattr(runlog, n).self is f, n in runlog.__dict__]"
        self.check_rows([(row, lambda n: value([True, True]))])

    def test_unbound_function_in_cycle_is_collected(self):
        # Once the namespace lets go of a function, a cycle through any of the
        # objects it holds is found and freed by the collector; without a
        # cycle it is freed at once.
        cases = [
            ("log_Error_write", "f.self = f", True),
            ("log_Info_write", "f.__annotations__['self'] = f", True),
            ("log_Warning_write", "f.__module__ = [f]", True),
            ("make_Log_folder", "f.__doc__ = [f]", True),
            ("datetime_To_str", "", False),
        ]
        rows = [f"gc.disable()\nf = runlog.{name}\n{cycle}\ndied = []\n"
                f"r = weakref.ref(f, lambda _: died.append(1))\n"
                f"del runlog.{name}, f\nalive = r() is not None\ngc.collect()\n"
                f"out = [alive, r() is None, died]"
                for name, cycle, _ in cases]
        for (name, cycle, in_cycle), got in zip(cases, self.run_rows(rows, PRELUDE)):
            with self.subTest(function=name, cycle=cycle):
                self.assertOutcome(got, value([in_cycle, True, [1]]))


# --- child side ---------------------------------------------------------------

class Sub(str):
    pass


class DictSub(dict):
    pass


if __name__ == "__main__":
    unittest.main()
