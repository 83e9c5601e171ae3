"""How the module functions find the module-level names they use: in the
module namespace at the moment of use, then in the builtins module, else
NameError; never from a stale memory of an earlier lookup.

Rows of each case run in order in one child, against the stand-ins of
callprobe.install(): `mk` and `dts` are the real make_Log_folder and
datetime_To_str, `w` the real log_Info_write.
"""
import unittest

import callprobe
from callprobe import FOLDER_SUFFIX, raises, writer_calls

PRELUDE = """\
import builtins, sys, types
import runlog
from callprobe import *
F = install(runlog)
mk = F["make_Log_folder"]
dts = F["datetime_To_str"]
w = runlog.log_Info_write
m = Message("m")
"""

STAMP_FORMATS = ["%Y%m%d", "%Y/%m/%d/%H:%M"]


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

    def check(self, cases, prelude=PRELUDE):
        outcomes = self.run_rows([row for row, _ in cases], prelude)
        for i, ((row, want), got) in enumerate(zip(cases, outcomes)):
            with self.subTest(step=i, row=row):
                self.assertOutcome(got, want)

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
            ("class AttributeErrorSub(AttributeError):\n    pass\n"
             "class Refused(Exception):\n    pass\n"
             "def builtins_getattr(exc=None, answer=None):\n"
             "    def __getattr__(name):\n"
             "        if name != 'exe_dir':\n            raise AttributeError(name)\n"
             "        record('builtins.__getattr__', name)\n"
             "        if exc:\n            raise exc('from builtins')\n"
             "        return answer\n"
             "    return __getattr__\n"
             "del runlog.exe_dir\nbuiltins.__getattr__ = builtins_getattr(Refused)\nout = mk()",
             {"raised": ["Refused", "from builtins"],
              "runlog_entries": ["runlog.make_Log_folder"],
              "calls": [["builtins.__getattr__", "exe_dir"]]}),
            ("builtins.__getattr__ = builtins_getattr(AttributeErrorSub)\nout = mk()",
             not_defined("exe_dir", "make_Log_folder", [["builtins.__getattr__", "exe_dir"]])),
            # A value from the builtins is asked for afresh on every use.
            ("builtins.__getattr__ = builtins_getattr(answer='GA')\nout = [mk(), mk()]",
             ran([["builtins.__getattr__", "exe_dir"], ["os.isdir", "GA" + FOLDER_SUFFIX]] * 2)),
            ("del builtins.__getattr__\nrunlog.exe_dir = 'EXE'\nout = mk()", ran(folder_test("EXE"))),
        ])

    def test_namespace_lookup_that_raises(self):
        # A key that collides with "exe_dir" in the namespace and whose
        # comparison raises makes the dictionary lookup itself raise.
        self.check([
            ("class CollidingKey:\n    mode = 'identity'\n"
             "    def __hash__(self):\n        return hash('exe_dir')\n"
             "    def __eq__(self, other):\n"
             "        if CollidingKey.mode == 'raise':\n"
             "            raise KeyCompareError('namespace lookup')\n"
             "        return CollidingKey.mode == 'equal' or self is other\n"
             "saved = runlog.exe_dir\ndel runlog.exe_dir\nkey = CollidingKey()\n"
             "runlog.__dict__[key] = 'E'\nCollidingKey.mode = 'raise'\n"
             "try:\n    runlog.__dict__.get('exe_dir')\n    raise AssertionError('no collision')\n"
             "except KeyCompareError:\n    pass\nout = mk()",
             {"raised": ["KeyCompareError", "namespace lookup"],
              "runlog_entries": ["runlog.make_Log_folder"], "calls": []}),
            ("out = w(m)",
             {"raised": ["KeyCompareError", "namespace lookup"],
              "runlog_entries": ["runlog.log_Info_write"], "calls": [["make_Log_folder"]],
              "printed": "m\n"}),
            # The key that compares equal is what a dictionary lookup finds.
            ("CollidingKey.mode = 'equal'\nout = mk()", ran(folder_test("E"))),
            ("CollidingKey.mode = 'identity'\ndel runlog.__dict__[key]\n"
             "runlog.exe_dir = saved\nout = [mk(), w(m)]",
             ran(folder_test("EXE") + writer_calls("log_Info_write", "m"), printed="m\n")),
        ])


if __name__ == "__main__":
    unittest.main()
