"""The checks that tools/check-wheels.sh runs in Python (tools/wheel_checks.py):
each must pass on what is right and fail on what is not."""
import contextlib
import io
import os
import sys
import sysconfig
import tempfile
import unittest
import zipfile

import support

REPO = os.path.normpath(os.path.join(support.HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
import wheel_checks  # noqa: E402

# A child in an empty folder, the module under test on its path: the check of
# an installed module, told where the module must come from.
CHECK_INSTALLED = """
import sys, wheel_checks
try:
    wheel_checks.check_installed(sys.argv[1])
except wheel_checks.CheckFailed as e:
    print(e)
    sys.exit(3)
"""

# A runlog whose log file does not get the line.
WRONG_RUNLOG = """
import os
def log_Info_write(msg):
    os.makedirs("Log")
    with open(os.path.join("Log", "Log_20240105.log"), "w") as f:
        f.write("20240105 12:00 : something else\\n")
def datetime_To_str():
    return "20240105", "12:00"
"""


class WheelTagTest(unittest.TestCase):
    def test_tag_is_this_interpreters_abi(self):
        # SOABI: cpython-313-x86_64-linux-gnu; cpython-313t-... when
        # free-threaded, cpython-315d-... for a debug build (pip's tag
        # cp315-cp315d).
        abi = "cp" + sysconfig.get_config_var("SOABI").split("-")[1]
        self.assertEqual(wheel_checks.wheel_tag(), abi.rstrip("td") + "-" + abi)


class CheckInstalledTest(unittest.TestCase):
    def run_check(self, prefix, module_dir=support.MODULE_DIR):
        """Runs the check in a child in an empty folder; (its CompletedProcess,
        the files of the log folder it made)."""
        path = os.pathsep.join((module_dir, os.path.join(REPO, "tools")))
        with tempfile.TemporaryDirectory() as folder:
            done = support.run_python(CHECK_INSTALLED, cwd=folder, args=(prefix,),
                                      env={"PYTHONPATH": path})
            log = os.path.join(folder, "Log")
            return done, sorted(os.listdir(log)) if os.path.isdir(log) else []

    def test_the_module_under_test_passes_from_its_folder(self):
        done, logs = self.run_check(support.MODULE_DIR)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(len(logs), 1, logs)

    def test_a_module_from_elsewhere_fails(self):
        with tempfile.TemporaryDirectory() as elsewhere:
            done, _ = self.run_check(elsewhere)
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertIn("not under " + elsewhere, done.stdout)

    def test_a_log_without_the_line_fails(self):
        with tempfile.TemporaryDirectory() as fake:
            with open(os.path.join(fake, "runlog.py"), "w", encoding="utf-8") as f:
                f.write(WRONG_RUNLOG)
            done, logs = self.run_check(fake, module_dir=fake)
        self.assertEqual(logs, ["Log_20240105.log"])
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertIn("does not end with the line just written", done.stdout)


class MypyOutputTest(unittest.TestCase):
    line = int(wheel_checks.expected_mypy_error().split(":")[1])

    def test_the_marked_line_is_the_wrong_call(self):
        self.assertEqual(wheel_checks.TYPECHECK_SCRIPT.splitlines()[self.line - 1].split("#")[0].strip(),
                         "runlog.log_Warning_write()")
        compile(wheel_checks.TYPECHECK_SCRIPT, wheel_checks.TYPECHECK_FILE, "exec")

    def test_outputs(self):
        flagged = wheel_checks.expected_mypy_error() + "  [call-arg]"
        other = 'use_runlog.py:4: error: Argument "msg" has incompatible type "int"  [arg-type]'
        rows = [
            (flagged + "\nFound 1 error in 1 file (checked 1 source file)\n", True),
            ("Success: no issues found in 1 source file\n", False),
            (flagged + "\n" + other + "\nFound 2 errors in 1 file\n", False),
            (flagged.replace(":%d:" % self.line, ":%d:" % (self.line - 1)) + "\n", False),
            ('use_runlog.py:1: error: Cannot find implementation or library stub for module named '
             '"runlog"  [import-not-found]\n', False),
        ]
        for output, passes in rows:
            with self.subTest(output=output):
                if passes:
                    wheel_checks.check_mypy_output(output)
                else:
                    with self.assertRaises(wheel_checks.CheckFailed):
                        wheel_checks.check_mypy_output(output)


class SameFilesTest(unittest.TestCase):
    def wheel(self, folder, name, files):
        path = os.path.join(folder, name)
        with zipfile.ZipFile(path, "w") as z:
            for member, data in files.items():
                z.writestr(member, data)
        return path

    def test_rows(self):
        base = {"runlog.so": b"\x7fELF", "runlog-stubs/__init__.pyi": b"def f(): ...\n"}
        rows = [
            ("same", base, []),
            ("a file differs", {**base, "runlog.so": b"\x7fELF2"}, ["runlog.so"]),
            ("a file more", {**base, "extra.txt": b""}, ["extra.txt"]),
            ("a file less", {"runlog.so": b"\x7fELF"}, ["runlog-stubs/__init__.pyi"]),
        ]
        with tempfile.TemporaryDirectory() as folder:
            a = self.wheel(folder, "a.whl", base)
            for name, files, differs in rows:
                with self.subTest(name):
                    b = self.wheel(folder, "b.whl", files)
                    self.assertEqual(wheel_checks.differing_files(a, b), differs)
                    out = io.StringIO()
                    with contextlib.redirect_stdout(out):
                        status = wheel_checks.main(["same-files", a, b])
                    self.assertEqual(status, 1 if differs else 0)
                    self.assertEqual(out.getvalue(), "".join("differs: %s\n" % n for n in differs))


if __name__ == "__main__":
    unittest.main()
