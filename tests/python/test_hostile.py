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
import random
import sys
import tempfile
import unittest

import callprobe
import support
from callprobe import raises, value
from support import FOLDER_SUFFIX, FUNCTION_NAMES, WRITER_NAMES
from hostile import HAS_LEGACY_STR


PRELUDE = callprobe.STAND_INS_PRELUDE + """\
import gc
from hostile import *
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
    PRELUDE = PRELUDE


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
        # not be read as that module. Some allocators never give a freed
        # module's place to the next one (ASan's quarantine; the debug
        # allocator of a 3.14 debug build): the first row asks for the place
        # only where a module the writers never saw gets it. A free-threaded
        # build counts a module's references in deferred form: only the
        # collector frees it, so the rows collect before they look.
        self.check([
            ("probe = module_with('probe')\naddress = id(probe)\nprobe = None\ngc.collect()\n"
             "reused = module_at_address_of(address) is not None\n"
             "lg = module_with('lg', **vars(make_logging()))\nrunlog.logging = lg\n"
             "w(m)\naddress = id(lg)\nrunlog.logging = lg = None\ngc.collect()\n"
             "half = module_at_address_of(address)\nout = half is not None or not reused",
             value(True)),
            ("runlog.logging = half if half is not None else half_made_module()\nout = w(m)",
             missing("basicConfig", "log_Info_write", [["make_Log_folder"]], "m\n")),
        ])


def calls_with(**replaced):
    """The stand-in calls of a log_Info_write call that runs to its end, with
    some of them replaced: key is the position (0 folder, 1 day stamps,
    2 configuration, 3 minute stamps, 4 line)."""
    calls = callprobe.writer_calls("log_Info_write", "m")
    for position, call in replaced.items():
        calls[int(position[1:])] = call
    return calls


def wrote(calls=None, printed="m\n", **replaced):
    return {"raised": None, "calls": calls if calls is not None else calls_with(**replaced),
            "printed": printed}


CONFIGURED = ["logging.basicConfig", {"filename": "EXE/Log/Log_D.log", "level": "level-INFO"}]

# A logging stand-in as an exact module, made in the child.
LOGGING_MODULE = "lg = module_with('lg', **vars(make_logging()))\nrunlog.logging = lg\n"


class TestModuleStandIns(HostileRows):
    """Modules in place of logging: the fast path through an exact module's
    dict gives what ordinary attribute access gives, whatever the module's
    class, its __getattr__ or the keys of its dict do."""

    def test_module_classes_and_getattr(self):
        self.check([
            (LOGGING_MODULE + "out = w(m)", wrote()),
            # A module subclass: its properties come first.
            ("runlog.logging = module_subclass_with('lg', properties={'basicConfig': lambda mod:"
             " lambda **kw: record('property.basicConfig', kw)}, **vars(make_logging()))\n"
             "out = w(m)", wrote(p2=["property.basicConfig", CONFIGURED[1]])),
            ("runlog.logging = module_subclass_with('lg', INFO='level-INFO')\nout = w(m)",
             missing_named("lg", "basicConfig", [["make_Log_folder"]])),
            # A module-level __getattr__ serves what the dict lacks.
            ("attrs = dict(vars(make_logging()))\ndel attrs['info']\n"
             "runlog.logging = getattr_module('lg', missing=lambda name: lambda line: "
             "record('getattr.' + name, line), **attrs)\nout = w(m)",
             wrote(p4=["getattr.info", "M : m"])),
            ("runlog.logging = getattr_module('lg', missing=lambda name: "
             "(_ for _ in ()).throw(AttributeError(name)))\nout = w(m)",
             failed("AttributeError", "basicConfig", "log_Info_write", [["make_Log_folder"]],
                    "m\n")),
            # The class changes in the middle of the call: the line is read
            # through the new class, and so is everything in the next call.
            ("runlog.logging = class_switching_module('lg', vars(make_logging()), {'info': "
             "lambda mod: lambda line: record('switched.info', line)}, 'basicConfig')\n"
             "out = [w(m), type(runlog.logging).__name__]",
             {"raised": None, "value": [None, "Switched"],
              "calls": calls_with(p4=["switched.info", "M : m"])}),
            ("out = w(m)", wrote(p4=["switched.info", "M : m"])),
            # Made exact again, it switches again in the middle of the call.
            ("runlog.logging.__class__ = types.ModuleType\nout = w(m)",
             wrote(p4=["switched.info", "M : m"])),
            # A module whose class changes between two calls, back and forth.
            (LOGGING_MODULE + "w(m)\n"
             "lg.__class__ = type('Sub', (types.ModuleType,), {'info': property(lambda mod: "
             "lambda line: record('sub.info', line))})\nout = w(m)",
             wrote(calls=calls_with() + calls_with(p4=["sub.info", "M : m"]), printed="m\nm\n")),
            ("lg.__class__ = types.ModuleType\nout = w(m)", wrote()),
        ])

    def test_remembered_entries_taken_away_during_the_call(self):
        # What the writers remember of a module's dict is borrowed from it:
        # the configuration deletes entries (its own among them, and the
        # module itself from the namespace) while it runs.
        self.check([
            (LOGGING_MODULE + "out = w(m)", wrote()),
            ("def configure(**kw):\n    module = runlog.logging\n"
             "    del module.basicConfig, module.info\n"
             "    runlog.logging = None\n    gc.collect()\n    record('configure', kw)\n"
             "lg.basicConfig = configure\nlg = None\nout = w(m)",
             failed("AttributeError", "'NoneType' object has no attribute 'info'",
                    "log_Info_write", calls_with()[:2] + [["configure", CONFIGURED[1]]], "m\n")),
            (LOGGING_MODULE + "def configure(**kw):\n    del lg.info\n    gc.collect()\n"
             "lg.basicConfig = configure\nout = w(m)",
             missing_named("lg", "info", calls_with()[:2])),
            (LOGGING_MODULE + "out = w(m)", wrote()),
        ])

    def test_colliding_keys_in_a_module_dict(self):
        # A key of the module's dict with the hash of the name that is read:
        # the dict calls its __eq__ during the lookup. (While the dict is
        # unchanged the writers use what they found before, without a lookup,
        # as CPython's own cache of global names does: each row here changes
        # the dict, by `touch`, after changing what the key does.)
        self.check([
            (LOGGING_MODULE + "key = colliding_name(lg.__dict__, 'basicConfig', "
             "lambda other: False)\nout = w(m)", wrote()),
            ("key._on_eq = lambda other: raise_(Boom('compared'))\ntouch(lg)\nout = w(m)",
             failed("Boom", "compared", "log_Info_write", [["make_Log_folder"]], "m\n")),
            ("out = ordinary(lambda: lg.basicConfig)", value(["raised", "Boom", "compared"])),
            ("key._on_eq = lambda other: raise_(AttributeError('compared'))\ntouch(lg)\n"
             "out = w(m)", missing_named("lg", "basicConfig", [["make_Log_folder"]])),
            ("out = ordinary(lambda: lg.basicConfig)",
             value(["raised", "AttributeError", NAMED.format("lg", "basicConfig")])),
            # The comparison takes the entry away, or puts another one in.
            ("key._on_eq = once(lambda: lg.__dict__.pop('basicConfig', None))\ntouch(lg)\n"
             "out = w(m)", missing_named("lg", "basicConfig", [["make_Log_folder"]])),
            ("lg.basicConfig = lambda **kw: record('first', kw)\n"
             "key._on_eq = once(lambda: setattr(lg, 'basicConfig', lambda **kw: "
             "record('second', kw)))\ntouch(lg)\nout = w(m)",
             wrote(p2=["second", CONFIGURED[1]])),
            ("out = w(m)", wrote(p2=["second", CONFIGURED[1]])),
            ("del lg.__dict__[key]\nlg.basicConfig = make_logging().basicConfig\nout = w(m)",
             wrote()),
        ], prelude=PRELUDE + RAISE)

    def test_colliding_keys_in_the_module_namespace(self):
        # The same in runlog's own namespace, where the names are resolved.
        self.check([
            ("key = colliding_name(runlog.__dict__, 'logging', lambda other: False)\n"
             "out = w(m)", wrote()),
            ("key._on_eq = lambda other: raise_(Boom('compared'))\ntouch(runlog)\nout = w(m)",
             failed("Boom", "compared", "log_Info_write", [["make_Log_folder"]], "m\n")),
            ("key._on_eq = once(lambda: runlog.__dict__.pop('logging', None))\n"
             "touch(runlog)\nout = w(m)",
             failed("NameError", "name 'logging' is not defined", "log_Info_write",
                    [["make_Log_folder"]], "m\n")),
            ("runlog.logging = make_logging()\ndel runlog.__dict__[key]\nout = w(m)", wrote()),
        ], prelude=PRELUDE + RAISE)

    def test_builtins_of_another_class(self):
        # The builtins module may change its class too: a name that the
        # namespace lacks is read through it.
        self.check([
            ("undo = builtins_class_swap(type('B', (types.ModuleType,), {'__getattr__': "
             "lambda mod, name: raise_(Boom(name))}))\ndel runlog.exe_dir\nout = mk()",
             failed("Boom", "exe_dir", "make_Log_folder")),
            ("undo()\nundo = builtins_class_swap(type('B', (types.ModuleType,), {'exe_dir': "
             "property(lambda mod: 'BX')}))\nout = mk()",
             {"raised": None, "calls": [["os.isdir", "BX" + FOLDER_SUFFIX]]}),
            ("undo()\nout = mk()", failed("NameError", "name 'exe_dir' is not defined",
                                          "make_Log_folder")),
        ], prelude=PRELUDE + RAISE)


class TestOddValues(HostileRows):
    """What the stand-ins hand back, and what the host passes: list and str
    subclasses, strings in the legacy representation, objects whose class
    changes during the call, containers emptied while an item is in use."""

    def test_stamps(self):
        self.check([
            # A list subclass: its own __getitem__, not the list's items.
            ("runlog.datetime_To_str = lambda: ListSub(['D', 'M'])\nout = w(m)",
             wrote(calls=[["make_Log_folder"], ["logging.basicConfig", {
                 "filename": "EXE/Log/Log_<item 0>.log", "level": "level-INFO"}],
                 ["logging.info", "<item 1> : m"]])),
            # Too short: the minute stamp's subscription raises, as it would.
            ("runlog.datetime_To_str = lambda: ['D']\nout = w(m)",
             failed("IndexError", "list index out of range", "log_Info_write",
                    [["make_Log_folder"], CONFIGURED], "m\n")),
            ("runlog.datetime_To_str = lambda: ('D', 'M')\nout = w(m)",
             wrote(calls=[["make_Log_folder"], CONFIGURED, ["logging.info", "M : m"]])),
            ("runlog.datetime_To_str = lambda: {0: 'D', 1: 'M'}\nout = w(m)",
             wrote(calls=[["make_Log_folder"], CONFIGURED, ["logging.info", "M : m"]])),
            # An item that empties its list while it is formatted, and with
            # it drops the last other reference to itself.
            ("class Emptying:\n    def __init__(self, text, into):\n"
             "        self.text, self.into = text, into\n"
             "    def __format__(self, spec):\n        self.into.clear()\n        gc.collect()\n"
             "        return self.text\n"
             "def stamps():\n    made = []\n"
             "    made += [Emptying('D', made), Emptying('M', made)]\n"
             "    return made\nrunlog.datetime_To_str = stamps\nout = w(m)",
             wrote(calls=[["make_Log_folder"], CONFIGURED, ["logging.info", "M : m"]])),
            # Stamps that format to a str subclass, or to wide characters.
            ("runlog.datetime_To_str = lambda: [StrSub('D'), StrSub('\u20ac')]\nout = w(m)",
             wrote(calls=[["make_Log_folder"], CONFIGURED,
                          ["logging.info", "\u20ac : m"]])),
            ("class Wide:\n    def __format__(self, spec):\n"
             "        return StrSub('\U0001f600')\n"
             "runlog.datetime_To_str = lambda: [Wide(), Wide()]\nout = w(m)",
             wrote(calls=[["make_Log_folder"], ["logging.basicConfig", {
                 "filename": "EXE/Log/Log_\U0001f600.log", "level": "level-INFO"}],
                 ["logging.info", "\U0001f600 : m"]])),
        ])

    def test_exe_dir_and_messages(self):
        rows = [
            ("runlog.datetime_To_str = stamps_stand_in()\nrunlog.exe_dir = AddingStr('X')\n"
             "out = [mk(), w(m)]",
             {"raised": None, "value": [None, None],
              "calls": [["os.isdir", "added:X" + FOLDER_SUFFIX]] + calls_with(
                  p2=["logging.basicConfig", {"filename": "added:X/Log/Log_D.log",
                                              "level": "level-INFO"}])}),
            ("runlog.exe_dir = b'EXE'\nout = w(m)",
             failed("TypeError", "can't concat str to bytes", "log_Info_write",
                    [["make_Log_folder"], ["datetime_To_str"]], "m\n")),
            ("runlog.exe_dir = 'EXE'\nout = w(StrSub('m'))", wrote()),
            # A message whose printing changes its class: the line is made
            # through the new class, as format() after print() would.
            ("class Before(str):\n    def __str__(self):\n        self.__class__ = After\n"
             "        return 'printed'\n"
             "class After(str):\n    def __format__(self, spec):\n        return 'after'\n"
             "out = w(Before('m'))",
             {"raised": None, "calls": calls_with(p4=["logging.info", "M : after"]),
              "printed": "printed\n"}),
            ("class Wide(str):\n    def __format__(self, spec):\n"
             "        return StrSub('\u20ac\U0001f600')\nout = w(Wide('m'))",
             {"raised": None, "calls": calls_with(p4=["logging.info", "M : \u20ac\U0001f600"]),
              "printed": "m\n"}),
        ]
        if HAS_LEGACY_STR:
            rows += [
                ("runlog.exe_dir = legacy_str('LEG')\nout = [mk(), w(legacy_str('m\u20ac'))]",
                 {"raised": None, "value": [None, None],
                  "calls": [["os.isdir", "LEG" + FOLDER_SUFFIX]] + calls_with(
                      p2=["logging.basicConfig", {"filename": "LEG/Log/Log_D.log",
                                                  "level": "level-INFO"}],
                      p4=["logging.info", "M : m\u20ac"])}),
                ("runlog.exe_dir = 'EXE'\n"
                 "runlog.datetime_To_str = lambda: [legacy_str('D'), legacy_str('M')]\n"
                 "out = w(m)", wrote(calls=[["make_Log_folder"], CONFIGURED,
                                             ["logging.info", "M : m"]])),
                ("out = vectorcall(w, (), [legacy_str('msg')], [m])",
                 {"raised": None, "seen": [["str", "m"], ["format", "m"]]}),
                ("out = vectorcall(w, (m,), [legacy_str('x\u20ac')], [m])",
                 failed("TypeError", "log_Info_write() got an unexpected keyword argument "
                        "'x\u20ac'", "log_Info_write")),
            ]
        self.check(rows, prelude=PRELUDE + f"HAS_LEGACY_STR = {HAS_LEGACY_STR}\n")

    def test_keyword_names_that_change(self):
        self.check([
            # The comparison of the first name changes the class of the
            # second, which then claims to be msg.
            ("class Second(str):\n    __hash__ = str.__hash__\n"
             "class Claims(str):\n    __hash__ = str.__hash__\n"
             "    def __eq__(self, other):\n        return True\n"
             "class First(str):\n    __hash__ = str.__hash__\n"
             "    def __eq__(self, other):\n        second.__class__ = Claims\n"
             "        return False\n"
             "second = Second('y')\nout = vectorcall(w, (), [First('z'), second], [1, m])",
             failed("TypeError", "log_Info_write() got an unexpected keyword argument 'z'",
                    "log_Info_write")),
            ("out = type(second).__name__", value("Claims")),
        ])

    def test_dict_subclasses(self):
        self.check([
            ("w.__dict__ = DictSub()\nw.x = 1\nout = [w.x, type(w.__dict__).__name__, w(m)]",
             value([1, "DictSub", None])),
            ("w.__annotations__ = DictSub()\nout = type(w.__annotations__).__name__",
             value("DictSub")),
            ("out = [type(w).__call__(w, **DictSub(msg=m)), w(**DictSub(msg=m))]",
             value([None, None])),
            ("out = [w.__dict__.__class__.__getitem__ is DictSub.__getitem__, w(m)]",
             value([True, None])),
        ])


RAISE = "from test_hostile import once, raise_, touch\n"
NAMED = "module '{}' has no attribute '{}'"


def missing_named(module, attr, calls=(), printed="m\n"):
    return failed("AttributeError", NAMED.format(module, attr), "log_Info_write", calls, printed)


IMMUTABLE = "cannot set '{}' attribute of immutable type 'runlog.function'"
CANNOT_CREATE = "cannot create 'runlog.function' instances"
NOT_SAFE = "object.__new__(runlog.function) is not safe, use runlog.function.__new__()"
WRITABLE_TYPE = sys.version_info < (3, 10)
# object's __new__ called on the type, directly or through T.__new__ or
# copyreg: on 3.9, whose heap types stay writable, it gets through to the
# type's allocator, which refuses in the words of T(); 3.10 to 3.13 call it
# not safe (the type's own constructor is not object's); from 3.14 on
# CPython refuses it as it refuses T(), since the type has no constructor.
BASE_NEW_REFUSED = NOT_SAFE if (3, 10) <= sys.version_info < (3, 14) else CANNOT_CREATE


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
            ("out = T.__new__(T)", raises("TypeError", BASE_NEW_REFUSED)),
            ("out = object.__new__(T)", raises("TypeError", BASE_NEW_REFUSED)),
            ("T.__new__ = object.__new__", changed_type("__new__")),
            ("out = T()", raises("TypeError", CANNOT_CREATE)),
            ("import copyreg\nout = copyreg.__newobj__(T)", raises("TypeError", BASE_NEW_REFUSED)),
            # Deleting __new__ lets the type inherit object's.
            ("del T.__new__", changed_type("__new__")),
            ("out = T()", raises("TypeError", CANNOT_CREATE)),
            ("class A:\n    __slots__ = ()\nT.__bases__ = (A,)", raises("TypeError")),
            # Nor can another object take the type, or a function another type.
            ("class B:\n    __slots__ = ()\nb = B()\nb.__class__ = T", raises("TypeError")),
            ("w.__class__ = B", raises("TypeError")),
            # Slots given Python code, then given back (3.9): the calls that
            # take the type's slots meet the new code, vectorcalls do not.
            ("orig_call, orig_get = T.__dict__['__call__'], T.__dict__['__get__']\n"
             "T.__call__ = lambda self, *a, **k: 'patched'", changed_type("__call__")),
            ("out = [w(m), w.__call__(m), T.__call__(w, m)]",
             value([None, "patched", "patched"] if WRITABLE_TYPE else [None, None, None])),
            ("T.__call__ = orig_call", changed_type("__call__")),
            ("out = [w(m), w.__call__(m), T.__call__(w, m)]", value([None, None, None])),
            ("class H:\n    w = w\nT.__get__ = lambda self, obj, cls=None: 'got'",
             changed_type("__get__")),
            ("out = [H().w == 'got', H.w == 'got']", value([WRITABLE_TYPE, WRITABLE_TYPE])),
            ("T.__get__ = orig_get", changed_type("__get__")),
            ("out = [H().w(), H.w is w, H.w(m)]", value([None, True, None])),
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
        for name in FUNCTION_NAMES:
            writer = name in WRITER_NAMES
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


# --- child side ---------------------------------------------------------------

def raise_(error):
    raise error


def touch(module):
    module.__dict__["touched"] = object()


def once(action):
    """An __eq__ that does `action` on its first call only, then compares
    unequal: the dict compares the key again when it retries the lookup."""
    done = []

    def on_eq(other):
        if not done:
            done.append(True)
            action()
        return False
    return on_eq


class _Moment:
    strftime = staticmethod(lambda fmt: fmt)


def child_random_combinations(exe_dir, seed, calls):
    import gc
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    from hostile import Boom, QuietStdout, collaborator_pools, quiet_logging
    sys.stdout = QuietStdout()
    functions = [runlog.datetime_To_str, runlog.make_Log_folder, runlog.log_Error_write,
                 runlog.log_Info_write, runlog.log_Warning_write]
    pools = collaborator_pools(quiet_logging(), _Moment, functions[1], functions[0], lambda: None,
                               lambda: ["DAY", "MINUTE"])
    rnd = random.Random(seed)
    used = [set() for _ in pools]
    odd = []
    outcomes = {}
    for i in range(calls):
        picks = [rnd.randrange(len(pool)) for pool in pools]
        for used_of, pick in zip(used, picks):
            used_of.add(pick)
        runlog.logging, runlog.os, runlog.datetime = (pools[k][picks[k]] for k in range(3))
        runlog.make_Log_folder, runlog.datetime_To_str = pools[3][picks[3]]
        function = rnd.choice(functions)
        args = ["m"] if function in functions[2:] and rnd.random() < 0.9 else []
        try:
            function(*args)
            kind = "returned"
        except (TypeError, AttributeError, Boom) as e:
            kind = type(e).__name__
        except BaseException as e:
            kind = type(e).__name__
            odd.append([picks, function.__name__, f"{kind}: {e}"])
        outcomes[kind] = outcomes.get(kind, 0) + 1
        if i % 1000 == 999:
            gc.collect()
    support.report({"odd": odd[:10], "outcomes": outcomes,
                    "unused": [len(p) - len(u) for p, u in zip(pools, used)]})


def child_import_and_calls(exe_dir):
    import datetime  # noqa: F401  (imported, as a host would have)
    import logging  # noqa: F401
    import types
    sys.argv = [os.path.join(exe_dir, "host")]
    from hostile import (Boom, colliding_name, half_made_module, module_subclass_with,
                         module_with, ordinary)

    def attempt():
        import runlog  # noqa: F401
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

    # Import fails with the exception of an odd builtins, sys or os.
    def refuse(module):
        raise Boom("refused")

    def print_refused(module, name):
        raise Boom("print refused")
    for name, stand_in in [
            ("builtins", half_made_module()),
            ("builtins", type("Builtins", (types.ModuleType,),
                              {"__getattr__": print_refused})("builtins")),
            ("sys", module_subclass_with("sys", properties={"argv": refuse})),
            ("os", module_with("os", path=types.SimpleNamespace(dirname=os.path.dirname)))]:
        if name == "os":
            colliding_name(stand_in.__dict__, "path", lambda other: refuse(None))
        saved = sys.modules[name]
        sys.modules[name] = stand_in
        try:
            results.append([name + " odd", ordinary(attempt), "runlog" in sys.modules])
        finally:
            sys.modules[name] = saved
    # Import succeeds; the calls meet the half-made modules.
    saved = {name: sys.modules[name] for name in ("logging", "datetime")}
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
                    os.path.isdir(exe_dir + "/Log")])
    runlog.logging, runlog.datetime = saved["logging"], saved["datetime"]
    results.append(["sound again", ordinary(lambda: runlog.log_Info_write("m"))])
    support.report(results)


def child_import_with_odd_argv_and_os():
    import datetime  # noqa: F401
    import logging  # noqa: F401
    import types
    from hostile import ListSub, StrSub, getattr_module
    sys.argv = ListSub(["ignored"])
    real_os = sys.modules["os"]

    def missing(name):
        if name != "path":
            raise AttributeError(name)
        return types.SimpleNamespace(dirname=lambda path: StrSub("dir of " + path))
    sys.modules["os"] = getattr_module("os", missing=missing)
    try:
        import runlog
    finally:
        sys.modules["os"] = real_os
    support.report([runlog.exe_path, runlog.exe_dir, type(runlog.exe_dir).__name__,
                    runlog.os is real_os])


# --- parent side --------------------------------------------------------------

class TestRandomCollaborators(support.ChildTestCase):
    """Random combinations of the stand-ins for logging, os (with os.path),
    datetime (with datetime.datetime) and of the real or quiet folder and
    stamps functions, on every version (the libFuzzer target draws from the
    same pools on one)."""

    def test_random_combinations(self):
        seed = int(os.environ.get("RUNLOG_FUZZ_SEED") or random.SystemRandom().randrange(2**32))
        with tempfile.TemporaryDirectory() as exe_dir:
            result = self.report_of("test_hostile", "child_random_combinations", exe_dir, seed,
                                    50_000, cwd=exe_dir)
        self.assertEqual(result["odd"], [], f"seed {seed} (RUNLOG_FUZZ_SEED repeats it)")
        self.assertEqual(result["unused"], [0, 0, 0, 0], f"seed {seed}")
        # Both ends were met: calls that ran through, and refusals of stand-ins.
        for kind in ("returned", "AttributeError", "Boom", "TypeError"):
            self.assertGreater(result["outcomes"].get(kind, 0), 0, (seed, result["outcomes"]))


class TestHalfMadeModulesInSysModules(support.ChildTestCase):

    def test_import_and_calls(self):
        with tempfile.TemporaryDirectory() as exe_dir:
            results = self.report_of("test_hostile", "child_import_and_calls", exe_dir,
                                     cwd=exe_dir)
        self.assertEqual(results, [
            ["sys", ["raised", "AttributeError", NO_ATTRIBUTE.format("argv")], False],
            ["os", ["raised", "AttributeError", NO_ATTRIBUTE.format("path")], False],
            ["builtins odd", ["raised", "NameError", "name 'print' is not defined"], False],
            ["builtins odd", ["raised", "Boom", "print refused"], False],
            ["sys odd", ["raised", "Boom", "refused"], False],
            ["os odd", ["raised", "Boom", "refused"], False],
            ["logging, datetime", ["returned", "imported"], True],
            ["datetime_To_str", ["raised", "AttributeError", NO_ATTRIBUTE.format("datetime")]],
            ["log_Info_write", ["raised", "AttributeError", NO_ATTRIBUTE.format("basicConfig")],
             True],
            ["sound again", ["returned", None]],
        ])

    def test_import_with_odd_argv_and_os(self):
        with tempfile.TemporaryDirectory() as exe_dir:
            found = self.report_of("test_hostile", "child_import_with_odd_argv_and_os",
                                   cwd=exe_dir)
        self.assertEqual(found, ["<item 0>", "dir of <item 0>", "StrSub", False])


if __name__ == "__main__":
    unittest.main()
