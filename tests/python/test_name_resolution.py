"""How the module functions find the names they use: the module-level names
in the module namespace at the moment of use, then in the builtins module,
else NameError, never from a stale memory of an earlier lookup, whatever way
the namespace changed; and the attributes of the modules they use (logging.info,
os.mkdir, ...), read afresh each time.

The rows of each NameResolutionTest case run in order in one child, against
the stand-ins of callprobe.install(): `mk` and `dts` are the real
make_Log_folder and datetime_To_str, `w` the real log_Info_write.
"""
import os
import sys
import tempfile
import types
import unittest

import callprobe
import support
from callprobe import STAMP_FORMATS, writer_calls
from support import FOLDER_SUFFIX

PRELUDE = callprobe.STAND_INS_PRELUDE


def folder_test(exe_dir, os="os"):
    return [[os + ".isdir", exe_dir + FOLDER_SUFFIX]]


def clock(tag):
    return [[tag + ".now"], [tag + ".strftime", STAMP_FORMATS[0]],
            [tag + ".strftime", STAMP_FORMATS[1]]]


def not_defined(name, function, calls=(), printed=""):
    return {"raised": ["NameError", f"name '{name}' is not defined"],
            "runlog_entries": ["runlog." + function], "last_entry": "runlog." + function,
            "calls": list(calls), "printed": printed}


def ran(calls, printed=""):
    return {"raised": None, "calls": calls, "printed": printed}


def wrote(**kw):
    return ran(writer_calls("log_Info_write", "m", **kw), printed="m\n")


class NameResolutionTest(callprobe.RowsTestCase):
    PRELUDE = PRELUDE

    def test_rebinding_changes_the_next_call(self):
        self.check([
            ("out = mk()", ran(folder_test("EXE"))),
            ("runlog.exe_dir = 'B'\nout = mk()", ran(folder_test("B"))),
            ("runlog.os = make_os('os2')\nout = mk()", ran(folder_test("B", os="os2"))),
            ("runlog.os = make_os('os3', isdir=lambda p: False)\nout = mk()",
             ran([["os3.isdir", "B" + FOLDER_SUFFIX], ["os3.mkdir", "B" + FOLDER_SUFFIX]])),
            ("out = dts()", ran(clock("datetime"))),
            ("runlog.datetime = make_datetime('dt2')\nout = dts()", ran(clock("dt2"))),
            ("out = w(m)", wrote(exe_dir="B")),
            ("runlog.exe_dir = 'C'\nout = w(m)", wrote(exe_dir="C")),
            ("runlog.logging = make_logging('lg2')\nout = w(m)", wrote(exe_dir="C", logging="lg2")),
            ("runlog.make_Log_folder = folder_stand_in('mk2')\nout = w(m)",
             wrote(exe_dir="C", logging="lg2", folder="mk2")),
            ("runlog.datetime_To_str = stamps_stand_in('D2', 'M2', 'dts2')\nout = w(m)",
             wrote(exe_dir="C", logging="lg2", folder="mk2", day="D2", minute="M2",
                   day_stamps="dts2")),
            # The writer calls whatever make_Log_folder is bound, the real one too.
            ("runlog.make_Log_folder = mk\nout = w(m)",
             ran([["os3.isdir", "C" + FOLDER_SUFFIX], ["os3.mkdir", "C" + FOLDER_SUFFIX]]
                 + writer_calls("log_Info_write", "m", exe_dir="C", logging="lg2", day="D2",
                                minute="M2", day_stamps="dts2")[1:], printed="m\n")),
        ])

    def test_deleted_name_falls_back_to_builtins(self):
        self.check([
            ("del runlog.datetime\nout = dts()", not_defined("datetime", "datetime_To_str")),
            ("out = dts()", not_defined("datetime", "datetime_To_str")),
            ("builtins.datetime = make_datetime('bdt')\nout = dts()", ran(clock("bdt"))),
            # A builtin serves only while the namespace lacks the name.
            ("runlog.datetime = make_datetime('ndt')\nout = dts()", ran(clock("ndt"))),
            ("del runlog.datetime\nout = dts()", ran(clock("bdt"))),
            ("builtins.datetime = make_datetime('bdt2')\nout = dts()", ran(clock("bdt2"))),
            ("del builtins.datetime\nout = dts()", not_defined("datetime", "datetime_To_str")),
            ("runlog.datetime = make_datetime()\ndel runlog.os\nout = mk()",
             not_defined("os", "make_Log_folder")),
            ("runlog.os = make_os()\ndel runlog.exe_dir\nout = mk()",
             not_defined("exe_dir", "make_Log_folder")),
            ("builtins.exe_dir = 'BX'\nout = mk()", ran(folder_test("BX"))),
            ("runlog.exe_dir = 'NS'\nout = mk()", ran(folder_test("NS"))),
            ("del builtins.exe_dir\nout = mk()", ran(folder_test("NS"))),
            # What a writer did before the statement that fails stays done.
            ("del runlog.make_Log_folder\nout = w(m)",
             not_defined("make_Log_folder", "log_Info_write", printed="m\n")),
            ("runlog.make_Log_folder = folder_stand_in()\ndel runlog.logging\nout = w(m)",
             not_defined("logging", "log_Info_write", [["make_Log_folder"]], "m\n")),
            ("runlog.logging = make_logging()\ndel runlog.exe_dir\nout = w(m)",
             not_defined("exe_dir", "log_Info_write", [["make_Log_folder"]], "m\n")),
            ("runlog.exe_dir = 'EXE'\ndel runlog.datetime_To_str\nout = w(m)",
             not_defined("datetime_To_str", "log_Info_write", [["make_Log_folder"]], "m\n")),
            ("runlog.datetime_To_str = stamps_stand_in()\nout = w(m)", wrote()),
        ])

    def test_print_is_the_one_taken_at_import(self):
        self.check([
            ("runlog.print = lambda *a, **k: record('runlog.print')\nout = w(m)", wrote()),
            ("saved = builtins.print\nbuiltins.print = lambda *a, **k: record('builtins.print')\n"
             "try:\n    out = w(m)\nfinally:\n    builtins.print = saved", wrote()),
        ])

    def test_rebinding_during_a_call_reaches_its_later_statements(self):
        self.check([
            ("def folder():\n    record('make_Log_folder')\n"
             "    runlog.datetime_To_str = stamps_stand_in('D2', 'M2', 'dts2')\n"
             "runlog.make_Log_folder = folder\nout = w(m)",
             wrote(day="D2", minute="M2", day_stamps="dts2")),
            ("def folder():\n    record('make_Log_folder')\n    runlog.exe_dir = 'NEW'\n"
             "runlog.make_Log_folder = folder\nout = w(m)",
             wrote(exe_dir="NEW", day="D2", minute="M2", day_stamps="dts2")),
            ("runlog.make_Log_folder = folder_stand_in()\nrunlog.exe_dir = 'EXE'\n"
             "def day():\n    record('day')\n"
             "    runlog.datetime_To_str = stamps_stand_in('D3', 'M3', 'minute')\n"
             "    return ['D', 'M']\n"
             "runlog.datetime_To_str = day\nout = w(m)",
             wrote(day_stamps="day", minute_stamps="minute", minute="M3")),
            ("runlog.datetime_To_str = stamps_stand_in()\nlg = make_logging()\n"
             "def configure(**kw):\n    record('logging.basicConfig', kw)\n"
             "    runlog.logging = make_logging('lg2')\n"
             "lg.basicConfig = configure\nrunlog.logging = lg\nout = w(m)",
             wrote(line_logging="lg2")),
            ("def folder():\n    record('make_Log_folder')\n    del runlog.logging\n"
             "runlog.make_Log_folder = folder\nout = w(m)",
             not_defined("logging", "log_Info_write", [["make_Log_folder"]], "m\n")),
            # make_Log_folder reads os and exe_dir again for the creation.
            ("def isdir(path):\n    runlog.exe_dir = 'NEW'\n    return False\n"
             "runlog.exe_dir = 'EXE'\nrunlog.os = make_os('os', isdir)\nout = mk()",
             ran([["os.isdir", "EXE" + FOLDER_SUFFIX], ["os.mkdir", "NEW" + FOLDER_SUFFIX]])),
            ("def isdir(path):\n    runlog.os = make_os('os2')\n    return False\n"
             "runlog.exe_dir = 'EXE'\nrunlog.os = make_os('os', isdir)\nout = mk()",
             ran([["os.isdir", "EXE" + FOLDER_SUFFIX], ["os2.mkdir", "EXE" + FOLDER_SUFFIX]])),
            ("def isdir(path):\n    del runlog.exe_dir\n    return False\n"
             "runlog.exe_dir = 'EXE'\nrunlog.os = make_os('os', isdir)\nout = mk()",
             not_defined("exe_dir", "make_Log_folder", [["os.isdir", "EXE" + FOLDER_SUFFIX]])),
        ])

    def test_remembered_lookups_follow_every_change(self):
        # exe_dir is rebound, deleted, re-added as the very same object,
        # shadowed by builtins or left alone while an unrelated key changes the
        # namespace; after each step make_Log_folder (which reads it for the
        # test and for the creation) and a writer (for the file path), each
        # called twice, see what a fresh lookup gives.
        pattern = ["set", "keep", "unrelated", "del", "bset", "bset", "readd", "unrelated",
                   "set", "del", "readd", "bset", "del", "bdel", "bset", "unrelated", "set",
                   "same", "del", "unrelated", "bdel", "readd", "bdel", "set"]
        namespace, builtin, deleted = "EXE", None, None
        cases = []
        for i, op in enumerate(pattern * 3):
            if op == "set":
                code, namespace = f"runlog.exe_dir = ''.join(['v', '{i}'])", f"v{i}"
            elif op == "same":
                code = "runlog.exe_dir = runlog.exe_dir"
            elif op == "del" and namespace is not None:
                code, deleted, namespace = "LAST = runlog.exe_dir\ndel runlog.exe_dir", namespace, None
            elif op == "readd" and namespace is None and deleted is not None:
                code, namespace = "runlog.exe_dir = LAST", deleted
            elif op == "bset":
                code, builtin = f"builtins.exe_dir = ''.join(['b', '{i}'])", f"b{i}"
            elif op == "bdel" and builtin is not None:
                code, builtin = "del builtins.exe_dir", None
            elif op == "keep":
                code = "pass"
            else:
                code = f"runlog.__dict__['unrelated_{i}'] = {i}"
            current = namespace if namespace is not None else builtin
            if current is None:
                seen = ["name 'exe_dir' is not defined"] * 2
            else:
                seen = [[current + FOLDER_SUFFIX] * 2, [current + "/Log/Log_D.log"]]
            cases.append((f"{code}\nout = [seen_exe_dir(), seen_exe_dir()]",
                          callprobe.value([seen, seen])))
        self.check(cases, PRELUDE + """\
runlog.os = make_os(isdir=lambda path: False)
def seen_exe_dir():
    got = []
    for call in (mk, lambda: w(m)):
        del CALLS[:]
        try:
            call()
        except NameError as e:
            got.append(str(e))
            continue
        got.append([c[1]["filename"] if c[0] == "logging.basicConfig" else c[1]
                    for c in CALLS if c[0] in ("os.isdir", "os.mkdir", "logging.basicConfig")])
    return got
""")

    def test_every_way_a_namespace_changes_under_a_hint(self):
        # From 3.12 on a lookup first reads the entry where the same place
        # found its name last (src/module/dict_hint.h). Each row changes the
        # module namespace, or the dict of the module that stands in for
        # logging, in one way that moves, clears or replaces that entry; the
        # next calls must see what a fresh lookup gives. `seen()` calls the
        # writer and make_Log_folder twice each and gives the folder, the file
        # path and the line's logger that they used (or the NameError).
        def saw(exe_dir, logger="lg1"):
            if exe_dir.startswith("name "):
                return [exe_dir] * 4
            return [exe_dir + "/Log/Log_D.log", logger + ".info"] * 2 + [exe_dir + FOLDER_SUFFIX] * 2

        rows = [
            ("the first calls", "lg1 = logging_module('lg1')\nrunlog.logging = lg1", saw("EXE")),
            ("the value replaced in place", "runlog.exe_dir = 'V1'", saw("V1")),
            ("deleted, then added again", "del runlog.exe_dir\nrunlog.exe_dir = 'R1'", saw("R1")),
            ("deleted: the builtins' value", "del runlog.exe_dir\nbuiltins.exe_dir = 'B1'", saw("B1")),
            ("added again over the builtins' value", "runlog.exe_dir = 'R2'", saw("R2")),
            ("deleted, nothing in the builtins", "del builtins.exe_dir\ndel runlog.exe_dir",
             saw("name 'exe_dir' is not defined")),
            ("added again", "runlog.exe_dir = 'R3'", saw("R3")),
            # A resize packs the entries: after a deletion before exe_dir its
            # entry moves, and its old index holds the name after it.
            ("an earlier entry deleted, then a resize", "del ns['exe_path']\n" + PAD, saw("R3")),
            ("a resize alone", PAD.replace("pad", "more"), saw("R3")),
            ("another exact str object for the key",
             "del runlog.exe_dir\nns[''.join(['exe_', 'dir'])] = 'J1'", saw("J1")),
            ("the interned key again", "del ns['exe_dir']\nrunlog.exe_dir = 'R4'", saw("R4")),
            ("a key that is no str", "ns[1] = 'one'\nrunlog.exe_dir = 'N1'", saw("N1")),
            ("that key deleted", "del ns[1]\nrunlog.exe_dir = 'N2'", saw("N2")),
            ("a str subclass key whose __eq__ is Python code",
             "del runlog.exe_dir\nkey = PyEqualStr('exe_dir', True)\nns[key] = 'S1'\nEQ_CALLS.clear()",
             saw("S1")),
            ("its __eq__ was asked", "out = len(EQ_CALLS) > 0", True),
            ("a str subclass key equal to nothing",
             "del ns[key]\nkey = PyEqualStr('exe_dir', False)\nns[key] = 'S2'",
             saw("name 'exe_dir' is not defined")),
            ("back to an exact str key", "del ns[key]\nrunlog.exe_dir = 'R5'", saw("R5")),
            ("clear(), then filled again",
             "saved = dict(ns)\nns.clear()\nsaved['exe_dir'] = 'C1'\nns.update(saved)", saw("C1")),
            ("clear() alone", "saved = dict(ns)\nns.clear()",
             ["name 'make_Log_folder' is not defined"] * 2 + ["name 'os' is not defined"] * 2),
            ("filled again", "ns.update(saved)", saw("C1")),
            # The module that logging names: another dict, whose entry at the
            # index of `info` in the first one holds another name.
            ("logging: another module, its entries in another order",
             "runlog.logging = logging_module('lg2', backwards=True)", saw("C1", "lg2")),
            ("logging: back to the first module", "runlog.logging = lg1", saw("C1")),
            ("logging: its info deleted, then added again",
             "info = vars(lg1).pop('info')\nlg1.info = info", saw("C1")),
            ("logging: a resize of its dict", PAD.replace("ns[", "vars(lg1)["), saw("C1")),
            # During the writer's call, after its first read of exe_dir has
            # been hinted: the stand-in of make_Log_folder deletes exe_dir,
            # resizes the namespace and adds exe_dir again, at the end.
            ("in the middle of a call: deleted, a resize, added again",
             "runlog.make_Log_folder = moving_folder('M1')", saw("M1")),
            ("in the middle of a call: the value replaced",
             "runlog.make_Log_folder = moving_folder('M2', move=False)", saw("M2")),
            ("the plain stand-in again", "runlog.make_Log_folder = folder_stand_in()", saw("M2")),
        ]
        cases = [(code + "\nout = seen()" if "out =" not in code else code, callprobe.value(want))
                 for _, code, want in rows]
        self.check(cases, PRELUDE + HINT_PRELUDE)

    def test_namespace_of_the_imported_module_whatever_sys_modules_holds(self):
        self.check([
            ("del sys.modules['runlog']\nrunlog.exe_dir = 'AFTER'\nout = mk()",
             ran(folder_test("AFTER"))),
            ("fake = types.ModuleType('runlog')\nfake.exe_dir = 'FAKE'\n"
             "fake.os = make_os('fake_os')\nsys.modules['runlog'] = fake\nout = mk()",
             ran(folder_test("AFTER"))),
            ("runlog.exe_dir = 'AGAIN'\nout = mk()", ran(folder_test("AGAIN"))),
            ("out = w(m)", wrote(exe_dir="AGAIN")),
        ])

    def test_builtins_attribute_access_that_raises(self):
        # A module-level __getattr__ of the builtins module is consulted for
        # names it lacks: only an AttributeError of it means "absent".
        self.check([
            ("del runlog.exe_dir\nbuiltins.__getattr__ = builtins_getattr(Boom)\nout = mk()",
             {"raised": ["Boom", "from builtins"],
              "runlog_entries": ["runlog.make_Log_folder"],
              "calls": [["builtins.__getattr__", "exe_dir"]]}),
            ("builtins.__getattr__ = builtins_getattr(AttributeErrorSub)\nout = mk()",
             not_defined("exe_dir", "make_Log_folder", [["builtins.__getattr__", "exe_dir"]])),
            # A value from the builtins is asked for afresh on every use.
            ("builtins.__getattr__ = builtins_getattr(answer='GA')\nout = [mk(), mk()]",
             ran([["builtins.__getattr__", "exe_dir"], ["os.isdir", "GA" + FOLDER_SUFFIX]] * 2)),
            ("del builtins.__getattr__\nrunlog.exe_dir = 'EXE'\nout = mk()", ran(folder_test("EXE"))),
        ], PRELUDE + "from test_name_resolution import AttributeErrorSub, builtins_getattr\n")

    def test_namespace_lookup_that_raises(self):
        # A key that collides with "exe_dir" in the namespace and whose
        # comparison raises makes the dictionary lookup itself raise.
        self.check([
            ("saved = runlog.exe_dir\ndel runlog.exe_dir\nkey = CollidingKey('exe_dir')\n"
             "runlog.__dict__[key] = 'E'\nkey.mode = 'raise'\n"
             "try:\n    runlog.__dict__.get('exe_dir')\n    raise AssertionError('no collision')\n"
             "except Boom:\n    pass\nout = mk()",
             {"raised": ["Boom", "namespace lookup"],
              "runlog_entries": ["runlog.make_Log_folder"], "calls": []}),
            ("out = w(m)",
             {"raised": ["Boom", "namespace lookup"],
              "runlog_entries": ["runlog.log_Info_write"], "calls": [["make_Log_folder"]],
              "printed": "m\n"}),
            # The key that compares equal is what a dictionary lookup finds.
            ("key.mode = 'equal'\nout = mk()", ran(folder_test("E"))),
            ("key.mode = 'identity'\ndel runlog.__dict__[key]\n"
             "runlog.exe_dir = saved\nout = [mk(), w(m)]",
             ran(folder_test("EXE") + writer_calls("log_Info_write", "m"), printed="m\n")),
        ], PRELUDE + "from hostile import CollidingKey\n")


# --- child side of the rows above ---------------------------------------------

# Enough new keys for a resize of a small dict.
PAD = "for i in range(200):\n    ns['pad%d' % i] = i"

HINT_PRELUDE = """\
ns = vars(runlog)
EQ_CALLS = []

class PyEqualStr(str):
    # A str subclass key: its table is no longer one of exact str keys.
    def __new__(cls, text, equal):
        self = super().__new__(cls, text)
        self.equal = equal
        return self

    def __eq__(self, other):
        EQ_CALLS.append(str.__str__(self))
        return self.equal if isinstance(other, str) else NotImplemented

    __hash__ = str.__hash__

def logging_module(tag, backwards=False):
    module = types.ModuleType("logging")
    items = list(vars(make_logging(tag)).items())
    vars(module).update(reversed(items) if backwards else items)
    return module

def moving_folder(new_dir, move=True):
    def folder():
        record("make_Log_folder")
        if move:
            del ns["exe_dir"]
            for i in range(300):
                ns["moved%d" % i] = i
        ns["exe_dir"] = new_dir
    return folder

def seen():
    got = []
    for call in (lambda: w(m), lambda: w(m), mk, mk):
        del CALLS[:]
        try:
            call()
        except NameError as e:
            got.append(str(e))
            continue
        for c in CALLS:
            if c[0] == "os.isdir":
                got.append(c[1])
            elif c[0].endswith(".basicConfig"):
                got.append(c[1]["filename"])
            elif c[0].endswith(".info"):
                got.append(c[0])
    return got
"""

class AttributeErrorSub(AttributeError):
    pass


def builtins_getattr(exc=None, answer=None):
    """A module-level __getattr__ for builtins that answers for exe_dir alone:
    raises `exc` ("from builtins"), or gives `answer`."""
    def __getattr__(name):
        if name != "exe_dir":
            raise AttributeError(name)
        callprobe.record("builtins.__getattr__", name)
        if exc:
            raise exc("from builtins")
        return answer
    return __getattr__


# --- module attributes ----------------------------------------------------------
#
# Attributes that the functions read from modules (logging.info, os.mkdir, ...)
# are read afresh: whatever a host changes in such a module, or puts in its
# place, is what the next read finds.

class AttributeProbe:
    """Child side: runlog imported, with stand-ins for the folder and the
    stamps, and recorders for what a stand-in logging is called with."""

    def __init__(self):
        import runlog
        self.runlog = runlog
        self.calls = []
        self.real_make_Log_folder = runlog.make_Log_folder
        runlog.make_Log_folder = lambda: None
        runlog.datetime_To_str = lambda: ["D", "M"]
        sys.stdout = None

    def recorder(self, tag):
        def record(*args, **kwargs):
            self.calls.append([tag, list(args), sorted(kwargs.items())])
        return record

    def fake_logging(self, name="logging"):
        module = types.ModuleType(name)
        module.basicConfig = self.recorder("basicConfig")
        module.info = self.recorder("info")
        module.error = self.recorder("error")
        module.INFO, module.ERROR = 20, 40
        return module

    def outcome(self, call):
        del self.calls[:]
        try:
            call()
        except Exception as exc:
            return {"raised": type(exc).__name__, "message": str(exc)}
        return list(self.calls)


def child_module_changed():
    p = AttributeProbe()
    runlog, results = p.runlog, {}
    logging = p.fake_logging()
    runlog.logging = logging
    results["first"] = p.outcome(lambda: runlog.log_Info_write("a"))
    logging.info = p.recorder("info 2")
    logging.INFO = 25
    results["rebound"] = p.outcome(lambda: runlog.log_Info_write("b"))
    del logging.info
    results["deleted"] = p.outcome(lambda: runlog.log_Info_write("c"))
    logging.__getattr__ = lambda name: p.recorder("getattr " + name)
    results["module getattr"] = p.outcome(lambda: runlog.log_Info_write("d"))
    logging.info = p.recorder("info 3")
    results["back"] = p.outcome(lambda: runlog.log_Info_write("e"))
    runlog.logging = p.fake_logging("other")
    runlog.logging.info = p.recorder("other info")
    results["other module"] = p.outcome(lambda: runlog.log_Info_write("f"))
    support.report(results)


def child_module_changed_within_a_call():
    p = AttributeProbe()
    runlog = p.runlog
    logging = p.fake_logging()
    runlog.logging = logging
    p.outcome(lambda: runlog.log_Error_write("warm"))

    def configure(**kwargs):
        p.calls.append(["basicConfig", [], sorted(kwargs.items())])
        logging.error = p.recorder("error set by basicConfig")
    logging.basicConfig = configure
    support.report({"within": p.outcome(lambda: runlog.log_Error_write("x"))})


def child_module_subclasses_and_other_objects():
    p = AttributeProbe()
    runlog, results = p.runlog, {}

    class Shadowing(types.ModuleType):
        @property
        def info(self):
            return p.recorder("property info")
    logging = Shadowing("logging")
    vars(logging).update(vars(p.fake_logging()))
    runlog.logging = logging
    results["subclass"] = p.outcome(lambda: runlog.log_Info_write("s"))
    runlog.logging = types.SimpleNamespace(basicConfig=p.recorder("ns basicConfig"),
                                           info=p.recorder("ns info"), INFO=20)
    results["namespace"] = p.outcome(lambda: runlog.log_Info_write("n"))
    support.report(results)


def child_os_path_rebound():
    p = AttributeProbe()
    runlog, results = p.runlog, {}
    base = tempfile.mkdtemp()
    runlog.exe_dir = base
    results["made"] = (p.outcome(p.real_make_Log_folder) == []
                       and os.path.isdir(base + "/Log"))
    seen = []
    real_isdir = os.path.isdir
    os.path.isdir = lambda path: seen.append(path) or real_isdir(path)
    try:
        p.outcome(p.real_make_Log_folder)
    finally:
        os.path.isdir = real_isdir
    results["seen"] = seen == [base + "/Log"]
    support.report(results)


class ModuleAttributeTest(support.ChildTestCase):

    def results(self, child):
        return self.report_of("test_name_resolution", child)

    def test_changes_to_the_module_are_seen_at_the_next_read(self):
        found = self.results("child_module_changed")
        self.assertEqual([c[0] for c in found["first"]], ["basicConfig", "info"])
        self.assertEqual(found["first"][1], ["info", ["M : a"], []])
        self.assertEqual(dict(found["first"][0][2])["level"], 20)
        self.assertEqual(found["rebound"][1], ["info 2", ["M : b"], []])
        self.assertEqual(dict(found["rebound"][0][2])["level"], 25)
        self.assertEqual(found["deleted"],
                         {"raised": "AttributeError",
                          "message": "module 'logging' has no attribute 'info'"})
        self.assertEqual(found["module getattr"][1], ["getattr info", ["M : d"], []])
        self.assertEqual(found["back"][1], ["info 3", ["M : e"], []])
        self.assertEqual(found["other module"][1], ["other info", ["M : f"], []])

    def test_a_change_within_a_call_is_seen_by_its_later_reads(self):
        found = self.results("child_module_changed_within_a_call")
        self.assertEqual(found["within"][1], ["error set by basicConfig", ["M : x"], []])

    def test_module_subclasses_and_other_objects_take_ordinary_access(self):
        found = self.results("child_module_subclasses_and_other_objects")
        self.assertEqual(found["subclass"][1], ["property info", ["M : s"], []])
        self.assertEqual([c[0] for c in found["namespace"]], ["ns basicConfig", "ns info"])

    def test_folder_functions_follow_a_rebound_os_path(self):
        found = self.results("child_os_path_rebound")
        self.assertEqual(found, {"made": True, "seen": True})


# --- remembered lookups and the dictionary version tag --------------------------
#
# Remembered lookups rest on the module namespace's dictionary version tag,
# which 3.12 deprecated and shares with dictionary watchers. Whatever way the
# namespace changes, the next call must see the new value: here exe_dir is
# rebound to another folder after both of make_Log_folder's lookups of it (the
# folder test and the mkdir) were remembered, and the folder must then appear
# in the new place.

WATCH = "import _testcapi; _testcapi.watch_dict(_testcapi.add_dict_watcher(0), d)\n"

# (case, code before the lookups are remembered, code that rebinds exe_dir to
# SECOND, the first version that has what the case needs). `d` is the module
# namespace, `m` the module.
REBINDINGS = [
    ("module attribute", "", "m.exe_dir = SECOND", None),
    ("item store", "", "d['exe_dir'] = SECOND", None),
    ("two stores, the first dropping the old value", "",
     "d['exe_dir'] = None\nd['exe_dir'] = SECOND", None),
    ("update", "", "d.update(exe_dir=SECOND)", None),
    ("in-place union", "", "d |= {'exe_dir': SECOND}", None),
    ("dict.__init__ again", "", "dict.__init__(d, exe_dir=SECOND)", None),
    ("pop, then setdefault", "", "d.pop('exe_dir')\nd.setdefault('exe_dir', SECOND)", None),
    ("clear, then refill", "",
     "saved = dict(d)\nd.clear()\nsaved['exe_dir'] = SECOND\nd.update(saved)", None),
    ("STORE_GLOBAL in a function of the namespace", "",
     "exec('def rebind():\\n    global exe_dir\\n    exe_dir = ' + repr(SECOND) + '\\nrebind()', d)",
     None),
    ("STORE_NAME in code run in the namespace", "", "exec('exe_dir = ' + repr(SECOND), d)", None),
    ("deleted: the builtins' value", "", "del m.exe_dir\nbuiltins.exe_dir = SECOND", None),
    ("absent, then bound in the namespace", "del m.exe_dir\nbuiltins.exe_dir = FIRST",
     "d['exe_dir'] = SECOND", None),
    ("absent: the builtins change", "del m.exe_dir\nbuiltins.exe_dir = FIRST",
     "builtins.exe_dir = SECOND", None),
    ("namespace watched before the lookups", WATCH, "d['exe_dir'] = SECOND", (3, 12)),
    ("namespace watched after the lookups", "", WATCH + "d['exe_dir'] = SECOND", (3, 12)),
]


def child_remember_then_rebind(first, second, setup, rebind):
    import builtins
    sys.argv[0] = os.path.join(first, "host")
    import runlog
    scope = {"builtins": builtins, "m": runlog, "d": vars(runlog),
             "FIRST": first, "SECOND": second}
    exec(setup, scope)
    # Two calls: the first makes FIRST/Log, the second finds it there.
    runlog.make_Log_folder()
    runlog.make_Log_folder()
    made_first = os.path.isdir(os.path.join(first, "Log"))
    exec(rebind, scope)
    runlog.make_Log_folder()
    support.report([made_first, os.path.isdir(os.path.join(second, "Log"))])


class RememberedLookupTest(support.ChildTestCase):
    def setUp(self):
        if not support.MODULE_DIR:
            self.skipTest("RUNLOG_MODULE_DIR is not set")

    def test_a_rebound_name_is_seen_at_once(self):
        for case, setup, rebind, since in REBINDINGS:
            with self.subTest(case=case):
                if since and sys.version_info < since:
                    self.skipTest("needs CPython %d.%d" % since)
                first, second = self.two_folders("runlog-tags-")
                found = self.report_of("test_name_resolution", "child_remember_then_rebind",
                                       first, second, setup, rebind)
                self.assertEqual(found, [True, True])


# --- a key whose comparison is Python code ------------------------------------

class CountingKey(str):
    """A str subclass with the text (so the hash) of a name, whose __eq__
    counts its calls and answers as `answers` says: never equal, or equal on
    odd calls only."""

    def __new__(cls, text, answers="never"):
        key = super().__new__(cls, text)
        key.answers, key.calls = answers, 0
        return key

    __hash__ = str.__hash__

    def __eq__(self, other):
        self.calls += 1
        return self.answers == "odd" and self.calls % 2 == 1


def child_one_lookup_per_read():
    """Reads of a missing module attribute (logging.basicConfig, os.path):
    how often the colliding key's __eq__ ran for one read by Python code and
    for one call of the module; a lookup may meet a key more than once, as
    its probes go."""
    import types
    import runlog
    found = {}
    for name, attribute, call in (("logging", "basicConfig", lambda: runlog.log_Info_write("m")),
                                  ("os", "path", runlog.make_Log_folder)):
        stand_in = types.ModuleType("stand_in")
        key = CountingKey(attribute)
        stand_in.__dict__[key] = "never found"
        setattr(runlog, name, stand_in)
        counts = []
        for read in (lambda: getattr(stand_in, attribute), call):
            key.calls = 0
            try:
                read()
            except AttributeError as error:
                counts.append([str(error), key.calls])
        found[name] = counts
    support.report(found)


def child_alternating_namespace_key():
    """datetime_To_str eight times, with `datetime` bound in the namespace
    only under a key that is equal on odd calls; then eight calls of a Python
    function that reads `datetime` from the same namespace."""
    import runlog
    namespace = vars(runlog)
    exec("def in_python():\n    return datetime.datetime.now()", namespace)
    in_python = namespace.pop("in_python")
    module = runlog.datetime
    del runlog.datetime
    key = CountingKey("datetime", answers="odd")
    namespace[key] = module
    found = []
    for call in (runlog.datetime_To_str, in_python):
        key.calls = 0
        outcomes = []
        for _ in range(8):
            try:
                call()
                outcomes.append("found")
            except NameError as error:
                outcomes.append(str(error))
        found.append([outcomes, key.calls])
    support.report(found)


class KeyComparisonTest(support.ChildTestCase):
    """A namespace or module key whose __eq__ is Python code runs as often as
    in the same body written in Python: one lookup per read, remembered or
    not."""

    def setUp(self):
        if not support.MODULE_DIR:
            self.skipTest("RUNLOG_MODULE_DIR is not set")

    def test_a_missing_attribute_is_looked_up_once(self):
        found = self.report_of("test_name_resolution", "child_one_lookup_per_read")
        for name, attribute in (("logging", "basicConfig"), ("os", "path")):
            in_python, in_module = found[name]
            self.assertEqual(in_module, in_python)
            self.assertEqual(in_module[0], f"module 'stand_in' has no attribute '{attribute}'")
            self.assertGreater(in_module[1], 0)

    def test_each_resolution_compares_the_key_again(self):
        (in_module, module_calls), (in_python, python_calls) = self.report_of(
            "test_name_resolution", "child_alternating_namespace_key")
        self.assertEqual((in_module, module_calls), (in_python, python_calls))
        # Each lookup compares at least once; as the probes go, a lookup may
        # meet the key twice, and then find it every time.
        self.assertGreaterEqual(python_calls, 8)


if __name__ == "__main__":
    unittest.main()
