"""datetime_To_str and make_Log_folder: the run log's time and place.

Every case runs in a fresh interpreter whose runlog.exe_dir is a fresh folder
(stand_ins.RunLogChild); stand-ins for the clock and for os show what the two
functions look up and call, and in which order.
"""
import os
import types
import unittest

import support
from stand_ins import RunLogChild
from support import SAME

DAY = "%Y%m%d"
MINUTE = "%Y/%m/%d/%H:%M"


class DatetimeToStrTest(RunLogChild, support.ChildTestCase):

    def stamps_of(self, setup, call="runlog.datetime_To_str()"):
        reported, _ = self.child(setup + f"""
stamps = {call}
report(stamps=stamps, kind=type(stamps).__name__)
""")
        return reported

    def test_stamps_of_fixed_instants(self):
        cases = [
            # instant, day stamp, minute stamp
            ((2024, 1, 5, 7, 8, 9), "20240105", "2024/01/05/07:08"),
            ((2023, 12, 31, 23, 59, 59, 999000), "20231231", "2023/12/31/23:59"),
            ((2024, 2, 29, 0, 0, 0), "20240229", "2024/02/29/00:00"),
            ((2024, 9, 1, 1, 2, 3), "20240901", "2024/09/01/01:02"),
            ((2024, 3, 4, 15, 30, 0), "20240304", "2024/03/04/15:30"),
            ((2025, 11, 12, 23, 45, 59), "20251112", "2025/11/12/23:45"),
        ]
        for instant, day, minute in cases:
            with self.subTest(instant=instant):
                reported = self.stamps_of(f"runlog.datetime = Clock(datetime.datetime{instant})\n")
                self.assertEqual(reported["kind"], "list")
                self.assertEqual(reported["stamps"], [day, minute])

    def test_reads_the_clock_once_and_formats_day_first(self):
        reported, _ = self.child("""
journal = Journal()
runlog.datetime = Clock(datetime.datetime(2024, 1, 5, 7, 8, 9), journal=journal)
stamps = runlog.datetime_To_str()
report(stamps=stamps, journal=journal)
""")
        self.assertEqual(reported["journal"],
                         [["now", [], {}], ["strftime", DAY], ["strftime", MINUTE]])
        self.assertEqual(reported["stamps"], ["20240105", "2024/01/05/07:08"])

    def test_every_call_gives_a_new_list(self):
        reported, _ = self.child("""
runlog.datetime = Clock(datetime.datetime(2024, 1, 5, 7, 8, 9))
first = runlog.datetime_To_str()
second = runlog.datetime_To_str()
distinct = first is not second
first[0] = "changed"
first.append("more")
third = runlog.datetime_To_str()
report(distinct=distinct, second=second, third=third, third_is_first=third is first)
""")
        self.assertTrue(reported["distinct"])
        self.assertFalse(reported["third_is_first"])
        self.assertEqual(reported["second"], ["20240105", "2024/01/05/07:08"])
        self.assertEqual(reported["third"], ["20240105", "2024/01/05/07:08"])

    def test_strftime_results_go_into_the_list_unchanged(self):
        reported, _ = self.child("""
from test_stamps_folder import clock_giving
day, minute = 42, object()
runlog.datetime = clock_giving({"%Y%m%d": day, "%Y/%m/%d/%H:%M": minute})
stamps = runlog.datetime_To_str()
report(kind=type(stamps).__name__, size=len(stamps),
       day_kept=stamps[0] is day, minute_kept=stamps[1] is minute)
""")
        self.assertEqual(reported, {"kind": "list", "size": 2, "day_kept": True, "minute_kept": True})

    def test_real_clock(self):
        reported, _ = self.child(f"""
before = datetime.datetime.now()
stamps = runlog.datetime_To_str()
after = datetime.datetime.now()
report(stamps=stamps, kinds=[type(s).__name__ for s in stamps],
       allowed=[[t.strftime({DAY!r}), t.strftime({MINUTE!r})] for t in (before, after)])
""")
        self.assertEqual(reported["kinds"], ["str", "str"])
        self.assertIn(reported["stamps"], reported["allowed"])

    def test_failures(self):
        cases = [
            # name, set-up, exception type, text the message holds (or SAME:
            # the stand-in's own exception object, `error`, reaches the caller)
            ("datetime deleted", "del runlog.datetime",
             "NameError", "name 'datetime' is not defined"),
            ("no datetime class", "runlog.datetime = types.SimpleNamespace()",
             "AttributeError", "attribute 'datetime'"),
            ("no now", "runlog.datetime = types.SimpleNamespace(datetime=types.SimpleNamespace())",
             "AttributeError", "attribute 'now'"),
            ("no strftime",
             "runlog.datetime = types.SimpleNamespace(datetime=types.SimpleNamespace(now=object))",
             "AttributeError", "attribute 'strftime'"),
            ("now raises", """
error = OSError("clock gone")
def now():
    raise error
runlog.datetime = types.SimpleNamespace(datetime=types.SimpleNamespace(now=now))
""", "OSError", SAME),
            ("day strftime raises", """
error = ValueError("bad day")
runlog.datetime = clock_giving({"%Y%m%d": error, "%Y/%m/%d/%H:%M": "minute"})
""", "ValueError", SAME),
            ("minute strftime raises", """
error = ValueError("bad minute")
runlog.datetime = clock_giving({"%Y%m%d": "day", "%Y/%m/%d/%H:%M": error})
""", "ValueError", SAME),
        ]
        for name, setup, kind, text in cases:
            with self.subTest(name):
                reported, _ = self.child("from test_stamps_folder import clock_giving\n" + setup + """
result = outcome(runlog.datetime_To_str)
result["same_error"] = last_error() is not None and last_error() is globals().get("error")
report(result=result)
""")
                self.assertRaisedKind(reported["result"], kind, text, "runlog.datetime_To_str")


class MakeLogFolderTest(RunLogChild, support.ChildTestCase):

    def test_failure_table(self):
        untouched = ["cwd/", "exe/"]
        made = ["cwd/", "exe/", "exe/Log/"]
        exists = ("FileExistsError", "/exe/Log'")
        cases = [
            # name, set-up, what each of two calls gives (None, or the exception
            # type and a text its message holds; SAME: the stand-in's own
            # exception object `error` reaches the caller), ROOT afterwards
            ("folder exists", "os.mkdir(LOG_DIR)", [None, None], made),
            ("folder missing", "", [None, None], made),
            ("file named Log", "open(LOG_DIR, 'w').write('keep')", [exists, exists],
             ["cwd/", "exe/", "exe/Log"]),
            ("exe_dir missing", "runlog.exe_dir = EXE_DIR + '/missing'",
             [("FileNotFoundError", "/exe/missing/Log'")] * 2, untouched),
            ("exe_dir None", "runlog.exe_dir = None", [("TypeError", "NoneType")] * 2, untouched),
            ("exe_dir bytes", "runlog.exe_dir = EXE_DIR.encode()", [("TypeError", "str")] * 2,
             untouched),
            ("exe_dir deleted", "del runlog.exe_dir",
             [("NameError", "name 'exe_dir' is not defined")] * 2, untouched),
            ("os deleted", "del runlog.os",
             [("NameError", "name 'os' is not defined")] * 2, untouched),
            ("os without path", "runlog.os = Proxy(Journal(), 'os', os, path=MISSING)",
             [("AttributeError", "attribute 'path'")] * 2, untouched),
            ("os.path without isdir",
             "runlog.os = Proxy(Journal(), 'os', os, path=Proxy(Journal(), 'os.path', os.path, isdir=MISSING))",
             [("AttributeError", "attribute 'isdir'")] * 2, untouched),
            ("os without mkdir", "runlog.os = Proxy(Journal(), 'os', os, mkdir=MISSING)",
             [("AttributeError", "attribute 'mkdir'")] * 2, untouched),
            ("isdir raises", """
error = PermissionError("may not look")
def isdir(path):
    raise error
runlog.os = Proxy(Journal(), 'os', os, path=Proxy(Journal(), 'os.path', os.path, isdir=isdir))
""", [("PermissionError", SAME)] * 2, untouched),
            ("truth test raises", """
from test_stamps_folder import RaisingTruth
error = RuntimeError("no truth")
runlog.os = Proxy(Journal(), 'os', os, path=Proxy(Journal(), 'os.path', os.path, isdir=lambda p: RaisingTruth(error)))
""", [("RuntimeError", SAME)] * 2, untouched),
            # Python truth testing, not a test for True: [] is false, so the first
            # call creates the folder and the second, told again that it is
            # missing, meets it in mkdir.
            ("falsy answer that is no bool",
             "runlog.os = Proxy(Journal(), 'os', os, path=Proxy(Journal(), 'os.path', os.path, isdir=lambda p: []))",
             [None, exists], made),
            ("truthy answer that is no bool",
             "runlog.os = Proxy(Journal(), 'os', os, path=Proxy(Journal(), 'os.path', os.path, isdir=lambda p: 'yes'))",
             [None, None], untouched),
        ]
        for name, setup, expected_calls, expected_tree in cases:
            with self.subTest(name):
                reported, _ = self.child(setup + """
results = []
for _ in range(2):
    results.append(outcome(runlog.make_Log_folder))
    results[-1]["same_error"] = last_error() is not None and last_error() is globals().get("error")
report(results=results, tree=tree(ROOT),
       file_text=read(LOG_DIR) if os.path.isfile(LOG_DIR) else None)
""")
                for result, expected in zip(reported["results"], expected_calls):
                    if expected is None:
                        self.assertEqual(result, {"returned": None, "same_error": False})
                        continue
                    kind, text = expected
                    self.assertRaisedKind(result, kind, text, "runlog.make_Log_folder")
                self.assertEqual(reported["tree"], expected_tree)
                if name == "file named Log":
                    self.assertEqual(reported["file_text"], "keep")

    def test_relative_exe_dir_follows_the_current_directory(self):
        reported, _ = self.child("""
for top in ("a", "b"):
    os.makedirs(os.path.join(CWD, top, "rel"))
runlog.exe_dir = "rel"
os.chdir(os.path.join(CWD, "a"))
first = outcome(runlog.make_Log_folder)
os.chdir(os.path.join(CWD, "b"))
second = outcome(runlog.make_Log_folder)
report(first=first, second=second, tree=tree(ROOT))
""")
        self.assertEqual(reported["first"], {"returned": None})
        self.assertEqual(reported["second"], {"returned": None})
        self.assertEqual(reported["tree"], ["cwd/", "cwd/a/", "cwd/a/rel/", "cwd/a/rel/Log/",
                                            "cwd/b/", "cwd/b/rel/", "cwd/b/rel/Log/", "exe/"])

    def test_rebinding_exe_dir_moves_the_folder(self):
        reported, _ = self.child("""
first = outcome(runlog.make_Log_folder)
os.mkdir(os.path.join(ROOT, "other"))
runlog.exe_dir = os.path.join(ROOT, "other")
second = outcome(runlog.make_Log_folder)
report(first=first, second=second, tree=tree(ROOT))
""")
        self.assertEqual(reported["first"], {"returned": None})
        self.assertEqual(reported["second"], {"returned": None})
        self.assertEqual(reported["tree"], ["cwd/", "exe/", "exe/Log/", "other/", "other/Log/"])

    @unittest.skipIf(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "root may create folders in a read-only directory")
    def test_permission_denied(self):
        os.chmod(self.exe_dir, 0o555)
        self.addCleanup(os.chmod, self.exe_dir, 0o755)
        reported, _ = self.child("""
report(result=outcome(runlog.make_Log_folder), tree=tree(ROOT))
""")
        self.assertEqual(reported["result"].get("raised"), "PermissionError", reported["result"])
        self.assertIn("runlog.make_Log_folder", reported["result"]["entries"])
        self.assertEqual(reported["tree"], ["cwd/", "exe/"])

    def test_lookups_in_order(self):
        reported, _ = self.child("""
journals = []
for _ in range(2):
    journal = Journal()
    runlog.os = Proxy(journal, "os", os, path=Proxy(journal, "os.path", os.path))
    runlog.exe_dir = ExeDir(EXE_DIR, journal)
    result = outcome(runlog.make_Log_folder)
    journals.append(journal)
report(journals=journals, result=result, tree=tree(ROOT))
""")
        test_steps = [["get", "os.path"], ["get", "os.path.isdir"], ["exe_dir +", "/Log"],
                      ["call", "os.path.isdir", [self.log_dir], {}]]
        create_steps = [["get", "os.mkdir"], ["exe_dir +", "/Log"],
                        ["call", "os.mkdir", [self.log_dir], {}]]
        with self.subTest("folder missing: tested, then os and exe_dir read again to create it"):
            self.assertEqual(reported["journals"][0], test_steps + create_steps)
        with self.subTest("folder exists: only the test"):
            self.assertEqual(reported["journals"][1], test_steps)
        self.assertEqual(reported["result"], {"returned": None})
        self.assertEqual(reported["tree"], ["cwd/", "exe/", "exe/Log/"])

    def test_existing_folder_never_takes_mkdir(self):
        reported, _ = self.child("""
os.mkdir(LOG_DIR)
journal = Journal()
runlog.os = Proxy(journal, "os", os, mkdir=MISSING)
report(result=outcome(runlog.make_Log_folder), journal=journal)
""")
        self.assertEqual(reported["result"], {"returned": None})
        self.assertEqual(reported["journal"], [["get", "os.path"]])

    def test_os_and_exe_dir_read_again_within_the_call(self):
        # What the test step looked up is not reused for the creation: a host
        # that rebinds both while isdir runs gets the new ones for mkdir.
        reported, _ = self.child("""
os.mkdir(os.path.join(ROOT, "other"))
first, second = Journal(), Journal()
def isdir(path):
    runlog.os = Proxy(second, "second os", os)
    runlog.exe_dir = os.path.join(ROOT, "other")
    return False
runlog.os = Proxy(first, "first os", os, path=Proxy(first, "first os.path", os.path, isdir=isdir))
report(result=outcome(runlog.make_Log_folder), first=first, second=second, tree=tree(ROOT))
""")
        other = os.path.join(self.root, "other")
        self.assertEqual(reported["result"], {"returned": None})
        self.assertEqual(reported["first"],
                         [["get", "first os.path"], ["get", "first os.path.isdir"],
                          ["call", "first os.path.isdir", [self.log_dir], {}]])
        self.assertEqual(reported["second"],
                         [["get", "second os.mkdir"],
                          ["call", "second os.mkdir", [other + "/Log"], {}]])
        self.assertEqual(reported["tree"], ["cwd/", "exe/", "other/", "other/Log/"])

    def test_folder_made_between_test_and_creation(self):
        cases = [
            # what the other party makes, what make_Log_folder gives, ROOT afterwards
            ("a folder", "os.mkdir(path)", None, ["cwd/", "exe/", "exe/Log/"]),
            ("a file", "open(path, 'w').close()", "FileExistsError", ["cwd/", "exe/", "exe/Log"]),
        ]
        for name, make, kind, expected_tree in cases:
            with self.subTest(name):
                reported, _ = self.child(f"""
journal = Journal()
answers = []
def isdir(path):
    if not answers:
        {make}
        answers.append(False)
        return False
    return os.path.isdir(path)
runlog.os = Proxy(journal, "os", os, path=Proxy(journal, "os.path", os.path, isdir=isdir))
report(result=outcome(runlog.make_Log_folder), tree=tree(ROOT),
       calls=[event for event in journal if event[0] == "call"])
""")
                result = reported["result"]
                if kind is None:
                    self.assertEqual(result, {"returned": None})
                else:
                    self.assertEqual(result.get("raised"), kind, result)
                    self.assertIn("runlog.make_Log_folder", result["entries"])
                self.assertEqual(reported["tree"], expected_tree)
                # Tested, created, then tested once more on the same path.
                self.assertEqual(reported["calls"],
                                 [["call", "os.path.isdir", [self.log_dir], {}],
                                  ["call", "os.mkdir", [self.log_dir], {}],
                                  ["call", "os.path.isdir", [self.log_dir], {}]])


# --- child side ---------------------------------------------------------------

class _Instant:
    def __init__(self, results):
        self.results = results

    def strftime(self, fmt):
        result = self.results[fmt]
        if isinstance(result, BaseException):
            raise result
        return result


def clock_giving(results):
    """A stand-in datetime module whose now() gives an instant whose
    strftime(fmt) gives results[fmt] (or raises it, an exception)."""
    return types.SimpleNamespace(datetime=types.SimpleNamespace(now=lambda: _Instant(results)))


class RaisingTruth:
    """An answer of the folder test whose truth raises `error`."""

    def __init__(self, error):
        self.error = error

    def __bool__(self):
        raise self.error


if __name__ == "__main__":
    unittest.main()
