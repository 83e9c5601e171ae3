"""Instruction counts per call under valgrind's callgrind.

A case runs twice in a fresh interpreter under callgrind, with N and with 2N
calls after the same warm-up; the difference of the two profiles, divided by
N, is what one call costs, free of the interpreter's start-up and of the
warm-up. The counts are repeatable from run to run, unlike wall-clock times.

The profile file is read directly: its cost lines give the instructions that
each function executed itself (self cost), by object file and by function,
and its call lines give how often each function called each other one.
"""
import collections
import os
import shutil
import subprocess
import sys
import tempfile

# Every allocation of the interpreter goes through one of these entry points
# (object free lists aside, which hand out no new memory).
ALLOCATORS = ("PyObject_Malloc", "PyObject_Calloc", "PyObject_Realloc",
              "PyMem_Malloc", "PyMem_Calloc", "PyMem_Realloc",
              "PyMem_RawMalloc", "PyMem_RawCalloc", "PyMem_RawRealloc")
# The probe functions behind every dictionary lookup (dk_lookup).
DICT_LOOKUPS = ("lookdict", "lookdict_unicode", "lookdict_unicode_nodummy", "lookdict_split")

# The module's call entries, and the interpreter's for builtin functions.
MODULE_ENTRIES = ("runlog::(anonymous namespace)::no_args_entry",
                  "runlog::(anonymous namespace)::one_arg_entry",
                  "_object* runlog::write_at<runlog::levels::info>",
                  "runlog::bind_other_forms", "runlog::refuse_arguments",
                  "runlog::(anonymous namespace)::find_keyword",
                  "runlog::(anonymous namespace)::check_keywords",
                  "runlog::(anonymous namespace)::same_text",
                  "runlog::(anonymous namespace)::count_refusal")
BUILTIN_ENTRIES = ("cfunction_vectorcall_O", "cfunction_vectorcall_NOARGS",
                   "cfunction_vectorcall_FASTCALL_KEYWORDS", "cfunction_call")


def available():
    return shutil.which("valgrind") is not None


def bare_name(function):
    """'runlog::f(_object*) [clone .isra.0]' -> 'runlog::f'; "lookdict'2" -> 'lookdict'."""
    name = function.split("'", 1)[0]
    if name.endswith("]") and " [clone " in name:
        name = name[:name.rindex(" [clone ")]
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[i], 0)
            if depth == 0:
                return name[:i]
    return name


class Profile:
    """Self costs and call counts of one callgrind output file."""

    def __init__(self):
        self.by_object = collections.Counter()     # object file -> Ir
        self.by_function = collections.Counter()   # (object, function) -> Ir
        self.calls = collections.Counter()         # (caller obj, caller fn, callee fn) -> count
        self.call_cost = collections.Counter()     # the same key -> inclusive Ir of those calls
        self.total = 0

    @classmethod
    def read(cls, path):
        profile = cls()
        names = {"ob": {}, "fl": {}, "fn": {}}
        space = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl",
                 "cfi": "fl", "cfl": "fl", "fn": "fn", "cfn": "fn"}

        def name_of(kind, text):
            # "(id) name" defines a short id, "(id)" refers back to one.
            table = names[space[kind]]
            if text.startswith("("):
                ident, _, rest = text.partition(")")
                rest = rest.strip()
                if rest:
                    table[ident] = rest
                return table[ident]
            return text

        obj = fn = callee = None
        call_pending = 0
        with open(path) as f:
            for line in f:
                if not line or line[0] in "#\n":
                    continue
                c = line[0]
                if c.isdigit() or c in "+-*":
                    parts = line.split()
                    cost = int(parts[1]) if len(parts) > 1 else 0
                    if call_pending:
                        # The inclusive cost of the call just announced.
                        profile.calls[(obj, fn, callee)] += call_pending
                        profile.call_cost[(obj, fn, callee)] += cost
                        call_pending = 0
                    else:
                        profile.by_object[obj] += cost
                        profile.by_function[(obj, fn)] += cost
                        profile.total += cost
                    continue
                key, sep, value = line.rstrip("\n").partition("=")
                if not sep:
                    continue
                if key in ("ob", "fl", "fi", "fe", "fn", "cob", "cfi", "cfl", "cfn"):
                    value = name_of(key, value)
                    if key == "ob":
                        obj = value
                    elif key == "fn":
                        fn = bare_name(value)
                    elif key == "cfn":
                        callee = bare_name(value)
                elif key == "calls":
                    call_pending = int(value.split()[0])
        return profile

    def minus(self, other, per):
        """(self - other) / per, for every count."""
        out = Profile()
        for attr in ("by_object", "by_function", "calls", "call_cost"):
            mine, theirs = getattr(self, attr), getattr(other, attr)
            diff = getattr(out, attr)
            for k in set(mine) | set(theirs):
                value = (mine[k] - theirs[k]) / per
                if value:
                    diff[k] = value
        out.total = (self.total - other.total) / per
        return out

    # -- questions asked of a per-call profile ---------------------------------

    def object_cost(self, predicate):
        return sum(v for k, v in self.by_object.items() if k and predicate(k))

    def function_cost(self, names):
        return sum(v for (_, f), v in self.by_function.items() if f in names)

    def call_cost_to(self, names):
        """Inclusive Ir of all calls into `names` (which must not call each other)."""
        return sum(v for (_, _, c), v in self.call_cost.items() if c in names)

    def call_cost_between(self, caller, callee):
        """Inclusive Ir of the calls from function `caller` to `callee`."""
        return sum(v for (_, f, c), v in self.call_cost.items() if f == caller and c == callee)

    def calls_to(self, names, caller=None, caller_object=None):
        return sum(v for (o, f, c), v in self.calls.items()
                   if c in names and (caller is None or f in caller)
                   and (caller_object is None or (o and caller_object(o))))


def is_module_object(path):
    base = os.path.basename(path)
    return base.startswith("runlog.") and base.endswith(".so")


def run_one(argv, number, workdir, env):
    out = os.path.join(workdir, f"callgrind.{number}.out")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--dump-instr=no",
           "--dump-line=yes", "--compress-strings=yes"] + argv + ["--number", str(number)]
    done = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)
    if done.returncode != 0:
        raise RuntimeError(f"callgrind run failed ({done.returncode}):\n{done.stderr[-3000:]}")
    return Profile.read(out)


def per_call_many(runs, pool):
    """{key: (argv, N)} -> {key: profile of one call}: each argv (+ --number)
    is run with N and with 2N calls, all runs at once on `pool`."""
    env = dict(os.environ, PYTHONHASHSEED="0", PYTHONDONTWRITEBYTECODE="1")
    with tempfile.TemporaryDirectory(prefix="runlog-callgrind-") as workdir:
        futures = {}
        for i, (key, (argv, number)) in enumerate(runs.items()):
            folder = os.path.join(workdir, str(i))
            os.mkdir(folder)
            futures[key] = (number, [pool.submit(run_one, argv, n, folder, env)
                                     for n in (number, 2 * number)])
        return {key: twice.result().minus(once.result(), number)
                for key, (number, (once, twice)) in futures.items()}


def summarise(profile, stand_ins=(), entries=MODULE_ENTRIES, held=()):
    """The figures the report prints for one case; `stand_ins` names the entry
    functions of the case's stand-ins, whose inclusive cost is theirs except
    for the (caller, callee) calls in `held`, and `entries` those of the
    function under test."""
    return {
        "stand_ins": profile.call_cost_to(stand_ins)
                     - sum(profile.call_cost_between(*pair) for pair in held),
        "total": profile.total,
        "module": profile.object_cost(is_module_object),
        "entry": profile.function_cost(entries),
        "dict_lookups": profile.calls_to(DICT_LOOKUPS),
        "module_ns_lookups": profile.calls_to(("PyDict_GetItemWithError", "PyDict_GetItemRef"),
                                              caller_object=is_module_object),
        "load_global_lookups": profile.calls_to(("_PyDict_LoadGlobal",)),
        "allocations": profile.calls_to(ALLOCATORS),
        "binding_entries": profile.calls_to(("runlog::bind_other_forms",)),
        "binding_calls": profile.calls_to(
            {c for (_, _, c) in profile.calls},
            caller=("runlog::bind_other_forms",)),
    }


if __name__ == "__main__":
    # callgrind.py FILE [FILE2 N]: per-object totals of one profile, or of
    # FILE2 - FILE per call.
    first = Profile.read(sys.argv[1])
    if len(sys.argv) > 3:
        first = Profile.read(sys.argv[2]).minus(first, int(sys.argv[3]))
    for obj, cost in first.by_object.most_common():
        print(f"{cost:16,.1f}  {obj}")
    print(f"{first.total:16,.1f}  total")
