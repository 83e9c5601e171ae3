"""Faults of the file system and of standard output, injected into a running host.

Each fault gives what the module's failure rules say: the exception of the step
that failed, raised after the steps before it (the echo comes before the
folder, the folder before the configuration) and with nothing after it done;
or, for a line that cannot be written, the logging package's own handling: a
report on standard error, and the writer returns None. Nothing written before
the fault is lost, and once the fault is removed the next call works.

Every fault is tried both in a fresh process, where it meets the configuring
call, and where it can be, in a process that has written lines already (the
fault then stands under a new exe_dir, as when a host rebinds it).
"""
import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

DAY, MINUTE = "20240105", "2024/01/05/07:08"
LINE = re.compile(r"(INFO|WARNING|ERROR):root:" + re.escape(MINUTE) + r" : (.*)")


# --- child side --------------------------------------------------------------

class Frozen:
    """The clock stand-in: a datetime module whose now() is 5 January 2024,
    07:08:09, so that the file that a fault blocks is known beforehand."""

    def __init__(self):
        import datetime
        moment = datetime.datetime(2024, 1, 5, 7, 8, 9)

        class FrozenDateTime(datetime.datetime):
            @classmethod
            def now(cls, tz=None):
                return moment

        self.datetime = FrozenDateTime


class ClosedStdout:
    def __init__(self):
        import io
        self.file = io.StringIO()
        self.file.close()

    def install(self):
        return self.file


class RaisingStdout:
    def write(self, text):
        raise OSError(errno.EIO, "stdout refused the write")

    def flush(self):
        pass


def _stdout_none():
    return None


class Fault:
    """One fault: what puts it in place at `where` (a folder that is exe_dir
    while the fault stands), what removes it, and what a writer call gives
    while it stands."""

    def __init__(self, name, inject, remove, raises=None, errno=None, echo=True,
                 stdout=None, after_lines=True):
        self.name, self.inject, self.remove = name, inject, remove
        self.raises, self.errno, self.echo, self.stdout = raises, errno, echo, stdout
        # False when the fault can only meet a configuring call.
        self.after_lines = after_lines


def _make_file_named_log(where):
    with open(os.path.join(where, "Log"), "w") as f:
        f.write("a file, not the folder\n")


def _check_file_named_log(where):
    with open(os.path.join(where, "Log")) as f:
        if f.read() != "a file, not the folder\n":
            raise AssertionError("the file named Log was changed")
    os.remove(os.path.join(where, "Log"))


def _make_dir_at_log_file(where):
    os.makedirs(os.path.join(where, "Log", f"Log_{DAY}.log"))


def _remove_dir_at_log_file(where):
    os.rmdir(os.path.join(where, "Log", f"Log_{DAY}.log"))


def _make_missing(where):
    os.rmdir(where)


def _nothing(where):
    pass


FAULTS = {f.name: f for f in [
    Fault("a file named Log", _make_file_named_log, _check_file_named_log,
          raises=FileExistsError, errno=errno.EEXIST),
    Fault("a directory at the log file path", _make_dir_at_log_file, _remove_dir_at_log_file,
          raises=IsADirectoryError, errno=errno.EISDIR, after_lines=False),
    Fault("a missing exe_dir", _make_missing, os.mkdir,
          raises=FileNotFoundError, errno=errno.ENOENT),
    Fault("sys.stdout None", _nothing, _nothing, echo=False, stdout=_stdout_none),
    Fault("sys.stdout closed", _nothing, _nothing, raises=ValueError, echo=False,
          stdout=lambda: ClosedStdout().install()),
    Fault("sys.stdout raising on write", _nothing, _nothing, raises=OSError,
          errno=errno.EIO, echo=False, stdout=RaisingStdout),
]}


def child_fault(name, exe_dir, after_lines):
    """Runs one fault in this fresh process; raises AssertionError on the
    first thing that differs, and prints a summary line."""
    import logging
    fault = FAULTS[name]
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    runlog.datetime = Frozen()
    echo_path = os.path.join(os.path.dirname(exe_dir), "echo.txt")
    echo = sys.stdout = open(echo_path, "w", buffering=1)
    root = logging.getLogger()
    writers = [runlog.log_Info_write, runlog.log_Warning_write, runlog.log_Error_write]

    def echoed():
        with open(echo_path) as f:
            return f.read().splitlines()

    def logged(folder):
        path = os.path.join(folder, "Log", f"Log_{DAY}.log")
        if not os.path.isfile(path):
            return []
        with open(path) as f:
            lines = f.read().splitlines()
        torn = [line for line in lines if not LINE.fullmatch(line)]
        if torn:
            raise AssertionError(f"torn lines {torn}")
        return [LINE.fullmatch(line).group(2) for line in lines]

    def check(what, got, expected):
        if got != expected:
            raise AssertionError(f"{name}: {what}: {got!r}, expected {expected!r}")

    log_home = exe_dir
    written = []
    if after_lines:
        for i, writer in enumerate(writers):
            writer(f"before {i}")
            written.append(f"before {i}")
        where = os.path.join(os.path.dirname(exe_dir), "moved")
        os.mkdir(where)
        runlog.exe_dir = where
    else:
        where = exe_dir
    handlers_before = list(root.handlers)
    fault.inject(where)
    faulty = fault.stdout() if fault.stdout else echo
    sys.stdout = faulty
    for i, writer in enumerate(writers * 2):
        msg = f"during {i}"
        try:
            result = writer(msg)
        except BaseException as e:
            result = e
        if fault.raises is None:
            check(f"result of {msg}", result, None)
            written.append(msg)
        else:
            check(f"exception of {msg}", type(result), fault.raises)
            if fault.errno is not None:
                check(f"errno of {msg}", result.errno, fault.errno)
            check(f"traceback entry of {msg}", support.entry_names(result)[1],
                  f"runlog.{writer.__qualname__}")
            # A failed call configures nothing.
            check(f"handlers after {msg}", root.handlers, handlers_before)
            check(f"root level after {msg}", root.level,
                  logging.INFO if after_lines else logging.WARNING)
    sys.stdout = echo
    check("echo while the fault stood",
          [line for line in echoed() if line.startswith("during")],
          [f"during {i}" for i in range(6)] if fault.echo else [])
    # A fault of standard output stops the call before the folder step.
    if fault.stdout and fault.raises and not after_lines:
        check("log folder after an echo that failed", os.path.exists(where + "/Log"), False)
    check("lines while the fault stood", logged(log_home), written)
    fault.remove(where)
    for i, writer in enumerate(writers):
        check(f"result after the fault, call {i}", writer(f"after {i}"), None)
        written.append(f"after {i}")
    check("lines after the fault", logged(log_home), written)
    check("log folder after the fault", os.path.isdir(where + "/Log"), True)
    check("handlers after the fault", [type(h).__name__ for h in root.handlers],
          ["FileHandler"])
    check("echo after the fault", echoed()[-3:], [f"after {i}" for i in range(3)])
    support.report({"fault": name, "lines kept": len(written)})


def child_full_disk(exe_dir):
    """exe_dir is a small tmpfs. Lines are written, the disk is filled, more
    lines are written, the filler is removed, and one more line follows."""
    import logging
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    runlog.datetime = Frozen()
    sys.stdout = open(os.devnull, "w")
    before = [f"before {i:03d}" for i in range(20)]
    for msg in before:
        runlog.log_Info_write(msg)
    filler = os.path.join(exe_dir, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
    try:
        while True:
            os.write(fd, b"x" * 512)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)
    # More than the log file's last page can take, so that writes fail.
    results = {runlog.log_Info_write(f"during {i:03d} " + "x" * 60) for i in range(200)}
    if results != {None}:
        raise AssertionError(f"writer results on a full disk: {results}")
    os.remove(filler)
    runlog.log_Info_write("after the disk had room again")
    logging.getLogger().handlers[0].flush()
    with open(os.path.join(exe_dir, "Log", f"Log_{DAY}.log")) as f:
        lines = f.read().splitlines()
    if lines[:len(before)] != [f"INFO:root:{MINUTE} : {m}" for m in before]:
        raise AssertionError(f"lines written before the disk was full were lost: {lines[:25]}")
    if lines[-1] != f"INFO:root:{MINUTE} : after the disk had room again":
        raise AssertionError(f"the line after the fault is missing: {lines[-3:]}")
    kept = sum(1 for line in lines if " : during " in line)
    support.report({"lines": len(lines), "kept during the fault": kept})


# --- parent side -------------------------------------------------------------

def _plain_env():
    """The environment for tools other than the interpreter: a sanitizer
    runtime preloaded into `mount` would report that tool's own leaks."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


class FaultCase(support.ChildTestCase):

    def run_entry(self, entry, *args, cwd):
        """Runs a child entry that must end well; gives (its one report, its
        standard error)."""
        done = self.run_passing_child(support.calling("test_faults", entry, *args), cwd=cwd)
        reports, _ = support.split_reports(done.stdout)
        self.assertEqual(len(reports), 1, done.stdout)
        return reports[0], done.stderr


class TestFaults(FaultCase):

    def test_each_fault_then_its_removal(self):
        for name, fault in FAULTS.items():
            for after_lines in (False, True) if fault.after_lines else (False,):
                with self.subTest(fault=name, after_lines=after_lines), \
                        tempfile.TemporaryDirectory() as root:
                    exe_dir = os.path.join(root, "exe")
                    os.mkdir(exe_dir)
                    found, stderr = self.run_entry("child_fault", name, exe_dir, after_lines,
                                                   cwd=root)
                    # No fault here is one that logging reports on its own.
                    self.assertNotIn("Logging error", stderr)
                    # The lines before the fault (if any), during it when it
                    # leaves the writers working, and after it.
                    during = 0 if fault.raises else 6
                    self.assertEqual(found, {"fault": name, "lines kept":
                                             (3 if after_lines else 0) + during + 3})

    def test_full_disk(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("needs a Linux tmpfs")
        mount_point = tempfile.mkdtemp(prefix="runlog-full-")
        self.addCleanup(shutil.rmtree, mount_point, True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                                  mount_point], env=_plain_env(), capture_output=True,
                                 text=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a small tmpfs here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", mount_point], env=_plain_env(),
                        capture_output=True)
        found, stderr = self.run_entry("child_full_disk", mount_point,
                                       cwd=tempfile.gettempdir())
        # logging reported the failed writes on standard error itself.
        self.assertIn("--- Logging error ---", stderr)
        self.assertIn("No space left on device", stderr)
        # Some lines of the fault may have gone into the file's last page.
        self.assertEqual(found["lines"], 20 + found["kept during the fault"] + 1)


if __name__ == "__main__":
    unittest.main()
