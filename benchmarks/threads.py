"""Writer throughput with 1, 2, 4 and 8 threads, on a GIL build and on a
free-threaded build of the same CPython, the module beside the pure-Python
model (baseline_runlog.py).

    python3 benchmarks/threads.py --build gil=<python>:<module dir> \\
                                  --build ft=<python3.13t>:<module dir> [--calls N]
                                  [--threads 1,2,4,8,15]

Each build runs in fresh interpreters, one per (implementation, thread count):
every thread calls log_Info_write N times into the real logging package (a
file in a scratch folder, standard output a sink that takes a lock), started
together behind a barrier; the best of 3 rounds counts. The report gives
calls per second, each thread count against 1 thread of the same build, and
the free-threaded build against the GIL build (ft/gil) at each count, and
every build against the first one given: ratios of one run, not a timed
test. `--repeat N` measures everything N times, the builds taken in turn at
each thread count (in the reverse order every other time), and gives the
median with the lowest and highest, and each ratio against the first build
per repetition, so that a busy machine's drift shows as spread.
`--ft-env NAME=VALUE` adds to the environment
of the free-threaded builds' children only (PYTHON_GIL=0 keeps the GIL off
for a module that has not declared Py_mod_gil; a GIL build refuses it).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
THREADS = (1, 2, 4, 8)   # the default of --threads


def child(implementation, threads, calls, rounds, stubbed):
    import contextlib
    import threading
    import time
    sys.argv = [os.path.join(os.getcwd(), "host")]
    sys.path.insert(0, HERE)
    if implementation == "model":
        import baseline_runlog as runlog
    else:
        import runlog
    import cases

    class Sink:
        lock = threading.Lock()

        def write(self, text):
            with self.lock:
                return len(text)

        def flush(self):
            pass

    sys.stdout = Sink()
    runlog.log_Info_write("configured")
    best = None
    # --stubbed: the collaborators of bench_runlog.py's stubbed writer, so
    # that the threads run little but the writer's own work.
    stack = contextlib.ExitStack()
    if stubbed:
        stack.enter_context(cases.state("stubbed", [runlog]))
    for _ in range(rounds):
        barrier = threading.Barrier(threads + 1)

        def work():
            write = runlog.log_Info_write
            barrier.wait()
            for _ in range(calls):
                write("a line of the run log")

        workers = [threading.Thread(target=work) for _ in range(threads)]
        for w in workers:
            w.start()
        barrier.wait()
        start = time.perf_counter()
        for w in workers:
            w.join()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    stack.close()
    gil = getattr(sys, "_is_gil_enabled", lambda: True)()
    sys.stdout = sys.__stdout__
    print(json.dumps({"rate": threads * calls / best, "gil": gil}))


def measure(python, module_dir, env_extra, implementation, threads, calls, rounds, stubbed):
    env = dict(os.environ, PYTHONPATH=module_dir, PYTHONDONTWRITEBYTECODE="1", **env_extra)
    with tempfile.TemporaryDirectory() as scratch:
        done = subprocess.run(
            [python, os.path.abspath(__file__), "--child", implementation, str(threads),
             str(calls), str(rounds), str(int(stubbed))],
            cwd=scratch, env=env, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{python} {implementation} x{threads}: {done.stderr[-2000:]}")
    return json.loads(done.stdout.splitlines()[-1])


def free_threaded(python):
    return subprocess.run(
        [python, "-c", "import sysconfig; print(sysconfig.get_config_var('Py_GIL_DISABLED'))"],
        capture_output=True, text=True, check=True).stdout.strip() == "1"


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], *map(int, sys.argv[3:7]))
        return
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", action="append", required=True,
                   help="label=python:module_dir (give gil=... and ft=...)")
    p.add_argument("--calls", type=int, default=5_000, help="calls per thread and round")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--threads", default=",".join(map(str, THREADS)),
                   help="comma-separated thread counts (the first one is the reference)")
    p.add_argument("--stubbed", action="store_true",
                   help="the stubbed writer's stand-ins instead of real logging")
    p.add_argument("--repeat", type=int, default=1,
                   help="measure everything N times, the builds alternating")
    p.add_argument("--ft-env", action="append", default=[],
                   help="NAME=VALUE for the free-threaded builds' children")
    args = p.parse_args()
    counts = [int(n) for n in args.threads.split(",")]
    ft_env = dict(item.split("=", 1) for item in args.ft_env)
    builds = {}
    for item in args.build:
        label, rest = item.split("=", 1)
        python, module_dir = rest.rsplit(":", 1)
        builds[label] = (python, os.path.abspath(module_dir))
    env_extra = {label: ft_env if free_threaded(python) else {}
                 for label, (python, _) in builds.items()}
    runs = {}   # (label, implementation, threads): calls per second, one a repetition
    for repetition in range(args.repeat):
        order = list(builds) if repetition % 2 == 0 else list(reversed(builds))
        for implementation in ("runlog", "model"):
            for n in counts:
                for label in order:
                    python, module_dir = builds[label]
                    found = measure(python, module_dir, env_extra[label], implementation, n,
                                    args.calls, args.rounds, args.stubbed)
                    runs.setdefault((label, implementation, n), []).append(found["rate"])
                    print(f"{label:>4} {implementation:<6} {n} thread(s): {found['rate']:>10,.0f} "
                          f"calls/s (GIL {'on' if found['gil'] else 'off'})", flush=True)
    rates = {key: statistics.median(found) for key, found in runs.items()}
    if args.repeat > 1:
        print(f"\nmedian of {args.repeat} (lowest to highest), calls/s:")
        for (label, implementation, n), found in runs.items():
            print(f"{label:>4} {implementation:<6} {n}: {rates[label, implementation, n]:>10,.0f} "
                  f"({min(found):,.0f} to {max(found):,.0f})")
    print("\nagainst 1 thread of the same build and implementation:")
    for (label, implementation, n), rate in rates.items():
        print(f"{label:>4} {implementation:<6} {n}: "
              f"{rate / rates[label, implementation, counts[0]]:.2f}x")
    if "gil" in builds and "ft" in builds:
        print("\nfree-threaded against GIL build (ft/gil), same implementation and threads:")
        for implementation in ("runlog", "model"):
            cells = "  ".join(f"{n}: {rates['ft', implementation, n] / rates['gil', implementation, n]:.2f}x"
                              for n in counts)
            print(f"  {implementation:<6} {cells}")
        print("\nrunlog against the model on each build, same threads:")
        for label in builds:
            cells = "  ".join(f"{n}: {rates[label, 'runlog', n] / rates[label, 'model', n]:.2f}x"
                              for n in counts)
            print(f"  {label:>4} {cells}")
    first = next(iter(builds))
    if len(builds) > 1:
        print(f"\nagainst the first build ({first}), same implementation and threads"
              f"{' (medians)' if args.repeat > 1 else ''}:")
        for label in list(builds)[1:]:
            for implementation in ("runlog", "model"):
                cells = "  ".join(
                    f"{n}: {rates[label, implementation, n] / rates[first, implementation, n]:.2f}x"
                    for n in counts)
                print(f"  {label:>4} {implementation:<6} {cells}")
                if args.repeat > 1:
                    for n in counts:
                        each = " ".join(f"{mine / theirs:.2f}" for mine, theirs in
                                        zip(runs[label, implementation, n],
                                            runs[first, implementation, n]))
                        print(f"       {n:>3} thread(s), each repetition: {each}")


if __name__ == "__main__":
    main()
