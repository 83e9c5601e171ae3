"""Threads and processes writing the run log at once, and daemon threads inside
the module when the interpreter exits.

The module takes no lock of its own: the logging package serialises the
configuration and every line, and the folder test and the folder creation are
two steps that another writer can come between. Under load that must still
give one configuring call (one file handler on the root logger), every line
whole and present exactly once, every echo present, no FileExistsError from
the folder race, and no deadlock (every wait here is bounded).

CPython 3.9 to 3.13 end a daemon thread that wants the interpreter lock during
finalisation with pthread_exit, an unwind through every frame on its stack,
the module's among them; the process must still exit as a pure-Python host
would, with its main thread's status and output. From 3.14 on such a thread is
not ended: it stays blocked for good where it asked for the lock (or, without
the GIL, to run again), inside the module's call, until the process ends; the
exit must then neither wait for it nor need anything that it holds.

RUNLOG_LONG=1 writes ten times as many messages, and starts seven times as
many exiting hosts.
"""
import os
import re
import subprocess
import sys
import sysconfig
import tempfile
import time
import unittest

import support

LONG = os.environ.get("RUNLOG_LONG") == "1"
THREADS = 16 if LONG else 12
PER_THREAD = 10_000 if LONG else 1_000
RACE_ROUNDS = 500 if LONG else 50
PROCESSES = 8 if LONG else 6
PER_PROCESS = 10_000 if LONG else 1_000
WAIT = 600 if LONG else 120
EXIT_RUNS = 21 if LONG else 3        # exiting hosts per function
DAEMONS = 4

LINE = re.compile(r"(INFO|WARNING|ERROR):root:\d{4}/\d\d/\d\d/\d\d:\d\d : (<[^<>]*>)")
MESSAGE = re.compile(r"<[^<>]*>")
# Which writer wrote message i of a writer thread or process: the first call is
# log_Info_write, so that whichever first call configures, INFO lines are kept.
LEVELS = ("INFO", "WARNING", "ERROR")


def level_of(worker, i):
    return LEVELS[0] if i == 0 else LEVELS[(worker + i) % 3]


# --- child side --------------------------------------------------------------

def _describe_handlers(logging):
    root = logging.getLogger()
    return {"handlers": [[type(h).__name__, getattr(h, "baseFilename", None)]
                         for h in root.handlers],
            "level": root.level}


def _start_threads(work, count):
    import threading
    threads = [threading.Thread(target=work, args=(t,), daemon=True) for t in range(count)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + WAIT
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    stuck = [t.name for t in threads if t.is_alive()]
    if stuck:
        import faulthandler
        faulthandler.dump_traceback(all_threads=True)
    return stuck


class LockedEcho:
    """Standard output for writer threads. CPython 3.9's text files are not
    safe for writes from several threads at once: print() from twelve threads
    into one open() file writes stray bytes from memory into it. Each write
    here goes to the real file under a lock."""

    def __init__(self, file):
        import threading
        self.file, self.lock = file, threading.Lock()

    def write(self, text):
        with self.lock:
            return self.file.write(text)

    def flush(self):
        with self.lock:
            self.file.flush()


def child_threads(exe_dir, echo_path, threads, per_thread):
    """Writer threads whose first calls race: configuration and folder."""
    import threading
    import traceback
    sys.argv = [os.path.join(exe_dir, "host")]
    import logging
    import runlog
    sys.setswitchinterval(1e-5)   # switch threads as often as can be
    sys.stdout = LockedEcho(open(echo_path, "w"))
    writers = {level: getattr(runlog, name) for name, level, _, _ in support.WRITERS}
    start = threading.Barrier(threads)
    errors = []

    def work(t):
        try:
            start.wait(WAIT)
            for i in range(per_thread):
                writers[level_of(t, i)](f"<t{t:02d}-m{i:05d}>")
        except BaseException:
            errors.append(traceback.format_exc())

    stuck = _start_threads(work, threads)
    sys.stdout.flush()
    support.report({"errors": errors, "stuck": stuck, **_describe_handlers(logging)})
    os._exit(0)   # a stuck daemon thread must not hold up the exit


def child_folder_race(exe_dir, threads, rounds):
    """Every thread's folder test answers "missing" before any thread creates
    the folder, so that all but one creation meet FileExistsError."""
    import threading
    import traceback
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    real_os = runlog.os
    sys.stdout = open(os.devnull, "w")
    gate = threading.Barrier(threads)
    state = threading.local()
    counts = {"exists": 0, "created": 0}
    counting = threading.Lock()

    class Path:
        def __getattr__(self, name):
            return getattr(real_os.path, name)

        @staticmethod
        def isdir(path):
            # The first test of a round gives its answer only once every
            # thread has tested; the test after a FileExistsError does not wait.
            answer = real_os.path.isdir(path)
            if getattr(state, "round", None) != current[0]:
                state.round = current[0]
                gate.wait(WAIT)
            return answer

    class Os:
        path = Path()

        def __getattr__(self, name):
            return getattr(real_os, name)

        @staticmethod
        def mkdir(path):
            try:
                real_os.mkdir(path)
                outcome = "created"
            except FileExistsError:
                outcome = "exists"
                raise
            finally:
                with counting:
                    counts[outcome] += 1

    runlog.os = Os()
    current = [0]
    errors = []
    round_done = threading.Barrier(threads)

    def work(t):
        try:
            for r in range(rounds):
                if t == 0:
                    current[0] = r
                    runlog.exe_dir = os.path.join(exe_dir, f"round-{r:03d}")
                    os.mkdir(runlog.exe_dir)
                round_done.wait(WAIT)
                # The first round goes through the writers, whose first calls
                # also race for the configuration.
                if r == 0:
                    runlog.log_Info_write(f"<t{t:02d}>")
                else:
                    runlog.make_Log_folder()
                round_done.wait(WAIT)
        except BaseException:
            errors.append(traceback.format_exc())
            # The others must not wait for this thread until the time-out.
            gate.abort()
            round_done.abort()

    stuck = _start_threads(work, threads)
    folders = sorted(name for name in os.listdir(exe_dir)
                     if os.path.isdir(os.path.join(exe_dir, name, "Log")))
    support.report({"errors": errors, "stuck": stuck, "folders": folders, **counts})
    os._exit(0)


class SlowSink:
    """Standard output of a host whose daemon threads are inside the module at
    exit. Its flush, which finalisation calls after it has begun to end
    threads, runs Python code for a while: the daemon threads, waiting for
    the interpreter lock inside the module's frames, get it back meanwhile
    and are ended there (without it they would mostly stay blocked until the
    process ends, which unwinds nothing)."""

    def write(self, text):
        return len(text)

    def flush(self):
        end = time.monotonic() + 0.02
        while time.monotonic() < end:
            pass


class SleepingClock:
    """datetime.datetime for datetime_To_str: now() gives up the interpreter
    lock, as a clock that reads a device would, so that a thread waits for
    the lock inside datetime_To_str."""

    def __init__(self, real):
        self.real = real

    def now(self):
        time.sleep(0)
        return self.real.now()


def child_daemons_at_exit(exe_dir, function):
    """Daemon threads loop on `function` while the main thread returns."""
    import threading
    import types
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    sys.stdout = SlowSink()
    sys.setswitchinterval(1e-6)
    if function == "datetime_To_str":
        runlog.datetime = types.SimpleNamespace(datetime=SleepingClock(runlog.datetime.datetime))
    call = getattr(runlog, function)
    args = () if function in ("datetime_To_str", "make_Log_folder") else ("<daemon>",)
    running = threading.Semaphore(0)

    def loop():
        call(*args)
        running.release()
        while True:
            call(*args)

    for _ in range(DAEMONS):
        threading.Thread(target=loop, daemon=True).start()
    for _ in range(DAEMONS):
        running.acquire()
    time.sleep(0.02)
    # Left in the buffer: finalisation writes it out, unless the process dies.
    sys.__stdout__.write("main thread done\n")


def child_process(exe, go, count, worker):
    """One of the writer processes: waits for the start signal (the file
    `go`), then writes `count` messages."""
    sys.argv = [exe]
    import runlog
    writers = {level: getattr(runlog, name) for name, level, _, _ in support.WRITERS}
    deadline = time.monotonic() + WAIT
    while not os.path.exists(go):
        if time.monotonic() > deadline:
            sys.exit("no start signal")
        time.sleep(0.0005)
    for i in range(count):
        writers[level_of(worker, i)](f"<p{worker:02d}-m{i:05d}>")


# --- parent side -------------------------------------------------------------

class StressCase(support.ChildTestCase):

    def run_entry(self, entry, *args, cwd):
        return self.report_of("test_stress", entry, *args, cwd=cwd, timeout=WAIT + 60)

    def read_log(self, exe_dir):
        """Every line of every log file in the log folder (one, unless the day
        changed while the test ran)."""
        folder = os.path.join(exe_dir, "Log")
        lines = []
        for name in sorted(os.listdir(folder)):
            self.assertRegex(name, r"^Log_\d{8}\.log$")
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                lines += f.read().splitlines()
        return lines

    def assertLinesOnceEach(self, lines, expected):
        """expected: message -> level. Every line whole, each message once."""
        torn = [line for line in lines if not LINE.fullmatch(line)]
        self.assertEqual(torn, [], f"{len(torn)} torn or foreign lines")
        seen = {}
        for line in lines:
            level, message = LINE.fullmatch(line).groups()
            seen.setdefault(message, []).append(level)
        missing = sorted(set(expected) - set(seen))
        twice = sorted(m for m, levels in seen.items() if len(levels) > 1)
        foreign = sorted(set(seen) - set(expected))
        wrong = sorted(m for m, levels in seen.items()
                       if m in expected and levels[0] != expected[m])
        self.assertEqual((missing[:10], twice[:10], foreign[:10], wrong[:10]), ([], [], [], []),
                         f"lost {len(missing)}, doubled {len(twice)}, foreign {len(foreign)}, "
                         f"wrong level {len(wrong)} of {len(expected)}")

    def assertEchoedOnceEach(self, text, expected):
        counts = {}
        for message in MESSAGE.findall(text):
            counts[message] = counts.get(message, 0) + 1
        self.assertEqual(sorted(m for m in expected if counts.get(m) != 1)[:10], [])
        self.assertEqual(sum(counts.values()), len(expected))


class TestThreads(StressCase):

    def test_racing_first_calls_and_thousands_of_lines(self):
        with tempfile.TemporaryDirectory() as exe_dir:
            echo = os.path.join(exe_dir, "echo.txt")
            result = self.run_entry("child_threads", exe_dir, echo, THREADS, PER_THREAD,
                                    cwd=exe_dir)
            self.assertEqual(result["stuck"], [], "deadlock: threads still running")
            self.assertEqual(result["errors"], [])
            # One configuring call: one handler, a file handler on the file of
            # that call, at the level of the first calls (all log_Info_write).
            self.assertEqual(len(result["handlers"]), 1, result["handlers"])
            kind, path = result["handlers"][0]
            self.assertEqual(kind, "FileHandler")
            self.assertRegex(path, "^" + re.escape(os.path.join(exe_dir, "Log")) +
                             r"/Log_\d{8}\.log$")
            self.assertEqual(result["level"], 20)
            expected = {f"<t{t:02d}-m{i:05d}>": level_of(t, i)
                        for t in range(THREADS) for i in range(PER_THREAD)}
            self.assertLinesOnceEach(self.read_log(exe_dir), expected)
            with open(echo, encoding="utf-8") as f:
                self.assertEchoedOnceEach(f.read(), expected)

    def test_every_folder_test_before_any_creation(self):
        with tempfile.TemporaryDirectory() as exe_dir:
            result = self.run_entry("child_folder_race", exe_dir, THREADS, RACE_ROUNDS,
                                    cwd=exe_dir)
            self.assertEqual(result["stuck"], [], "deadlock: threads still running")
            self.assertEqual(result["errors"], [], "a call failed in the folder race")
            self.assertEqual(result["folders"], [f"round-{r:03d}" for r in range(RACE_ROUNDS)])
            # Each round: one creation, every other thread's creation lost the race.
            self.assertEqual(result["created"], RACE_ROUNDS)
            self.assertEqual(result["exists"], RACE_ROUNDS * (THREADS - 1))
            lines = self.read_log(os.path.join(exe_dir, "round-000"))
            self.assertLinesOnceEach(lines, {f"<t{t:02d}>": "INFO" for t in range(THREADS)})


class TestProcesses(StressCase):

    def test_processes_started_together_on_one_fresh_exe_dir(self):
        with tempfile.TemporaryDirectory() as root:
            exe_dir = os.path.join(root, "exe")
            os.mkdir(exe_dir)
            go = os.path.join(root, "go")
            children = []
            with tempfile.TemporaryDirectory() as scripts:
                for p in range(PROCESSES):
                    script = os.path.join(scripts, f"p{p}.py")
                    with open(script, "w") as f:
                        f.write(support.calling("test_stress", "child_process",
                                                os.path.join(exe_dir, "host"), go,
                                                PER_PROCESS, p))
                    children.append(subprocess.Popen(
                        [sys.executable, script], cwd=root, env=support.child_env(),
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, text=True))
                # Every process is up and waiting before any of them writes.
                open(go, "w").close()
                outputs = []
                try:
                    for child in children:
                        outputs.append(child.communicate(timeout=WAIT))
                finally:
                    for child in children:
                        if child.poll() is None:
                            child.kill()
                            child.wait()
            for p, (child, (out, err)) in enumerate(zip(children, outputs)):
                with self.subTest(process=p):
                    self.assertEqual((child.returncode, err), (0, ""))
                    self.assertEchoedOnceEach(out, {f"<p{p:02d}-m{i:05d}>"
                                                    for i in range(PER_PROCESS)})
            expected = {f"<p{p:02d}-m{i:05d}>": level_of(p, i)
                        for p in range(PROCESSES) for i in range(PER_PROCESS)}
            self.assertLinesOnceEach(self.read_log(exe_dir), expected)


FREE_THREADED_3_13 = (bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
                      and sys.version_info < (3, 14))


class TestDaemonThreadsAtExit(StressCase):

    FUNCTIONS = ("log_Info_write", "log_Warning_write", "log_Error_write", "make_Log_folder",
                 "datetime_To_str")

    @staticmethod
    def child_env():
        # What an ended thread held is never freed: LeakSanitizer reports it
        # at exit for a host written in Python as well (the thread's start
        # record, its frames and their objects), so it is not asked here.
        # ASan's other checks stay on.
        options = os.environ.get("ASAN_OPTIONS")
        extra = {"ASAN_OPTIONS": options.replace("detect_leaks=1", "detect_leaks=0")} \
            if options else {}
        return support.child_env(extra=extra)

    # The free-threaded 3.13.5 itself hangs at exit now and then with daemon
    # threads that log: the main thread waits for the type lock in
    # finalisation. The pure-Python model does the same (docs/platform-notes.md).
    # 3.14t, which leaves such threads blocked, exits.
    # CPython's own faults make a run fail here, very rarely, with or without
    # the module: a daemon thread that reads its freed thread state in
    # take_gil (a segfault, seen on 3.11) and a main thread that waits for a
    # switch that no thread makes (a hang, 3.9). What was run and the
    # backtraces: docs/platform-notes.md.
    @unittest.skipIf(FREE_THREADED_3_13,
                     "the free-threaded 3.13 hangs at exit with such daemon threads, runlog or not")
    def test_host_exits_with_its_main_threads_status(self):
        with tempfile.TemporaryDirectory() as root:
            runs = [(function, n) for function in self.FUNCTIONS for n in range(EXIT_RUNS)]
            # A few at a time: each child keeps its four threads busy.
            for start in range(0, len(runs), 8):
                children = []
                for function, n in runs[start:start + 8]:
                    exe_dir = os.path.join(root, f"{function}-{n}")
                    os.mkdir(exe_dir)
                    code = support.calling("test_stress", "child_daemons_at_exit", exe_dir,
                                           function)
                    children.append((function, n, subprocess.Popen(
                        [sys.executable, "-c", code], cwd=exe_dir, env=self.child_env(),
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, text=True)))
                for function, n, child in children:
                    try:
                        out, err = child.communicate(timeout=WAIT)
                    finally:
                        if child.poll() is None:
                            child.kill()
                            child.wait()
                    with self.subTest(function=function, run=n):
                        self.assertEqual((child.returncode, out, err),
                                         (0, "main thread done\n", ""))


if __name__ == "__main__":
    unittest.main()
