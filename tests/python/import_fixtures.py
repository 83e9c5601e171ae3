"""Helpers for the import tests: package folders that hold the built module, and
a child interpreter whose findings come back as JSON.

The child side is a block of code put in front of each case (CHILD_PRELUDE).
It imports only json, sys and traceback, so that a case can still find
datetime and logging not yet imported when it needs them so.
"""
import importlib.machinery
import json
import os
import shutil
import tempfile
import textwrap

import support

CHILD_PRELUDE = '''\
import json, sys, traceback

def report(**findings):
    print("RESULT " + json.dumps(findings))

def failure(exc):
    """What the parent needs of an exception: type, text and traceback names."""
    return {"type": type(exc).__name__, "message": str(exc),
            "frames": [entry.name for entry in traceback.extract_tb(exc.__traceback__)]}

def attempt(name="runlog"):
    """Imports `name`; gives None on success, else the failure."""
    import importlib
    try:
        importlib.import_module(name)
    except BaseException as exc:
        return failure(exc)
    return None

def record_created_modules():
    """Keeps every runlog module object that the extension loader makes, failed ones too."""
    import importlib.machinery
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
'''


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
        out = self.run_child(source, **kwargs)
        results = [line[len("RESULT "):] for line in out.splitlines() if line.startswith("RESULT ")]
        self.assertEqual(len(results), 1, f"child reported {len(results)} times\n{out}")
        return json.loads(results[0])
