"""runlog in an application that restarts CPython in one process.

tests/embed/restart_host.cpp is that application: it starts CPython, runs a
scenario's code, ends it with Py_FinalizeEx and starts it again, each runtime
with a folder of its own as exe_dir, and checks inside every runtime that the
module is a module of that runtime (its body ran there, its functions are new)
and that the writers configured that runtime's logging. Here each scenario's
host runs in a subprocess, and what it leaves is checked: its exit status, the
writers' echo, and each folder's log, which must hold that runtime's lines and
nothing else.

With RUNLOG_RESTART_VALGRIND (the valgrind.test_restarts entry) each host runs
under valgrind, with the interpreter's small-object allocator off, and any
memory error fails the case. Neither valgrind nor LeakSanitizer (in a
sanitized build) looks for leaks here: every ended runtime leaves blocks
behind, CPython's own and what the module held when its runtime ended, which
no later runtime may release.
"""
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import unittest

import support
from stand_ins import read, tree

HOST = os.environ.get("RUNLOG_RESTART_HOST", "")
VALGRIND = os.environ.get("RUNLOG_RESTART_VALGRIND", "")
# The exit status of a host in which valgrind found an error.
VALGRIND_ERRORS = 99


def used(label):
    """The lines of the three writers' calls of a runtime that uses runlog:
    (level, message)."""
    return [(level, f"{label} {level.lower()}") for level in ("INFO", "WARNING", "ERROR")]


# scenario: per folder, in the order of the runtimes, the (level, message) of
# each line that its log file must hold; no line, no log folder.
SCENARIOS = {
    "runtimes": [used("runtime 1"), used("runtime 2"), used("runtime 3"), used("runtime 4")],
    "failed-first": [[], used("runtime 2"), used("runtime 3")],
    "main-then-sub": [used("runtime 1") + [("INFO", "runtime 1 after the sub-interpreter")],
                      used("runtime 2")],
    # The sub-interpreter's log is runtime 1's folder.
    "sub-then-main": [used("sub-interpreter"), used("runtime 2")],
    "used-then-failed": [used("runtime 1"), [], [], used("runtime 4")],
    "full-exit-table": [used("runtime 1"), used("runtime 2")],
    # Runtime 2's imports fail with MemoryError, in as many runtimes as it takes.
    "out-of-memory": [used("runtime 1"), [], used("runtime 3")],
}


# Scenarios that this CPython itself does not survive, and why.
CPYTHON_FAILS = {}
if (3, 13, 0) <= sys.version_info[:3] <= (3, 13, 5):
    # As in test_alloc_failures: dict_setdefault_ref_lock_held, reached from
    # type_ready, goes on after a failed insertion as if it had worked, and a
    # later resize reads a null key (SIGSEGV in build_indices_unicode).
    CPYTHON_FAILS["out-of-memory"] = ("CPython 3.13.0 to 3.13.5 crash when an allocation of "
                                      "PyType_FromSpec fails")


def valgrind_command():
    """valgrind and its options for the hosts: its memory errors fail a case.

    Raises SkipTest where valgrind cannot tell the module's errors from the
    interpreter's. A free-threaded CPython has no PYTHONMALLOC=malloc, and
    without it valgrind cannot follow the blocks of CPython's own allocator.
    An interpreter that is not clean on its own (3.11.7: uninitialised values
    from a new int of _PyLong_FromByteArray, then wherever the small int
    picked by one is used) is run without the reports of uninitialised
    values, which leaves the invalid reads, writes and frees of a runtime's
    objects that another runtime touches.
    """
    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        raise unittest.SkipTest("a free-threaded CPython has no PYTHONMALLOC=malloc, "
                                "which valgrind needs")
    command = [VALGRIND, "-q", f"--error-exitcode={VALGRIND_ERRORS}", "--leak-check=no"]
    for extra in ([], ["--undef-value-errors=no"]):
        alone = subprocess.run([*command, *extra, sys.executable, "-c", "import datetime, logging"],
                               env=support.child_env(extra={"PYTHONMALLOC": "malloc"}),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=600)
        if alone.returncode == 0:
            return command + extra
    raise unittest.SkipTest(f"{sys.executable} alone is not clean under valgrind:\n"
                            + described(alone))


def run_host(scenario, folders, wrapper=()):
    env = {}
    if wrapper:
        env["PYTHONMALLOC"] = "malloc"
    if os.environ.get("RUNLOG_SANITIZED"):
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return subprocess.run([*wrapper, HOST, scenario, *folders], env=support.child_env(extra=env),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)


def described(done):
    return (f"exit status {done.returncode}\n--- stdout\n{done.stdout}"
            f"\n--- stderr\n{done.stderr}")


class RestartTest(unittest.TestCase):

    def setUp(self):
        # Skips in setUp, not on the class or in setUpClass: those would leave
        # no test run, which 3.12's unittest counts as a failure.
        if not HOST:
            self.skipTest("this build has no restart host (tests of an installed runlog, "
                          "or an interpreter without a libpython to embed)")
        self.wrapper = valgrind_command() if VALGRIND else []
        # The control: the same restarts without runlog. A CPython that
        # already fails there cannot tell anything about the module.
        done = self.play("datetime-only", self.folders(4))
        quiet = "--undef-value-errors=no"
        if VALGRIND and done.returncode == VALGRIND_ERRORS and quiet not in self.wrapper:
            # Clean alone, but not in the host (3.11.2: the same uninitialised
            # values, from the host's reads of the clock).
            self.wrapper = [*self.wrapper, quiet]
            done = self.play("datetime-only", self.folders(4))
        if done.returncode != 0:
            self.assertIn("restart_host: runtime 1 ended", done.stderr,
                          "the host fails before any restart:\n" + described(done))
            self.skipTest(f"CPython {sys.version.split()[0]} itself fails in a restarted runtime "
                          "that imports datetime and reads its clock, without runlog: the host's "
                          "datetime-only run ended with " + described(done))

    def folders(self, count):
        root = tempfile.mkdtemp(prefix="runlog-restarts-")
        self.addCleanup(shutil.rmtree, root, True)
        folders = [os.path.join(root, f"runtime{n}") for n in range(1, count + 1)]
        for folder in folders:
            os.mkdir(folder)
        return folders

    def play(self, scenario, folders):
        return run_host(scenario, folders, self.wrapper)

    def test_scenarios(self):
        for scenario, logs in SCENARIOS.items():
            with self.subTest(scenario):
                if scenario in CPYTHON_FAILS:
                    self.skipTest(CPYTHON_FAILS[scenario])
                folders = self.folders(len(logs))
                done = self.play(scenario, folders)
                self.assertEqual(done.returncode, 0, described(done))
                self.assertEqual(done.stdout,
                                 "".join(f"{message}\n" for log in logs for _, message in log))
                for folder, log in zip(folders, logs):
                    if not log:
                        self.assertEqual(tree(folder), [])
                        continue
                    self.assertEqual(tree(folder), ["Log/", "Log/Log_20240105.log"])
                    self.assertEqual(read(folder + "/Log/Log_20240105.log"),
                                     "".join(f"{level}:root:2024/01/05/07:08 : {message}\n"
                                             for level, message in log))


if __name__ == "__main__":
    unittest.main()
