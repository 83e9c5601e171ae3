"""Shared by the tests: run code in a fresh interpreter that can import the built module.

Most of the module's behaviour is per process (its load state, sys.argv at import,
the logging configuration), so each case runs in a child interpreter of its own.
"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest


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


def child_env(module_dir=None, extra=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = module_dir if module_dir is not None else MODULE_DIR
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env.update(extra or {})
    return env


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

    def run_child(self, code, **kwargs):
        """Runs code that must exit 0; returns its standard output."""
        done = run_python(code, **kwargs)
        self.assertEqual(
            done.returncode, 0,
            f"child failed ({done.returncode})\n--- stdout\n{done.stdout}\n--- stderr\n{done.stderr}")
        return done.stdout

    def run_failing_child(self, code, **kwargs):
        """Runs code that must exit non-zero; returns the CompletedProcess."""
        done = run_python(code, **kwargs)
        self.assertNotEqual(done.returncode, 0, f"child unexpectedly passed\n{done.stdout}")
        return done
