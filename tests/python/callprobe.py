"""Rows of calls on the module functions, run in a fresh child interpreter.

Parent side: RowsTestCase.run_rows(rows, prelude) runs the prelude and then each
row (a block of code) in one child and hands back one outcome per row: the value
the row left in `out`, or the exception it raised with its traceback entries,
what it printed, and what the stand-ins saw.

Child side: stand-ins for the collaborators of the module functions. install()
rebinds them in the module namespace, so that a call shows what it did (every
collaborator call is recorded in CALLS) without touching the file system or the
logging package, and Message objects record which object print() and format()
were handed (SEEN), which tells what a writer bound as `msg`.
"""
import contextlib
import io
import json
import tempfile
import traceback
import types

import support
from support import FOLDER_SUFFIX, FUNCTION_NAMES, WRITER, WRITERS, Journal
# For the rows, which take everything of this file (from callprobe import *).
from hostile import (AlwaysEqual, BadTruth, Boom, Plain, RaisingEqual,  # noqa: F401
                     vectorcall)


# --- parent side -------------------------------------------------------------

class RowsTestCase(support.ChildTestCase):

    PRELUDE = ""   # what check() runs before the rows, unless it is given one

    def child_prelude(self, prelude):
        """The prelude as the child runs it: test_watchers runs the same rows
        with other users of CPython's dict watchers around them."""
        return prelude

    def run_rows(self, rows, prelude=""):
        """Runs `prelude`, then every row, in one child; returns the outcomes."""
        prelude = self.child_prelude(prelude)
        with tempfile.TemporaryDirectory() as cwd:
            # The child's current folder is a scratch one, so that nothing a
            # faulty call might create lands in the source tree.
            outcomes, rest = self.child_reports(
                support.calling("callprobe", "report_rows", list(rows), prelude), cwd=cwd)
        self.assertEqual(len(outcomes), len(rows), rest)
        return outcomes

    def check(self, cases, prelude=None):
        """Runs the rows of `cases`, (row, expected outcome) pairs, in order
        in one child, and compares each outcome in a subtest of its own."""
        outcomes = self.run_rows([row for row, _ in cases],
                                 self.PRELUDE if prelude is None else prelude)
        for i, ((row, want), got) in enumerate(zip(cases, outcomes)):
            with self.subTest(step=i, row=row):
                self.assertOutcome(got, want)

    def assertOutcome(self, outcome, expected):
        """Compares the fields that `expected` names (see the Outcome helpers)."""
        entries = outcome["entries"]
        observed = dict(outcome)
        observed["runlog_entries"] = [name for name in entries if name.startswith("runlog.")]
        observed["last_entry"] = entries[-1] if entries else None
        self.assertEqual({key: observed[key] for key in expected}, expected)


def value(v):
    """The row ran without exception and left `v` in `out`."""
    return {"raised": None, "value": v}


def writer_calls(writer, text, exe_dir="EXE", day="D", minute="M", folder="make_Log_folder",
                 day_stamps="datetime_To_str", minute_stamps=None, logging="logging",
                 line_logging=None):
    """What a writer call that runs to its end does with the stand-ins that
    install() binds (or with the ones the arguments name)."""
    level, _, function = WRITER[writer]
    return [[folder], [day_stamps],
            [logging + ".basicConfig", {"filename": exe_dir + "/Log/Log_" + day + ".log",
                                        "level": LEVELS[level]}],
            [minute_stamps or day_stamps],
            [(line_logging or logging) + "." + function, minute + " : " + text]]


STAMP_FORMATS = ["%Y%m%d", "%Y/%m/%d/%H:%M"]


def body_calls(function, text=None, exe_dir="EXE", **writer):
    """What a call of `function` whose body runs to its end does with the
    stand-ins that install() binds: a writer's with `text` as the line's
    message (see writer_calls for the rest), or a no-argument function's."""
    if function == "datetime_To_str":
        return [["datetime.now"]] + [["datetime.strftime", fmt] for fmt in STAMP_FORMATS]
    if function == "make_Log_folder":
        return [["os.isdir", exe_dir + FOLDER_SUFFIX]]
    return writer_calls(function, text, exe_dir, **writer)


def raises(type_name, message=None):
    """The row raised `type_name` (with `message` when given)."""
    return {"raised": [type_name, message]} if message is not None else {"raised_type": type_name}


# --- child side --------------------------------------------------------------

SEEN = []          # [conversion, label] for every str()/format() of a Message
CALLS = Journal()  # [what, argument...] for every call of a stand-in


def record(*call):
    CALLS.note(*call)


class Message(str):
    """A message object that records each conversion, labelled by its text.

    Each label belongs to one object; a conversion of any other object with
    the same text is labelled as such, so that a copy is never taken for it.
    """
    made = {}

    def __new__(cls, label):
        self = super().__new__(cls, label)
        Message.made[label] = self
        return self

    def label(self):
        text = str.__str__(self)
        return text if Message.made.get(text) is self else text + " (another object)"

    def __str__(self):
        SEEN.append(["str", self.label()])
        return str.__str__(self)

    def __format__(self, spec):
        SEEN.append(["format", self.label()])
        return str.__str__(self)


def make_os(tag="os", isdir=lambda path: True):
    """A stand-in `os` whose path.isdir answers through `isdir`."""
    def is_dir(path):
        record(tag + ".isdir", path)
        return isdir(path)
    return types.SimpleNamespace(
        path=types.SimpleNamespace(isdir=is_dir),
        mkdir=lambda path: record(tag + ".mkdir", path))


def make_datetime(tag="datetime"):
    """A stand-in `datetime` module whose clock formats to the format itself."""
    class Instant:
        def strftime(self, fmt):
            record(tag + ".strftime", fmt)
            return fmt

    def now():
        record(tag + ".now")
        return Instant()
    return types.SimpleNamespace(datetime=types.SimpleNamespace(now=now))


# The stand-in logging's level attributes: texts that name the level.
LEVELS = {level: "level-" + level for _, level, _, _ in WRITERS}


def make_logging(tag="logging"):
    """A stand-in `logging` that records configuration and lines."""
    def logger(function):
        return lambda text: record(tag + "." + function, text)
    return types.SimpleNamespace(
        basicConfig=lambda **kw: record(tag + ".basicConfig", kw),
        error=logger("error"), info=logger("info"), warning=logger("warning"),
        **LEVELS)


def stamps_stand_in(day="D", minute="M", tag="datetime_To_str"):
    def datetime_To_str():
        record(tag)
        return [day, minute]
    return datetime_To_str


def folder_stand_in(tag="make_Log_folder"):
    return lambda: record(tag)


def install(runlog, exe_dir="EXE"):
    """Rebinds every collaborator in the module namespace; returns the five
    original function objects by name (the writers then call the stand-ins of
    make_Log_folder and datetime_To_str, the originals use the stand-in os and
    datetime)."""
    originals = {name: getattr(runlog, name) for name in FUNCTION_NAMES}
    runlog.exe_dir = exe_dir
    runlog.os = make_os()
    runlog.datetime = make_datetime()
    runlog.logging = make_logging()
    runlog.make_Log_folder = folder_stand_in()
    runlog.datetime_To_str = stamps_stand_in()
    return originals


# The start of a child's code for rows that call the module functions with
# every collaborator stood in for, under the rows' short names.
STAND_INS_PRELUDE = """\
import builtins, sys, types
import runlog
from callprobe import *
F = install(runlog)
mk = F["make_Log_folder"]
dts = F["datetime_To_str"]
w = runlog.log_Info_write
m = Message("m")
"""


def _jsonable(v):
    try:
        json.dumps(v)
        return v
    except (TypeError, ValueError):
        return repr(v)


def report_rows(rows, prelude):
    """Runs the prelude, then each row; reports each row's outcome at once."""
    namespace = {"__name__": "__rows__"}
    exec(prelude, namespace)
    for code in rows:
        del SEEN[:]
        del CALLS[:]
        namespace.pop("out", None)
        printed = io.StringIO()
        outcome = {"value": None, "raised": None, "raised_type": None, "entries": []}
        with contextlib.redirect_stdout(printed):
            try:
                exec(code, namespace)
                outcome["value"] = _jsonable(namespace.get("out"))
            except Exception as e:
                outcome["raised"] = [type(e).__name__, str(e)]
                outcome["raised_type"] = type(e).__name__
                outcome["entries"] = [t.name for t in traceback.extract_tb(e.__traceback__)]
        outcome.update(printed=printed.getvalue(), seen=list(SEEN),
                       calls=list(CALLS))
        support.report(outcome)
