"""The level writers from end to end: echo, folder, configuration, line.

Every case runs in a fresh interpreter (the root logger's configuration is per
process) whose runlog.exe_dir is a fresh folder; the clock is a stand-in
(runlog.datetime rebound), so the file names and stamps are known.
"""
import os
import unittest

import support
from stand_ins import RunLogChild
from support import LEVELS, SAME, WRITERS

AT_0708 = "runlog.datetime = Clock(datetime.datetime(2024, 1, 5, 7, 8, 9))\n"


class EndToEndTest(RunLogChild, support.ChildTestCase):

    def test_started_then_disk_full(self):
        reported, out = self.child(AT_0708 + """
first = outcome(runlog.log_Info_write, "started")
after_first = read(LOG_DIR + "/Log_20240105.log")
runlog.datetime = Clock(datetime.datetime(2024, 1, 5, 7, 9, 30))
second = outcome(runlog.log_Error_write, "disk full")
after_second = read(LOG_DIR + "/Log_20240105.log")
report(first=first, second=second, after_first=after_first, after_second=after_second,
       tree=tree(ROOT))
""")
        self.assertEqual(out, "started\ndisk full\n")
        self.assertEqual(reported["first"], {"returned": None})
        self.assertEqual(reported["second"], {"returned": None})
        # Read while the handler still holds the file open: each line is flushed.
        self.assertEqual(reported["after_first"], "INFO:root:2024/01/05/07:08 : started\n")
        self.assertEqual(reported["after_second"],
                         "INFO:root:2024/01/05/07:08 : started\n"
                         "ERROR:root:2024/01/05/07:09 : disk full\n")
        self.assertEqual(reported["tree"],
                         ["cwd/", "exe/", "exe/Log/", "exe/Log/Log_20240105.log"])

    def test_configuring_call_sets_the_level(self):
        for first, level, _, _ in WRITERS:
            with self.subTest(configuring=first):
                reported, out = self.child(AT_0708 + f"""
runlog.{first}("first")
for name in ("log_Error_write", "log_Warning_write", "log_Info_write"):
    getattr(runlog, name)(name)
report(text=read(LOG_DIR + "/Log_20240105.log"), level=logging.getLogger().level)
""")
                self.assertEqual(out, "first\nlog_Error_write\nlog_Warning_write\nlog_Info_write\n")
                expected = [f"{level}:root:2024/01/05/07:08 : first\n"]
                for name, later_level in (("log_Error_write", "ERROR"),
                                          ("log_Warning_write", "WARNING"),
                                          ("log_Info_write", "INFO")):
                    # Written only at or above the configuring call's level.
                    if LEVELS[later_level] >= LEVELS[level]:
                        expected.append(f"{later_level}:root:2024/01/05/07:08 : {name}\n")
                self.assertEqual(reported["text"], "".join(expected))
                self.assertEqual(reported["level"], LEVELS[level])

    def test_the_first_file_is_kept(self):
        cases = [
            # name, clock readings and calls, the one file's text
            ("the configuring call's two readings straddle midnight", """
runlog.datetime = Clock(datetime.datetime(2024, 1, 5, 23, 59, 59), datetime.datetime(2024, 1, 6, 0, 0))
runlog.log_Info_write("at midnight")
""", "INFO:root:2024/01/06/00:00 : at midnight\n"),
            ("a later day", AT_0708 + """
runlog.log_Info_write("fifth")
runlog.datetime = Clock(datetime.datetime(2024, 1, 6, 8, 0, 0))
runlog.log_Warning_write("sixth")
""", "INFO:root:2024/01/05/07:08 : fifth\nWARNING:root:2024/01/06/08:00 : sixth\n"),
        ]
        for name, calls, text in cases:
            with self.subTest(name):
                reported, _ = self.child(calls + """
report(tree=tree(ROOT), text=read(LOG_DIR + "/Log_20240105.log"))
""")
                self.assertEqual(reported["tree"],
                                 ["cwd/", "exe/", "exe/Log/", "exe/Log/Log_20240105.log"])
                self.assertEqual(reported["text"], text)

    def test_a_second_process_appends(self):
        first_process = AT_0708 + """
runlog.log_Info_write("one a")
runlog.log_Error_write("one b")
"""
        second_process = """
runlog.datetime = Clock(datetime.datetime(2024, 1, 5, 9, 10, 0))
runlog.log_Warning_write("two a")
"""
        self.child(first_process)
        self.child(second_process, same_tree=True)
        with open(self.log_file(), encoding="utf-8") as f:
            self.assertEqual(f.read(),
                             "INFO:root:2024/01/05/07:08 : one a\n"
                             "ERROR:root:2024/01/05/07:08 : one b\n"
                             "WARNING:root:2024/01/05/09:10 : two a\n")
        self.assertEqual(os.listdir(self.log_dir), ["Log_20240105.log"])

    def test_message_text(self):
        classes = "from test_writers import PlainText, Shaped, Tagged\n"
        cases = [
            # msg, its echo, its text in the line
            ("42", "42", "42"),
            ("None", "None", "None"),
            ("'%s %d {0} {} : %%'", "%s %d {0} {} : %%", "%s %d {0} {} : %%"),
            ("'100% {name}: done %(x)s'", "100% {name}: done %(x)s", "100% {name}: done %(x)s"),
            # The echo is str(); the line text is format(msg, ''), also for a str subclass.
            ("Tagged('raw')", "echo form", "file form[]"),
            ("Shaped()", "echo form", "file form[]"),
            ("PlainText()", "plain", "plain"),
        ]
        for msg, echo, text in cases:
            with self.subTest(msg=msg):
                reported, out = self.child(AT_0708 + classes + f"""
result = outcome(runlog.log_Warning_write, {msg})
report(result=result, text=read(LOG_DIR + "/Log_20240105.log"))
""")
                self.assertEqual(reported["result"], {"returned": None})
                self.assertEqual(out, echo + "\n")
                self.assertEqual(reported["text"], f"WARNING:root:2024/01/05/07:08 : {text}\n")

    def test_no_stdout(self):
        reported, out = self.child(AT_0708 + """
sys.stdout = None
result = outcome(runlog.log_Info_write, "no console")
sys.stdout = sys.__stdout__
report(result=result, text=read(LOG_DIR + "/Log_20240105.log"))
""")
        self.assertEqual(out, "")
        self.assertEqual(reported["result"], {"returned": None})
        self.assertEqual(reported["text"], "INFO:root:2024/01/05/07:08 : no console\n")

    def test_host_configured_the_root_logger(self):
        reported, out = self.child(AT_0708 + """
host = io.StringIO()
logging.basicConfig(stream=host, format="host|%(levelname)s|%(message)s")
results = [outcome(runlog.log_Info_write, "dropped"),
           outcome(runlog.log_Warning_write, "kept"),
           outcome(runlog.log_Error_write, "also kept")]
root = logging.getLogger()
report(results=results, host=host.getvalue(), tree=tree(ROOT),
       handlers=len(root.handlers), level=root.level)
""")
        self.assertEqual(out, "dropped\nkept\nalso kept\n")
        self.assertEqual(reported["results"], [{"returned": None}] * 3)
        self.assertEqual(reported["host"], "host|WARNING|2024/01/05/07:08 : kept\n"
                                           "host|ERROR|2024/01/05/07:08 : also kept\n")
        self.assertEqual(reported["tree"], ["cwd/", "exe/", "exe/Log/"])
        self.assertEqual(reported["handlers"], 1)
        self.assertEqual(reported["level"], 30)

    def test_log_file_path_taken_by_a_directory(self):
        reported, out = self.child(AT_0708 + """
os.makedirs(LOG_DIR + "/Log_20240105.log")
root = logging.getLogger()
states = []
for writer, msg in (("log_Info_write", "first"), ("log_Warning_write", "second")):
    states.append([outcome(getattr(runlog, writer), msg), len(root.handlers), root.level])
os.rmdir(LOG_DIR + "/Log_20240105.log")
states.append([outcome(runlog.log_Error_write, "third"), len(root.handlers), root.level])
report(states=states, text=read(LOG_DIR + "/Log_20240105.log"))
""")
        self.assertEqual(out, "first\nsecond\nthird\n")
        for (result, handlers, level), writer in zip(reported["states"],
                                                     ("log_Info_write", "log_Warning_write")):
            with self.subTest(writer):
                self.assertIn(result.get("raised"), ("IsADirectoryError", "PermissionError"), result)
                self.assertIn("Log_20240105.log", result["message"])
                self.assertEqual(result["entries"].count(f"runlog.{writer}"), 1, result["entries"])
                # Unconfigured and at its former level, so the next call tries again.
                self.assertEqual((handlers, level), (0, 30))
        self.assertEqual(reported["states"][2], [{"returned": None}, 1, 40])
        self.assertEqual(reported["text"], "ERROR:root:2024/01/05/07:08 : third\n")

    def test_datetime_To_str_rebound(self):
        reported, out = self.child("""
runlog.datetime_To_str = lambda: ["A", "B"]
result = outcome(runlog.log_Info_write, "msg")
report(result=result, tree=tree(ROOT), text=read(LOG_DIR + "/Log_A.log"))
""")
        self.assertEqual(out, "msg\n")
        self.assertEqual(reported["result"], {"returned": None})
        self.assertEqual(reported["tree"], ["cwd/", "exe/", "exe/Log/", "exe/Log/Log_A.log"])
        self.assertEqual(reported["text"], "INFO:root:B : msg\n")


# Stand-ins for logging, make_Log_folder, datetime_To_str, exe_dir, msg and
# sys.stdout that note every lookup and call in one journal.
NOTED_STEPS = """
from test_writers import NotedStdout, noted_message, note_steps
journal = Journal()
note_steps(runlog, journal, EXE_DIR)
"""


class StepsTest(RunLogChild, support.ChildTestCase):

    def test_lookups_and_calls_in_order(self):
        for writer, level, _, function in WRITERS:
            with self.subTest(writer):
                reported, _ = self.child(NOTED_STEPS + f"""
import builtins
def rebound_print(*args, **kwargs):
    journal.note("a print rebound after the import")
builtins.print = runlog.print = rebound_print
sys.stdout = NotedStdout(journal)
result = outcome(runlog.{writer}, noted_message(journal))
sys.stdout = sys.__stdout__
report(result=result, journal=journal)
""")
                file_path = self.log_file()
                self.assertEqual(reported["result"], {"returned": None})
                self.assertEqual(reported["journal"], [
                    ["msg.__str__"], ["stdout.write", "hello"], ["stdout.write", "\n"],
                    ["call", "make_Log_folder", [], {}],
                    ["get", "logging.basicConfig"],
                    ["call", "datetime_To_str", [], {}], ["stamps[]", 0], ["day.__format__", ""],
                    ["exe_dir +", "/Log/Log_20240105.log"],
                    ["get", f"logging.{level}"],
                    ["call", "logging.basicConfig", [],
                     {"filename": file_path, "level": f"<level {level}>"}],
                    ["get", f"logging.{function}"],
                    ["call", "datetime_To_str", [], {}], ["stamps[]", 1],
                    ["minute.__format__", ""],
                    ["msg.__format__", ""],
                    ["call", f"logging.{function}", ["2024/01/05/07:08 : hello"], {}],
                ])

    def test_names_read_again_within_the_call(self):
        # Each name is resolved where it is used, so a host that rebinds one
        # while the writer runs changes the rest of that call.
        quiet = "def quiet(*args, **kwargs):\n    pass\n"
        cases = [
            ("exe_dir, while make_Log_folder runs", quiet + """
def make_Log_folder():
    runlog.exe_dir = ROOT + "/other"
runlog.make_Log_folder = make_Log_folder
runlog.datetime_To_str = lambda: ["D", "M"]
runlog.logging = Proxy(first, "first", logging, basicConfig=quiet, info=quiet)
""", lambda root: (
                [["get", "first.basicConfig"], ["get", "first.INFO"],
                 ["call", "first.basicConfig", [], {"filename": root + "/other/Log/Log_D.log", "level": 20}],
                 ["get", "first.info"], ["call", "first.info", ["M : x"], {}]],
                [])),
            ("logging, while the day stamp is read", quiet + """
runlog.make_Log_folder = quiet
readings = []
def datetime_To_str():
    readings.append(None)
    if len(readings) == 1:
        runlog.logging = Proxy(second, "second", logging, INFO="second INFO", info=quiet)
    return ["D", "M"]
runlog.datetime_To_str = datetime_To_str
runlog.logging = Proxy(first, "first", logging, basicConfig=quiet, INFO="first INFO")
""", lambda root: (
                [["get", "first.basicConfig"],
                 ["call", "first.basicConfig", [],
                  {"filename": root + "/exe/Log/Log_D.log", "level": "second INFO"}]],
                [["get", "second.INFO"], ["get", "second.info"],
                 ["call", "second.info", ["M : x"], {}]])),
            ("logging, while basicConfig runs", quiet + """
runlog.make_Log_folder = quiet
runlog.datetime_To_str = lambda: ["D", "M"]
def basicConfig(**kwargs):
    runlog.logging = Proxy(second, "second", logging, info=quiet)
runlog.logging = Proxy(first, "first", logging, basicConfig=basicConfig, INFO="first INFO")
""", lambda root: (
                [["get", "first.basicConfig"], ["get", "first.INFO"],
                 ["call", "first.basicConfig", [],
                  {"filename": root + "/exe/Log/Log_D.log", "level": "first INFO"}]],
                [["get", "second.info"], ["call", "second.info", ["M : x"], {}]])),
            ("datetime_To_str, while the day stamp is read", quiet + """
runlog.make_Log_folder = quiet
def later():
    return ["D2", "M2"]
def datetime_To_str():
    runlog.datetime_To_str = later
    return ["D1", "M1"]
runlog.datetime_To_str = datetime_To_str
runlog.logging = Proxy(first, "first", logging, basicConfig=quiet, INFO="INFO", info=quiet)
""", lambda root: (
                [["get", "first.basicConfig"], ["get", "first.INFO"],
                 ["call", "first.basicConfig", [],
                  {"filename": root + "/exe/Log/Log_D1.log", "level": "INFO"}],
                 ["get", "first.info"], ["call", "first.info", ["M2 : x"], {}]],
                [])),
        ]
        for name, setup, expected in cases:
            with self.subTest(name):
                reported, out = self.child("first, second = Journal(), Journal()\n" + setup + """
result = outcome(runlog.log_Info_write, "x")
report(result=result, first=first, second=second)
""")
                self.assertEqual(reported["result"], {"returned": None})
                first, second = expected(self.root)
                self.assertEqual(reported["first"], first)
                self.assertEqual(reported["second"], second)

    def test_str_of_msg_raising_stops_at_the_echo(self):
        reported, out = self.child("""
from hostile import OddMessage
journal = Journal()
runlog.logging = Proxy(journal, "logging", logging)
def make_Log_folder():
    journal.note("make_Log_folder")
runlog.make_Log_folder = make_Log_folder
error = ValueError("no text")
result = outcome(runlog.log_Info_write, OddMessage(
    error, "text", on_format=lambda spec: journal.note("msg.__format__", spec)))
report(result=result, same=last_error() is error, journal=journal, tree=tree(ROOT),
       handlers=len(logging.getLogger().handlers))
""")
        self.assertEqual(out, "")
        self.assertEqual(reported["result"]["raised"], "ValueError")
        self.assertIn("runlog.log_Info_write", reported["result"]["entries"])
        self.assertTrue(reported["same"])
        self.assertEqual(reported["journal"], [])
        self.assertEqual(reported["tree"], ["cwd/", "exe/"])
        self.assertEqual(reported["handlers"], 0)

    def test_exe_dir_that_is_no_str(self):
        reported, out = self.child(AT_0708 + """
journal = Journal()
runlog.logging = Proxy(journal, "logging", logging)
def make_Log_folder():
    journal.note("make_Log_folder")
runlog.make_Log_folder = make_Log_folder
runlog.exe_dir = None
result = outcome(runlog.log_Info_write, "x")
report(result=result, journal=journal, handlers=len(logging.getLogger().handlers), tree=tree(ROOT))
""")
        self.assertEqual(out, "x\n")
        self.assertEqual(reported["result"]["raised"], "TypeError")
        self.assertIn("NoneType", reported["result"]["message"])
        self.assertIn("runlog.log_Info_write", reported["result"]["entries"])
        # Echo and folder step done; basicConfig taken but never called.
        self.assertEqual(reported["journal"], [["make_Log_folder"], ["get", "logging.basicConfig"]])
        self.assertEqual(reported["handlers"], 0)
        self.assertEqual(reported["tree"], ["cwd/", "exe/"])

    def test_failures(self):
        cases = [
            # name, set-up, arguments, exception type, its message (or a text it
            # holds, or SAME), echo, then what was done before: log folder, log
            # file, root handlers; entries of the functions that failed inside
            ("str() of msg raises", """
error = ValueError("no text")
""", "OddMessage(error, 'text'),", "ValueError", SAME, False, False, False, 0, []),
            ("stdout write fails", """
error = OSError("stdout closed")
sys.stdout = RaisingWrite(error)
""", "'hello',", "OSError", SAME, False, False, False, 0, []),
            ("no argument", "", "", "TypeError", None, False, False, False, 0, []),
            ("make_Log_folder deleted", "del runlog.make_Log_folder", "'hello',",
             "NameError", "name 'make_Log_folder' is not defined", True, False, False, 0, []),
            ("a file named Log", "open(LOG_DIR, 'w').close()", "'hello',",
             "FileExistsError", "/exe/Log'", True, False, False, 0, ["runlog.make_Log_folder"]),
            ("logging deleted", "del runlog.logging", "'hello',",
             "NameError", "name 'logging' is not defined", True, True, False, 0, []),
            ("logging without basicConfig",
             "runlog.logging = Proxy(Journal(), 'logging', logging, basicConfig=MISSING)", "'hello',",
             "AttributeError", "attribute 'basicConfig'", True, True, False, 0, []),
            ("exe_dir deleted", "del runlog.exe_dir\nrunlog.make_Log_folder = lambda: None",
             "'hello',", "NameError", "name 'exe_dir' is not defined", True, False, False, 0, []),
            ("datetime_To_str deleted", "del runlog.datetime_To_str", "'hello',",
             "NameError", "name 'datetime_To_str' is not defined", True, True, False, 0, []),
            ("datetime_To_str raises", """
error = RuntimeError("no clock")
def datetime_To_str():
    raise error
runlog.datetime_To_str = datetime_To_str
""", "'hello',", "RuntimeError", SAME, True, True, False, 0, []),
            ("stamps without item 0", "runlog.datetime_To_str = lambda: []", "'hello',",
             "IndexError", None, True, True, False, 0, []),
            ("day stamp's text conversion raises", """
error = ValueError("no day")
runlog.datetime_To_str = lambda: [OddMessage("hello", error), "M"]
""", "'hello',", "ValueError", SAME, True, True, False, 0, []),
            ("logging without the level attribute",
             "runlog.logging = Proxy(Journal(), 'logging', logging, **{LEVEL: MISSING})", "'hello',",
             "AttributeError", "attribute '{level}'", True, True, False, 0, []),
            ("log file path taken by a directory", "os.makedirs(LOG_DIR + '/Log_20240105.log')",
             "'hello',", "IsADirectoryError", "Log_20240105.log", True, True, False, 0, []),
            ("stamps without item 1", "runlog.datetime_To_str = lambda: ['20240105']", "'hello',",
             "IndexError", None, True, True, True, 1, []),
            ("logging without the logging function",
             "runlog.logging = Proxy(Journal(), 'logging', logging, **{FUNCTION: MISSING})",
             "'hello',", "AttributeError", "attribute '{function}'", True, True, True, 1, []),
            ("text conversion of msg raises", """
error = ValueError("no text")
""", "OddMessage('hello', error),", "ValueError", SAME, True, True, True, 1, []),
            ("logging function raises", """
error = RuntimeError("cannot log")
def refuse(*args, **kwargs):
    raise error
runlog.logging = Proxy(Journal(), 'logging', logging, **{FUNCTION: refuse})
""", "'hello',", "RuntimeError", SAME, True, True, True, 1, []),
        ]
        for name, setup, args, kind, text, echo, folder, log_file, handlers, inner in cases:
            for writer, level, _, function in WRITERS:
                with self.subTest(name, writer=writer):
                    reported, out = self.child(AT_0708 + f"""
from hostile import OddMessage
from test_writers import RaisingWrite
WRITER, LEVEL, FUNCTION = {writer!r}, {level!r}, {function!r}
""" + setup + f"""
result = outcome(runlog.{writer}, {args})
sys.stdout = sys.__stdout__
result["same_error"] = last_error() is not None and last_error() is globals().get("error")
report(result=result, folder=os.path.isdir(LOG_DIR),
       log_file=os.path.isfile(LOG_DIR + "/Log_20240105.log"),
       handlers=len(logging.getLogger().handlers))
""")
                    result = reported["result"]
                    held = (text if text is SAME or text is None
                            else text.format(level=level, function=function))
                    self.assertRaisedKind(result, kind, held, f"runlog.{writer}")
                    self.assertEqual(out, "hello\n" if echo else "")
                    self.assertEqual(
                        (reported["folder"], reported["log_file"], reported["handlers"]),
                        (folder, log_file, handlers), "folder, log file, root handlers")
                    entries = result["entries"]
                    for entry in inner:
                        self.assertGreater(entries.index(entry), entries.index(f"runlog.{writer}"),
                                           entries)


# --- child side ---------------------------------------------------------------

class Tagged(str):
    def __str__(self):
        return "echo form"

    def __format__(self, fmt):
        return f"file form[{fmt}]"


class Shaped:
    def __str__(self):
        return "echo form"

    def __format__(self, fmt):
        return f"file form[{fmt}]"


class PlainText:
    def __str__(self):
        return "plain"


class RaisingWrite:
    """A standard output whose write() raises `error`."""

    def __init__(self, error):
        self.error = error

    def write(self, text):
        raise self.error


class Level:
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return f"<level {self.name}>"


def _ignored(*args, **kwargs):
    return "ignored"


class Stamp:
    def __init__(self, journal, label, text):
        self.journal, self.label, self.text = journal, label, text

    def __str__(self):
        return "str() is not the text conversion"

    def __format__(self, fmt):
        self.journal.note(self.label + ".__format__", fmt)
        return self.text


class Stamps(list):
    def __init__(self, journal, items):
        super().__init__(items)
        self.journal = journal

    def __getitem__(self, index):
        self.journal.note("stamps[]", index)
        return super().__getitem__(index)


def noted_message(journal):
    """The message "hello", whose str() and format() are noted in `journal`."""
    from hostile import OddMessage
    return OddMessage("hello", on_str=lambda: journal.note("msg.__str__"),
                      on_format=lambda spec: journal.note("msg.__format__", spec))


class NotedStdout:
    def __init__(self, journal):
        self.journal = journal

    def write(self, text):
        self.journal.note("stdout.write", text)
        return len(text)


def note_steps(runlog, journal, exe_dir):
    """Stand-ins for logging, make_Log_folder, datetime_To_str and exe_dir
    that note every lookup and call in `journal`."""
    import logging
    from stand_ins import ExeDir, Noted, Proxy
    runlog.logging = Proxy(journal, "logging", logging, basicConfig=_ignored,
                           ERROR=Level("ERROR"), INFO=Level("INFO"), WARNING=Level("WARNING"),
                           error=_ignored, info=_ignored, warning=_ignored)

    runlog.make_Log_folder = Noted(journal, "make_Log_folder", _ignored)

    def stamps(*args, **kwargs):
        return Stamps(journal, [Stamp(journal, "day", "20240105"),
                                Stamp(journal, "minute", "2024/01/05/07:08")])
    runlog.datetime_To_str = Noted(journal, "datetime_To_str", stamps)
    runlog.exe_dir = ExeDir(exe_dir, journal)


if __name__ == "__main__":
    unittest.main()
