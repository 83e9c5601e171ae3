"""Stand-ins for the clock, os and logging, and a child interpreter per case.

Parent side: RunLogChild, a mixin for support.ChildTestCase, gives every case a
fresh folder tree (ROOT/exe, where the host's executable "lives", and ROOT/cwd,
the child's current directory) and runs the case's code in a fresh interpreter
whose sys.argv[0] lies in ROOT/exe, so that runlog.exe_dir names it.

Child side: the code of a case imports the rest of this file (Journal, Proxy,
Clock, outcome, ...) to put stand-ins in place of what runlog looks up,
to note what runlog does with them, and to hand its observations back to the
parent with support.report (a later report of the same name replaces the
earlier value).
"""
import datetime
import os
import shutil
import tempfile
import textwrap
import traceback
import types

from support import Journal, plain, report

__all__ = ["Journal", "Proxy", "Noted", "MISSING", "Clock", "ExeDir", "report", "outcome",
           "last_error", "plain", "tree", "read"]

# --------------------------------------------------------------- parent side

_PRELUDE = """\
import datetime, io, logging, os, sys, types
ROOT = {root!r}
EXE_DIR = {exe_dir!r}
CWD = {cwd!r}
LOG_DIR = EXE_DIR + "/Log"
sys.argv[0] = os.path.join(EXE_DIR, "host.py")
import runlog
from stand_ins import *
"""


class RunLogChild:
    """Mixin for support.ChildTestCase: one folder tree and one child per case."""

    def setUp(self):
        super().setUp()
        self._children = 0
        self.new_tree()

    def new_tree(self):
        """A fresh ROOT with exe/ and cwd/ for the next child."""
        self.root = tempfile.mkdtemp(prefix="runlog-case-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.exe_dir = os.path.join(self.root, "exe")
        self.cwd = os.path.join(self.root, "cwd")
        os.mkdir(self.exe_dir)
        os.mkdir(self.cwd)
        self.log_dir = self.exe_dir + "/Log"

    def child(self, code, *, same_tree=False):
        """Runs code after the prelude in a fresh interpreter, with a fresh
        folder tree unless same_tree is true (self.root and the paths under it
        name the child's tree once this returns).

        Returns (what the child reported, its standard output without the
        reports).
        """
        if self._children and not same_tree:
            self.new_tree()
        self._children += 1
        script = _PRELUDE.format(root=self.root, exe_dir=self.exe_dir, cwd=self.cwd)
        script += textwrap.dedent(code)
        reports, out = self.child_reports(script, cwd=self.cwd)
        reported = {}
        for values in reports:
            reported.update(values)
        return reported, out

    def log_file(self, day="20240105"):
        return f"{self.log_dir}/Log_{day}.log"


# ---------------------------------------------------------------- child side

MISSING = object()  # an override that makes a Proxy lack the attribute


class Proxy:
    """Stands in for a module: notes every attribute read, and every call of a
    callable it hands out, then passes on to the real object or an override."""

    def __init__(self, journal, label, target, **overrides):
        self._journal = journal
        self._label = label
        self._target = target
        self._overrides = overrides

    def __getattr__(self, name):
        # Only reached for names the proxy itself lacks, so its own fields stay quiet.
        qualified = f"{self._label}.{name}"
        self._journal.note("get", qualified)
        value = self._overrides.get(name, _UNSET)
        if value is MISSING:
            raise AttributeError(f"stand-in {self._label!r} has no attribute {name!r}")
        if value is _UNSET:
            value = getattr(self._target, name)
        if callable(value) and not isinstance(value, Proxy):
            return Noted(self._journal, qualified, value)
        return value


_UNSET = object()


class Noted:
    """A callable that notes each call, with its arguments, then passes it on."""

    def __init__(self, journal, label, function):
        self._journal, self._label, self._function = journal, label, function

    def __call__(self, *args, **kwargs):
        self._journal.note("call", self._label, list(args), kwargs)
        return self._function(*args, **kwargs)


class Clock:
    """Stands in for the datetime module: .datetime.now() hands out the given
    instants in turn, then keeps giving the last one. With a journal, each
    reading and each strftime of the instant it gave is noted."""

    def __init__(self, *instants, journal=None):
        self._instants = list(instants)
        self._journal = journal
        self.datetime = types.SimpleNamespace(now=self._now)

    def _now(self, *args, **kwargs):
        if self._journal is not None:
            self._journal.note("now", list(args), kwargs)
        instant = self._instants.pop(0) if len(self._instants) > 1 else self._instants[0]
        if self._journal is None:
            return instant
        noted = _NotedInstant(*instant.timetuple()[:6], instant.microsecond)
        noted.journal = self._journal
        return noted


class _NotedInstant(datetime.datetime):
    def strftime(self, fmt):
        self.journal.note("strftime", fmt)
        return super().strftime(fmt)


class ExeDir(str):
    """A folder path whose every `+` is noted: each one follows a reading of
    runlog.exe_dir, so the journal shows how often and when it was read."""

    def __new__(cls, value, journal):
        self = super().__new__(cls, value)
        self.journal = journal
        return self

    def __add__(self, other):
        self.journal.note("exe_dir +", other)
        return str(self) + other


_last_error = [None]


def outcome(function, *args, **kwargs):
    """What a call gave: {"returned": ...} or {"raised": type name, "message",
    "entries": the names of its traceback entries, outermost first}."""
    _last_error[0] = None
    try:
        result = function(*args, **kwargs)
    except Exception as error:
        _last_error[0] = error
        entries = [entry.name for entry in traceback.extract_tb(error.__traceback__)]
        # A stand-in may raise the same object again; it must not bring these
        # entries along.
        error.__traceback__ = None
        return {"raised": type(error).__name__, "message": str(error), "entries": entries}
    return {"returned": plain(result)}


def last_error():
    """The exception object of the last outcome() that raised."""
    return _last_error[0]


def tree(top):
    """Every path under top, relative, sorted; directories end in '/'."""
    found = []
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        for name in dirs:
            found.append(os.path.normpath(os.path.join(rel, name)) + "/")
        for name in files:
            found.append(os.path.normpath(os.path.join(rel, name)))
    return sorted(found)


def read(path):
    """The text of a file, or None when there is none."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None
