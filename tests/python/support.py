"""Shared by the tests: fresh child interpreters that can import the built
module, and the one way a child hands its findings back.

Most of the module's behaviour is per process (its load state, sys.argv at
import, the logging configuration), so each case runs in a child interpreter
of its own. The child's code is a few lines that import a function of the
tests (this folder is on the child's path) and call it; the function hands
back what it found with report(), one JSON line on standard output behind
MARK, which the parent picks out of the rest of the output.

Which base class to use when:

- support.ChildTestCase: a case whose child runs a function of the tests and
  reports what it found (report_of), or code of its own (run_child).
- callprobe.RowsTestCase: rows of calls in one child, with every collaborator
  stood in for by callprobe.install(); each row's outcome (value, exception,
  echo, the stand-ins' calls, what print() and format() were handed) is
  compared with check(), and callprobe.body_calls says what a body that runs
  to its end does.
- stand_ins.RunLogChild with ChildTestCase: a case on a real folder tree and
  the real logging, with a stand-in clock, whose steps a Journal notes.
- import_fixtures.ImportChildCase: imports from package folders that hold the
  built module.

The writers' table, the folder suffix, SAME and the one recorder (Journal,
which turns what it notes into plain values) are here; hostile.py holds the
odd objects and the quiet stand-ins (standard outputs, logging).

This file is imported by children too, some of which must find datetime and
logging not yet imported: it imports neither, nor anything that does.
"""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

def installed_module_dir():
    """The folder of the runlog that this interpreter imports, or "" if it has none.

    find_spec locates the extension without loading it, so the module's
    per-process state stays untouched in the test process.
    """
    spec = importlib.util.find_spec("runlog")
    return os.path.dirname(spec.origin) if spec and spec.origin else ""


# The module under test: the build folder's when RUNLOG_MODULE_DIR names one
# (the build-tree runs), else the one installed for this interpreter (a wheel
# installed into a venv).
INSTALLED = not os.environ.get("RUNLOG_MODULE_DIR")
MODULE_DIR = installed_module_dir() if INSTALLED else os.environ["RUNLOG_MODULE_DIR"]
CLAIMS_3_8_DIR = os.environ.get("RUNLOG_CLAIMS_3_8_DIR", "")

MARK = "@report@ "

# The module's functions, and its level writers: (name, the logging level
# attribute it configures, that level's number, the logging function of its
# line).
WRITERS = (("log_Error_write", "ERROR", 40, "error"),
           ("log_Info_write", "INFO", 20, "info"),
           ("log_Warning_write", "WARNING", 30, "warning"))
WRITER_NAMES = tuple(name for name, _, _, _ in WRITERS)
WRITER = {name: (level, number, function) for name, level, number, function in WRITERS}
NO_ARGUMENT_NAMES = ("datetime_To_str", "make_Log_folder")
FUNCTION_NAMES = NO_ARGUMENT_NAMES + WRITER_NAMES
LEVELS = {level: number for _, level, number, _ in WRITERS}

# The folder suffix that make_Log_folder joins to exe_dir on this platform.
FOLDER_SUFFIX = ("\\" if os.name == "nt" else "/") + "Log"

# In a table of failures: the stand-in's own exception must reach the caller.
SAME = object()


# --- child side ---------------------------------------------------------------

def report(*value, **values):
    """Hands `value` (anything json can write), or else the keyword values as
    one dict, to the parent. Written to the process's own standard output,
    whatever sys.stdout is now, and flushed at once, so that a later crash
    keeps it."""
    [value] = value or [values]
    sys.__stdout__.write(MARK + json.dumps(value) + "\n")
    sys.__stdout__.flush()


class Journal(list):
    """The tests' one recorder: events in the order they happened, each a
    list of plain values (callprobe.CALLS is the journal of its rows)."""

    def note(self, *event):
        self.append([plain(part) for part in event])


def plain(value):
    """A JSON-ready form: str, int, bool and None as they are, a str subclass
    by its characters (so that a message or path that a host made a subclass
    reads as its text), containers item by item, anything else by its repr."""
    if value is None or type(value) in (str, int, bool):
        return value
    if issubclass(type(value), str):
        # str's own method: a subclass's __str__ may record or raise.
        return str.__str__(value)
    if type(value) in (list, tuple, Journal):
        return [plain(item) for item in value]
    if type(value) is dict:
        return {str(key): plain(item) for key, item in value.items()}
    return repr(value)


def entry_names(exc):
    """The names of the functions of exc's traceback entries, outermost
    first. Read from the traceback itself: traceback.extract_tb would also
    read source lines, memory that the reference checks would see."""
    names, tb = [], exc.__traceback__
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return names


# --- parent side --------------------------------------------------------------

def split_reports(output):
    """(the values that the child reported, in order; the rest of its output)."""
    reports, rest = [], []
    for line in output.splitlines(keepends=True):
        if line.startswith(MARK):
            reports.append(json.loads(line[len(MARK):]))
        else:
            rest.append(line)
    return reports, "".join(rest)


def child_env(module_dir=None, extra=None):
    """The environment of a child: the built module and this folder on its path."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        p for p in (module_dir if module_dir is not None else MODULE_DIR, HERE) if p)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update(extra or {})
    return env


def calling(module, function, *args):
    """The code of a child that calls module.function(*args) (args as repr)."""
    return f"import {module}\n{module}.{function}(*{args!r})\n"


def run_python(code, *, cwd=None, module_dir=None, env=None, timeout=120, args=()):
    """Runs `code` (dedented) as a script file in a fresh interpreter.

    sys.argv[0] is the script's path unless the code changes sys.argv itself
    before importing runlog. Returns the CompletedProcess, with text output.
    """
    with tempfile.TemporaryDirectory() as scratch:
        script = os.path.join(scratch, "child.py")
        with open(script, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(code))
        return subprocess.run(
            [sys.executable, script, *args],
            cwd=cwd,
            env=child_env(module_dir, env),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=timeout,
        )


class ChildTestCase(unittest.TestCase):
    """A TestCase whose cases run code in fresh interpreters."""

    def run_passing_child(self, code, **kwargs):
        """Runs code that must exit 0; returns its CompletedProcess."""
        done = run_python(code, **kwargs)
        self.assertEqual(
            done.returncode, 0,
            f"child failed ({done.returncode})\n--- stdout\n{done.stdout}\n--- stderr\n{done.stderr}")
        return done

    def run_child(self, code, **kwargs):
        """Runs code that must exit 0; returns its standard output."""
        return self.run_passing_child(code, **kwargs).stdout

    def child_reports(self, code, **kwargs):
        """Runs code that must exit 0; returns (its reports, the rest of its
        standard output)."""
        return split_reports(self.run_child(code, **kwargs))

    def child_report(self, code, **kwargs):
        """Runs code that must exit 0 and report once; returns that report."""
        done = self.run_passing_child(code, **kwargs)
        reports, _ = split_reports(done.stdout)
        self.assertEqual(len(reports), 1,
                         f"child reported {len(reports)} times\n--- stdout\n{done.stdout}"
                         f"\n--- stderr\n{done.stderr}")
        return reports[0]

    def two_folders(self, prefix):
        """Two new empty folders, "first" and "second", in a scratch folder
        that is removed after the test: two places for exe_dir."""
        scratch = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, scratch, True)
        first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")
        os.mkdir(first)
        os.mkdir(second)
        return first, second

    def report_of(self, module, function, *args, **kwargs):
        """The one report of module.function(*args), run in a fresh child."""
        return self.child_report(calling(module, function, *args), **kwargs)

    def assertRaisedKind(self, result, kind, text, entry):
        """`result`, an outcome() of stand_ins, raised `kind` and has the
        traceback entry `entry` once. Its message is `text` for a NameError
        and holds `text` otherwise; for SAME, result["same_error"] says that
        the stand-in's own exception object reached the caller; for None,
        the message goes unchecked."""
        self.assertEqual(result.get("raised"), kind, result)
        if text is SAME:
            self.assertTrue(result["same_error"], "the stand-in's exception was replaced")
        elif text is not None and kind == "NameError":
            self.assertEqual(result["message"], text)
        elif text is not None:
            self.assertIn(text, result["message"])
        self.assertEqual(result["entries"].count(entry), 1, result["entries"])
