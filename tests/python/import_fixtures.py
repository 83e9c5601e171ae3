"""Helpers for the import tests: package folders that hold the built module, and
a child interpreter whose findings come back through support.report.

The child side is what each case's code imports (CHILD_PRELUDE): reporting,
import attempts and stand-ins for import specs and modules. It imports neither
datetime nor logging, so that a case can still find them not yet imported when
it needs them so.
"""
import importlib
import importlib.machinery
import json
import os
import shutil
import sys
import tempfile
import textwrap
import traceback
import types

import support
from hostile import Falsy
from support import report

# --- child side ---------------------------------------------------------------

CHILD_PRELUDE = """\
import json, sys
from import_fixtures import *
"""

__all__ = ["report", "failure", "attempt", "record_created_modules", "Missing", "SpecStandIn",
           "FinishingSpec", "RaisingSpec", "Falsy", "NoSpec", "SpecRaises", "module_with",
           "ImportsAgainWhenRead"]


def failure(exc):
    """What the parent needs of an exception: type, text and traceback names."""
    return {"type": type(exc).__name__, "message": str(exc),
            "frames": [entry.name for entry in traceback.extract_tb(exc.__traceback__)]}


def attempt(name="runlog"):
    """Imports `name`; gives None on success, else the failure."""
    try:
        importlib.import_module(name)
    except BaseException as exc:
        return failure(exc)
    return None


def record_created_modules():
    """Keeps every runlog module object that the extension loader makes, failed ones too."""
    loader = importlib.machinery.ExtensionFileLoader
    create = loader.create_module
    made = []

    def recording_create(self, spec):
        module = create(self, spec)
        if spec.name.rpartition(".")[2] == "runlog":
            made.append(module)
        return module
    loader.create_module = recording_create
    return made


class Missing(AttributeError):
    pass


class SpecStandIn:
    """An import spec whose attributes are `values`: a value each, or an
    exception type that reading the attribute raises."""

    def __init__(self, values):
        self.values = values

    def __getattr__(self, attr):
        if attr not in self.values:
            raise AttributeError(attr)
        value = self.values[attr]
        if isinstance(value, type) and issubclass(value, BaseException):
            raise value(attr)
        return value


class FinishingSpec:
    """A spec whose _initializing, once read, puts `finished` in
    sys.modules["logging"], as when the import that was running has just
    ended, and gives `flag`."""

    def __init__(self, flag, finished):
        self.flag, self.finished = flag, finished

    @property
    def _initializing(self):
        sys.modules["logging"] = self.finished
        return self.flag


class RaisingSpec:
    def __getattribute__(self, name):
        raise RuntimeError("spec refuses " + name)


class NoSpec:
    __slots__ = ()


class SpecRaises:
    @property
    def __spec__(self):
        raise RuntimeError("no spec")


def module_with(spec, name="logging"):
    module = types.ModuleType(name)
    module.__spec__ = spec
    return module


class ImportsAgainWhenRead:
    """A spec whose _initializing, the first time it is read (the body
    reads it while it imports logging), imports the module as pkg.runlog and
    keeps in `seen` what that gave and which names it had bound by then."""

    def __init__(self, seen):
        self.seen = seen

    @property
    def _initializing(self):
        if not self.seen:
            import pkg.runlog
            self.seen["module"] = pkg.runlog
            self.seen["names"] = [n for n in ("sys", "datetime", "logging", "exe_path")
                                  if n in vars(pkg.runlog)]
        return False


# --- parent side --------------------------------------------------------------

def extension_file(module_dir):
    """The path of the built extension in `module_dir`."""
    for name in sorted(os.listdir(module_dir)):
        if name.startswith("runlog.") and name.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
            return os.path.join(module_dir, name)
    raise FileNotFoundError(f"no runlog extension in {module_dir!r}")


def make_package(root, module_dir, how="copy"):
    """Makes root/pkg, a package that holds the module file.

    how="copy" gives the package a file of its own, which the dynamic loader
    treats as another library with a load state of its own; how="link" gives
    it a symbolic link to the built file, which the loader takes for the very
    library that a plain `import runlog` opens.
    """
    source = extension_file(module_dir)
    package = os.path.join(root, "pkg")
    os.mkdir(package)
    with open(os.path.join(package, "__init__.py"), "w", encoding="utf-8"):
        pass
    target = os.path.join(package, os.path.basename(source))
    if how == "copy":
        shutil.copyfile(source, target)
    else:
        os.symlink(source, target)
    return package


class ImportChildCase(support.ChildTestCase):
    """Cases whose child code ends with report(...): the findings are returned."""

    def setUp(self):
        super().setUp()
        if not support.MODULE_DIR:
            self.skipTest("RUNLOG_MODULE_DIR is not set")
        self.scratch = tempfile.mkdtemp(prefix="runlog-import-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def linked_package_root(self):
        """A scratch folder whose pkg/ links to the built module file (a copy
        would be loaded as a separate library with a load state of its own);
        skips the test where links cannot be made."""
        root = os.path.join(self.scratch, "root")
        os.mkdir(root)
        try:
            make_package(root, support.MODULE_DIR, how="link")
        except OSError as exc:
            self.skipTest(f"cannot link the module file: {exc}")
        return root

    def findings(self, *pieces, params=None, **kwargs):
        """Runs prelude, PARAMS and the code pieces (each dedented on its own)
        in a fresh child; gives what the child reported."""
        source = (CHILD_PRELUDE
                  + f"PARAMS = json.loads({json.dumps(params or {})!r})\n"
                  + "".join(textwrap.dedent(piece) for piece in pieces))
        return self.child_report(source, **kwargs)
