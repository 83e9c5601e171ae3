"""ThreadSanitizer stress of the module on a free-threaded CPython, with the GIL
kept off. First, threads released at once by a barrier make every function
fail for the first time in the process, each exception gaining its traceback
entry. Then writer threads call every function while other threads rebind every
name the writers resolve (the module's logging, os, datetime, exe_dir,
datetime_To_str and make_Log_folder, and the functions and levels on a
stand-in logging module) to fresh objects that behave the same, so each
writer call stays valid whatever it reads.

    python3 tests/tsan/stress.py --python <TSan python3.13t> --module-dir <dir>
                                 --suppressions <tree>/Tools/tsan/suppressions_free_threading.txt
                                 [--seconds N] [--writers N] [--rebinders N]
                                 [--first-failures N]

The parent (any Python 3) runs the child on the TSan interpreter with
PYTHON_GIL=0 and TSan's reports written to files, then sorts the reports:
it fails when any report has a frame of the module (its sources or its shared
object), or when the child did not finish cleanly. Reports that name only
CPython are counted and shown by kind, not failed on.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


# --- child: runs on the TSan interpreter ---------------------------------------

def first_failures(runlog, threads):
    """Every function fails in `threads` threads at once, for the first time
    in the process: the writers for their argument, the others (and the
    writers, called properly) in their bodies, with no os or datetime."""
    import threading

    barrier = threading.Barrier(threads)
    wrong = []
    calls = [lambda: runlog.log_Info_write(), lambda: runlog.log_Error_write(1, 2),
             lambda: runlog.log_Warning_write(message=1), runlog.datetime_To_str,
             runlog.make_Log_folder, lambda: runlog.log_Info_write("line")]

    def fail_each():
        barrier.wait()
        for call in calls:
            try:
                call()
                wrong.append(f"{call} did not fail")
            except (TypeError, AttributeError) as e:
                entries, tb = [], e.__traceback__
                while tb is not None:
                    entries.append(tb.tb_frame.f_code.co_name)
                    tb = tb.tb_next
                if not any(name.startswith("runlog.") for name in entries):
                    wrong.append(f"{call}: no traceback entry of runlog in {entries}")

    saved = runlog.os, runlog.datetime
    runlog.os = runlog.datetime = None
    workers = [threading.Thread(target=fail_each) for _ in range(threads)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    runlog.os, runlog.datetime = saved
    return wrong


def child(seconds, writers, rebinders, failing):
    import datetime
    import functools
    import logging
    import threading
    import time
    import types

    exe_dir = os.getcwd()
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog

    assert not sys._is_gil_enabled(), "the GIL is on"

    class Sink:
        """A standard output that takes a lock: the interpreter's text file
        is not what this checks."""
        lock = threading.Lock()

        def write(self, text):
            with self.lock:
                return len(text)

        def flush(self):
            pass

    sys.stdout = Sink()
    failures = first_failures(runlog, failing)

    class Level(int):
        """A level equal to logging's own, but a new object each time."""

    real = {"os": os, "datetime": datetime, "logging": logging, "exe_dir": runlog.exe_dir,
            "datetime_To_str": runlog.datetime_To_str,
            "make_Log_folder": runlog.make_Log_folder}
    stand_in = types.ModuleType("logging_stand_in")

    def fill_stand_in():
        stand_in.basicConfig = functools.partial(logging.basicConfig)
        stand_in.info = functools.partial(logging.info)
        stand_in.error = functools.partial(logging.error)
        stand_in.warning = functools.partial(logging.warning)
        stand_in.INFO = Level(logging.INFO)
        stand_in.ERROR = Level(logging.ERROR)
        stand_in.WARNING = Level(logging.WARNING)

    fill_stand_in()

    def fresh(name):
        """A new object that does what runlog's `name` does."""
        if name == "os":
            m = types.ModuleType("os")
            m.path = types.ModuleType("os.path")
            m.path.isdir = os.path.isdir
            m.mkdir = os.mkdir
            return m
        if name == "datetime":
            m = types.ModuleType("datetime")
            m.datetime = datetime.datetime
            return m
        if name == "logging":
            return stand_in
        if name == "exe_dir":
            return "".join(list(real["exe_dir"]))
        function = real[name]
        return lambda: function()

    stop = threading.Event()
    counts = [0] * writers

    def writer(i):
        calls = (runlog.log_Info_write, runlog.log_Error_write, runlog.log_Warning_write)
        try:
            while not stop.is_set():
                calls[counts[i] % 3](f"writer {i} line {counts[i]}")
                runlog.datetime_To_str()
                runlog.make_Log_folder()
                counts[i] += 1
        except BaseException as e:  # noqa: B036 - any failure of a writer is reported
            failures.append(f"writer {i}: {type(e).__name__}: {e}")
            stop.set()

    def rebinder(i):
        names = list(real)
        turn = i
        while not stop.is_set():
            name = names[turn % len(names)]
            setattr(runlog, name, fresh(name) if turn % 2 else real[name])
            if turn % 7 == 0:
                fill_stand_in()
            turn += 1

    threads = [threading.Thread(target=writer, args=(i,)) for i in range(writers)]
    threads += [threading.Thread(target=rebinder, args=(i,)) for i in range(rebinders)]
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    sys.stdout = sys.__stdout__
    print(f"stress: first failures in {failing} threads at once, then {sum(counts)} writer "
          f"rounds by {writers} writers, {rebinders} rebinders, {seconds} s; failures: {failures}")
    sys.exit(1 if failures else 0)


# --- parent: runs the child and sorts TSan's reports ---------------------------

FRAME = re.compile(r"^\s+#\d+ ")


def reports_of(text):
    """TSan's report blocks in a log file's text."""
    return [block for block in text.split("==================") if "ThreadSanitizer:" in block]


def names_runlog(block, module_dir):
    return any(FRAME.match(line) and ("/src/module/" in line or "/src/runlog/" in line
                                      or "runlog.cpython-" in line or "runlog::" in line)
               for line in block.splitlines())


def kind_of(block):
    """The report's summary line without its prefix: the kind and the first
    frame, e.g. "data race .../lookup.h:60 in runlog::Remembered::value..."."""
    found = (re.search(r"SUMMARY: ThreadSanitizer: (.+)", block)
             or re.search(r"ThreadSanitizer: ([^\n]+)", block))
    return found.group(1).strip()


def parent(args):
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ)
        env.update(PYTHON_GIL="0", PYTHONPATH=os.path.abspath(args.module_dir), PYTHONDONTWRITEBYTECODE="1",
                   TSAN_OPTIONS=f"suppressions={args.suppressions} halt_on_error=0 "
                                f"second_deadlock_stack=1 log_path={scratch}/tsan")
        exe_dir = os.path.join(scratch, "exe")
        os.mkdir(exe_dir)
        done = subprocess.run(
            [args.python, os.path.abspath(__file__), "--child", "--seconds", str(args.seconds),
             "--writers", str(args.writers), "--rebinders", str(args.rebinders),
             "--first-failures", str(args.first_failures)],
            cwd=exe_dir, env=env, capture_output=True, text=True, timeout=args.seconds + 600)
        blocks = []
        for path in sorted(glob.glob(f"{scratch}/tsan.*")):
            with open(path, encoding="utf-8", errors="replace") as f:
                blocks += reports_of(f.read())
    ours = [b for b in blocks if names_runlog(b, args.module_dir)]
    kinds = {}
    for b in blocks:
        key = (kind_of(b), b in ours)
        kinds[key] = kinds.get(key, 0) + 1
    print(done.stdout, end="")
    for (kind, mine), n in sorted(kinds.items()):
        print(f"tsan: {n} x {kind}{' (with a runlog frame)' if mine else ' (CPython only)'}")
    if ours:
        print("tsan: the first report with a runlog frame:")
        print(ours[0].strip())
    clean_exit = done.returncode == 0
    if not clean_exit:
        print(f"tsan: the child ended with status {done.returncode}")
        print(done.stderr[-3000:])
    # The closing line says so when the child failed: its report count is then
    # of a run cut short, not a clean one.
    print(f"tsan: {len(blocks)} reports, {len(ours)} with a runlog frame"
          + ("" if clean_exit else f"; the child failed (status {done.returncode})"))
    return 0 if clean_exit and not ours else 1


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--child", action="store_true")
    p.add_argument("--python")
    p.add_argument("--module-dir")
    p.add_argument("--suppressions")
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--writers", type=int, default=6)
    p.add_argument("--rebinders", type=int, default=2)
    p.add_argument("--first-failures", type=int, default=12)
    args = p.parse_args()
    if args.child:
        child(args.seconds, args.writers, args.rebinders, args.first_failures)
    else:
        for need in ("python", "module_dir", "suppressions"):
            if not getattr(args, need):
                p.error(f"--{need.replace('_', '-')} is needed")
        sys.exit(parent(args))


if __name__ == "__main__":
    main()
