"""Benchmarks of runlog against the same five functions written in Python.

    python3.9 benchmarks/bench_runlog.py --module-dir build/default/module

runs every benchmark and prints the report; --quick runs each once, briefly
(a smoke run: the figures are then rough). Nothing is asserted: the report
says for each target whether this run met it, and the exit status is 0
either way. Wall-clock figures are the best of several interleaved rounds;
the instruction counts (callgrind, when valgrind is installed) are the
repeatable ones.
"""
import argparse
import gc
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import callgrind  # noqa: E402
import cases  # noqa: E402

# > 1024 calls: the interpreter's cache for global names in a code object is
# switched on after that many calls.
WARM_UP = 1100


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--module-dir", default=os.path.join(HERE, "..", "build", "default", "module"),
                   help="folder that holds the built runlog module")
    p.add_argument("--quick", action="store_true", help="run each benchmark once, briefly")
    p.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                   help="callgrind runs at a time")
    p.add_argument("--only", help="comma-separated case groups to run (writer, e2e, stamps, "
                                  "bind, refuse, lookup); the report leaves out the rest")
    # A single case under callgrind (used by the suite itself).
    p.add_argument("--run-case", help=argparse.SUPPRESS)
    p.add_argument("--number", type=int, default=0, help=argparse.SUPPRESS)
    p.add_argument("--warm-up", type=int, default=WARM_UP, help=argparse.SUPPRESS)
    return p.parse_args(argv)


def load(module_dir):
    sys.path.insert(0, os.path.abspath(module_dir))
    import runlog
    import baseline_runlog
    impls = {"mod": runlog, "base": baseline_runlog}
    cases.prepare_flags(impls)
    return impls


def run_case(args):
    """Worker: the warm-up, then --number calls of one case."""
    impls = load(args.module_dir)
    case = next(c for c in cases.all_cases() if c.key == args.run_case)
    values = list(case.bind(impls).values())
    loop = cases.compile_loop(case.stmt, case.names)
    with cases.state(case.state, list(impls.values())):
        loop(args.warm_up, *values)
        loop(args.number, *values)


# -- wall clock ---------------------------------------------------------------

def blocks(all_cases):
    """Cases that share a group and a state, in the order they were listed."""
    out = {}
    for c in all_cases:
        out.setdefault((c.group, c.state), []).append(c)
    return out.values()


def time_block(block, impls, rounds, target_s):
    """ns per call for each case: the best of `rounds` rounds, taken in turn."""
    with cases.state(block[0].state, list(impls.values())):
        runs = []
        for c in block:
            values = list(c.bind(impls).values())
            loop = cases.compile_loop(c.stmt, c.names)
            loop(WARM_UP, *values)
            t0 = time.perf_counter()
            loop(100, *values)
            per = max((time.perf_counter() - t0) / 100, 1e-9)
            runs.append((c, loop, values, max(1, int(target_s / per))))
        best = {c.key: float("inf") for c in block}
        gc_was_on = gc.isenabled()
        gc.disable()
        try:
            for _ in range(rounds):
                for c, loop, values, n in runs:
                    t0 = time.perf_counter_ns()
                    loop(n, *values)
                    best[c.key] = min(best[c.key], (time.perf_counter_ns() - t0) / n)
        finally:
            if gc_was_on:
                gc.enable()
    return best


def traced_memory(case, impls):
    """tracemalloc: peak bytes above the start during one call, and bytes kept per call."""
    import tracemalloc
    values = list(case.bind(impls).values())
    loop = cases.compile_loop(case.stmt, case.names)
    with cases.state(case.state, list(impls.values())):
        loop(WARM_UP, *values)
        tracemalloc.start()
        try:
            loop(10, *values)
            start = tracemalloc.get_traced_memory()[0]
            tracemalloc.reset_peak()
            loop(1, *values)
            current, peak = tracemalloc.get_traced_memory()
            kept_start = current
            loop(1000, *values)
            kept = (tracemalloc.get_traced_memory()[0] - kept_start) / 1000
        finally:
            tracemalloc.stop()
    return peak - start, kept


# -- report -------------------------------------------------------------------

def table(title, header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    print(f"\n{title}")
    for r in [header] + rows:
        print("  " + "  ".join(str(v).rjust(w) if i else str(v).ljust(w)
                               for i, (v, w) in enumerate(zip(r, widths))))


def ns(v):
    return "-" if v is None else f"{v:,.1f}"


def ratio(a, b):
    return "-" if a is None or b is None or not b else f"{a / b:.2f}"


def count(v):
    if v is None:
        return "-"
    return f"{v if abs(v) >= 0.05 else 0.0:,.1f}"   # no "-0.0" from rounding noise


def verdict(ok, text):
    print(f"  [{'met' if ok else 'MISSED'}] {text}")


def main():
    args = parse_args()
    if args.run_case:
        run_case(args)
        return
    impls = load(args.module_dir)
    rounds, target_s = (1, 0.002) if args.quick else (7, 0.02)
    all_cases = cases.all_cases()
    if args.only:
        wanted = set(args.only.split(",")) | {"loop"}
        all_cases = [c for c in all_cases if c.group in wanted]

    times = {}
    for block in blocks(all_cases):
        times.update(time_block(block, impls, rounds, target_s))

    memory = {c.key: traced_memory(c, impls) for c in all_cases
              if c.group == "bind" and c.label in ("f(m)", "f(msg=m)", "f(*[m])", "f(**kw)")}

    counts = {}
    if not args.no_callgrind and callgrind.available():
        from concurrent.futures import ThreadPoolExecutor
        number = 100 if args.quick else 4000
        script = os.path.abspath(__file__)
        runs = {}
        for c in all_cases:
            n, warm_up = number, WARM_UP
            if c.state in ("e2e", "real", "fixed"):
                # Calls into real files and clocks are 10 to 100 times dearer;
                # a quick run does not wait for their warm-up.
                n, warm_up = max(1, number // 4), (50 if args.quick else WARM_UP)
            argv = [sys.executable, script, "--module-dir", os.path.abspath(args.module_dir),
                    "--run-case", c.key, "--warm-up", str(warm_up)]
            runs[c.key] = (argv, n)
        with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            profiles = callgrind.per_call_many(runs, pool)
        by_key = {c.key: c for c in all_cases}
        counts = {k: callgrind.summarise(
                      p, cases.STAND_IN_ENTRIES.get(by_key[k].state, ()),
                      callgrind.BUILTIN_ENTRIES if by_key[k].impl == "ref" else callgrind.MODULE_ENTRIES,
                      cases.STAND_IN_HELD.get(by_key[k].state, ()))
                  for k, p in profiles.items()}
        loop_ir = counts["loop/empty/ref"]["total"]
        for figures in counts.values():
            # What the call costs beyond its stand-ins and the loop around it.
            figures["own"] = figures["total"] - figures["stand_ins"] - loop_ir

    report(args, impls, times, memory, counts, rounds)


def report(args, impls, times, memory, counts, rounds):
    import platform
    t = times.get
    c = lambda key, what: counts.get(key, {}).get(what)  # noqa: E731
    mod = impls["mod"]
    print(f"runlog benchmarks: CPython {platform.python_version()} on {platform.machine()}, "
          f"{os.cpu_count()} cpus, module {mod.__file__}")
    print("command: " + " ".join([os.path.basename(sys.executable)] + sys.argv))
    print(f"wall clock: ns per call, best of {rounds} round(s); "
          f"instructions: callgrind, per call" + ("" if counts else " (not run)"))

    # 1 ---------------------------------------------------------------------
    w_mod, w_base = t("writer/stubbed f(m)/mod"), t("writer/stubbed f(m)/base")
    table("1. Own overhead of a writer call: log_Info_write(m), collaborators stubbed",
          ["", "module", "baseline", "baseline/module"],
          [["ns per call (whole call)", ns(w_mod), ns(w_base), ratio(w_base, w_mod)]]
          + instruction_rows(c, "writer/stubbed f(m)"))
    print_loop_note(t, c)
    # 2 ---------------------------------------------------------------------
    e_mod, e_base = t("e2e/f(m)/mod"), t("e2e/f(m)/base")
    e_cg_mod, e_cg_base = c("e2e/f(m)/mod", "total"), c("e2e/f(m)/base", "total")
    table("2. End to end: log_Info_write(m) into a real log file, stdout to /dev/null",
          ["", "module", "baseline", "baseline/module"],
          [["ns per call", ns(e_mod), ns(e_base), ratio(e_base, e_mod)],
           ["instructions per call", count(e_cg_mod), count(e_cg_base), ratio(e_cg_base, e_cg_mod)],
           ["  of them in runlog's .so", count(c("e2e/f(m)/mod", "module")), "-", ""]])
    share_wall = w_mod / e_mod if w_mod and e_mod else None
    share_so = (c("e2e/f(m)/mod", "module") / e_cg_mod) if e_cg_mod else None
    w_own = c("writer/stubbed f(m)/mod", "own")
    share_stub = w_own / e_cg_mod if w_own is not None and e_cg_mod else None
    print("  module's own work as a share of an end-to-end call:")
    print(f"    stubbed call time / end-to-end time            {pct(share_wall)}")
    print(f"    own overhead instructions / end-to-end ones    {pct(share_stub)}")
    print(f"    instructions in runlog's .so / end-to-end ones {pct(share_so)}")

    # 3 ---------------------------------------------------------------------
    rows = []
    for label in ("real clock", "fixed datetime", "stand-in clock"):
        a, b = t(f"stamps/{label}/mod"), t(f"stamps/{label}/base")
        rows.append([f"{label}: ns per call", ns(a), ns(b), ratio(b, a)])
    rows += instruction_rows(c, "stamps/stand-in clock", "stand-in clock: ")
    table("3. datetime_To_str()", ["", "module", "baseline", "baseline/module"], rows)

    # 4 ---------------------------------------------------------------------
    if counts:
        rows = []
        for label, case in (("log_Info_write(m), stubbed", "writer/stubbed f(m)"),
                            ("datetime_To_str(), stand-in clock", "stamps/stand-in clock"),
                            ("log_Info_write(m), end to end", "e2e/f(m)")):
            a, b = c(f"{case}/mod", "total"), c(f"{case}/base", "total")
            oa, ob = c(f"{case}/mod", "own"), c(f"{case}/base", "own")
            rows.append([label, count(c(f"{case}/mod", "module")), count(a), count(b), ratio(b, a),
                         count(oa) if case != "e2e/f(m)" else "-",
                         count(ob) if case != "e2e/f(m)" else "-",
                         ratio(ob, oa) if case != "e2e/f(m)" else "-"])
        table("4. Instructions per call (callgrind, N and 2N calls, difference / N)",
              ["call", "in runlog's .so", "module total", "baseline total", "ratio",
               "module own", "baseline own", "ratio"], rows)

    # 5 ---------------------------------------------------------------------
    rows = []
    for label in ("f(m)", "f(msg=m)", "f(*[m])", "f(**kw)", "f()", "f(**{})"):
        k = f"bind/{label}"
        rows.append([label, ns(t(k + "/mod")), ns(t(k + "/base")), ns(t(k + "/ref")),
                     count(c(k + "/mod", "entry")), count(c(k + "/ref", "entry")),
                     count(c(k + "/mod", "allocations")), count(c(k + "/base", "allocations")),
                     count(c(k + "/ref", "allocations"))])
    table("5. Binding: f is log_Info_write (stubbed) for f(m)..f(**kw), datetime_To_str\n"
          "   (stand-in clock) for f() and f(**{}); the builtin is len(m) / gc.isenabled()",
          ["form", "module ns", "baseline ns", "builtin ns", "module entry instr",
           "builtin entry instr", "allocs module", "allocs baseline", "allocs builtin"], rows)
    print("  entry instr: instructions from the function's call slot to its body (module:\n"
          "  no_args_entry / one_arg_entry and write_at + bind_other_forms; builtin:\n"
          "  cfunction_vectorcall_*, which count the depth too, as the module's entries do).\n"
          "  A writer tests for f(m) inline (two comparisons, in one_arg_entry) and enters\n"
          "  bind_other_forms only for the other forms. allocs: calls into the allocator per\n"
          "  call, whole call (body and caller side included). f(*[m]) builds [m] and a tuple\n"
          "  on the caller side whatever f is: compare with len(*[m]).")
    bind_calls = c("bind/f(m)/mod", "binding_calls")
    if bind_calls is not None:
        print(f"  bind_other_forms per f(m): entered {count(c('bind/f(m)/mod', 'binding_entries'))}"
              f" times, calls made {count(bind_calls)}; per f(msg=m): entered "
              f"{count(c('bind/f(msg=m)/mod', 'binding_entries'))} times, calls made "
              f"{count(c('bind/f(msg=m)/mod', 'binding_calls'))}")
    rows = []
    for k, (peak, kept) in memory.items():
        rows.append([k.split("/", 1)[1], f"{peak:,}", f"{kept:,.2f}"])
    table("   tracemalloc, same calls", ["case", "peak bytes in one call", "bytes kept per call"],
          rows)

    rows = []
    for label in ("f()", "f(m, m)", "f(m, msg=m)", "f(msg=m, x=m)", "f() given m",
                  "f() given x=m"):
        k = f"refuse/{label}"
        rows.append([label, ns(t(k + "/mod")), ns(t(k + "/base")), ns(t(k + "/ref")),
                     count(c(k + "/mod", "total")), count(c(k + "/base", "total"))])
    table("   refusals (TypeError raised and caught; the module's writer refusals add a"
          " traceback entry)",
          ["call", "module ns", "baseline ns", "builtin ns", "module instr", "baseline instr"],
          rows)

    # 6 ---------------------------------------------------------------------
    rows = []
    for fn in ("datetime_To_str", "log_Info_write"):
        for what in ("unchanged", "changed"):
            k = f"lookup/{fn} {what}"
            rows.append([f"{fn}, namespace {what}", ns(t(k + "/mod")), ns(t(k + "/base")),
                         count(c(k + "/mod", "total")), count(c(k + "/base", "total")),
                         count(c(k + "/mod", "module_ns_lookups")),
                         count(c(k + "/base", "load_global_lookups")),
                         count(c(k + "/mod", "dict_lookups")), count(c(k + "/base", "dict_lookups"))])
    table("6. Remembered lookups: each call after a store into an unrelated module (unchanged)\n"
          "   or into the function's own namespace (changed)",
          ["case", "module ns", "baseline ns", "module instr", "baseline instr",
           "module ns lookups", "baseline LOAD_GLOBAL lookups", "dict probes module",
           "dict probes baseline"], rows)
    print("  ns lookups: the module's PyDict_GetItemWithError (3.13: PyDict_GetItemRef) calls on its namespace;"
          " LOAD_GLOBAL lookups:\n  the interpreter's _PyDict_LoadGlobal calls (its cache"
          " missed); dict probes: every dictionary\n  lookup of the call, the store included.")

    # targets -----------------------------------------------------------------
    print("\nTargets (this run" + (", quick: one short round, the times are rough)" if args.quick
                                   else "):"))
    if w_mod and w_base:
        # The stand-ins cost both sides the same, so the whole call's ratio
        # only shows how much of it they take; the target is on own overhead.
        print(f"  [info] stubbed writer, whole call with the stand-ins: module "
              f"{w_base / w_mod:.2f}x faster than the baseline")
    cw_mod, cw_base = c("writer/stubbed f(m)/mod", "own"), c("writer/stubbed f(m)/base", "own")
    if cw_mod and cw_base:
        verdict(cw_base / cw_mod >= 3, f"stubbed writer, own overhead in instructions: "
                                       f"baseline/module {cw_base / cw_mod:.2f} (target >= 3)")
    if e_mod and e_base:
        verdict(e_base / e_mod >= 1.0, f"end to end: baseline/module {e_base / e_mod:.2f} "
                                       "(target >= 1.0)")
    if share_wall is not None:
        verdict(share_wall <= 0.02, f"own work share by time {pct(share_wall)} (target <= 2 %)")
    if share_stub is not None:
        verdict(share_stub <= 0.02, f"own work share by instructions {pct(share_stub)} "
                                    "(target <= 2 %)")


def instruction_rows(c, case, prefix=""):
    """Whole call, stand-ins, own overhead and the module's .so, in instructions."""
    rows = []
    for label, what in (("instructions per call (whole call)", "total"),
                        ("  in the stand-ins", "stand_ins"),
                        ("  own overhead (no stand-ins, no loop)", "own")):
        a, b = c(f"{case}/mod", what), c(f"{case}/base", what)
        rows.append([prefix + label, count(a), count(b), ratio(b, a) if what != "stand_ins" else ""])
    rows.append([prefix + "  of it in runlog's .so", count(c(f"{case}/mod", "module")), "-", ""])
    return rows


def print_loop_note(t, c):
    print(f"  the loop around each call: {ns(t('loop/empty/ref'))} ns, "
          f"{count(c('loop/empty/ref', 'total'))} instructions per turn")


def pct(v):
    return "-" if v is None else f"{100 * v:.2f} %"


if __name__ == "__main__":
    main()
