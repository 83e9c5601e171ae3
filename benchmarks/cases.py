"""The benchmark cases: what each one calls, and the state it runs in.

A case is one statement, run in a loop whose names are all locals, so that the
loop itself does no dictionary lookup. The same case runs under the wall
clock (bench_runlog.py) and under callgrind (callgrind.py), in the same way.

States:
  stubbed  the writers' collaborators replaced by C-implemented stand-ins, in
           the module and in the baseline alike, sys.stdout set to None
  clock    runlog.datetime (and the baseline's) replaced by a stand-in clock
           whose now() and strftime() are C builtins
  fixed    the same, but now() gives one real datetime, so strftime is real
  real     the real clock
  e2e      everything real: a log folder and file under a temporary exe_dir,
           standard output into /dev/null
  none     nothing changed
"""
import contextlib
import datetime
import functools
import gc
import itertools
import logging
import os
import sys
import tempfile
import textwrap
import types

MSG = "started"
STAMPS = ("20240105", "2024/01/05/07:08")
COLLABORATORS = ("logging", "make_Log_folder", "datetime_To_str")


def stand_in_logging():
    # A module, as the real logging is: basicConfig(filename=..., level=...)
    # -> dict(...); info(line) -> len(line).
    module = types.ModuleType("logging")
    vars(module).update(basicConfig=dict, error=len, info=len, warning=len,
                        ERROR=40, INFO=20, WARNING=30)
    return module


# The functions through which the interpreter enters each state's stand-ins:
# their inclusive instruction counts are the stand-ins' share of a call.
STAND_IN_ENTRIES = {
    # dict, functools.partial(list, ...), tuple, len, print, and freeing the
    # lists and the dict that the stand-ins return
    "stubbed": ("dict_vectorcall", "partial_vectorcall", "tuple_vectorcall",
                "cfunction_vectorcall_O", "cfunction_vectorcall_FASTCALL_KEYWORDS",
                "list_dealloc", "dict_dealloc"),
    # repeat(...).__next__ (a slot wrapper, called through tp_call) and format
    "clock": ("_PyObject_MakeTpCall", "cfunction_vectorcall_FASTCALL"),
}

# (caller, callee) pairs inside the stand-ins' share that free the caller's
# objects, not theirs: the dict that the basicConfig stand-in returns holds
# the file path, and where the caller has already let go of the path (the
# baseline) the path dies with the dict. Freeing it is the caller's work, as
# it is where the path outlives the dict (the module), so it is taken out of
# the stand-ins' share.
STAND_IN_HELD = {
    "stubbed": (("free_keys_object", "_Py_Dealloc"),),
}


def stand_in_clock(now_datetime):
    # datetime.datetime.now() gives now_datetime every time, with no allocation.
    now = itertools.repeat(now_datetime).__next__
    return types.SimpleNamespace(datetime=types.SimpleNamespace(now=now))


@contextlib.contextmanager
def rebound(modules, **values):
    """Binds the given attributes in every module; restores them afterwards."""
    saved = [(m, {k: getattr(m, k) for k in values}) for m in modules]
    try:
        for m in modules:
            for k, v in values.items():
                setattr(m, k, v)
        yield
    finally:
        for m, old in saved:
            for k, v in old.items():
                setattr(m, k, v)


@contextlib.contextmanager
def stdout_set_to(stream):
    saved = sys.stdout
    sys.stdout = stream
    try:
        yield
    finally:
        sys.stdout = saved


@contextlib.contextmanager
def state(name, modules):
    with contextlib.ExitStack() as stack:
        if name == "stubbed":
            stack.enter_context(rebound(
                modules, logging=stand_in_logging(), make_Log_folder=tuple,
                datetime_To_str=functools.partial(list, STAMPS)))
            stack.enter_context(stdout_set_to(None))
        elif name == "clock":
            # strftime(format) -> format(format): the format itself, no allocation
            fake = types.SimpleNamespace(strftime=format)
            stack.enter_context(rebound(modules, datetime=stand_in_clock(fake)))
        elif name == "fixed":
            fixed = datetime.datetime(2024, 1, 5, 7, 8, 9)
            stack.enter_context(rebound(modules, datetime=stand_in_clock(fixed)))
        elif name == "e2e":
            exe_dir = stack.enter_context(tempfile.TemporaryDirectory(prefix="runlog-bench-"))
            stack.enter_context(rebound(modules, exe_dir=exe_dir))
            devnull = stack.enter_context(open(os.devnull, "w"))
            stack.enter_context(stdout_set_to(devnull))
            stack.callback(close_root_handlers)
        elif name not in ("real", "none"):
            raise ValueError(f"unknown state {name!r}")
        yield


def close_root_handlers():
    root = logging.getLogger()
    for handler in root.handlers[:]:
        root.removeHandler(handler)
        handler.close()


class Attr:
    """'mod.log_Info_write': an attribute of one implementation, found when a case runs."""

    def __init__(self, path):
        self.path = path

    def resolve(self, impls):
        head, *rest = self.path.split(".")
        value = impls[head]
        for part in rest:
            value = getattr(value, part)
        return value


class Case:
    """One statement against one implementation ('mod', 'base' or 'ref')."""

    def __init__(self, group, label, impl, state_name, stmt, **names):
        self.group = group
        self.label = label
        self.impl = impl
        self.state = state_name
        self.stmt = stmt
        self.names = names      # name -> Attr or plain value

    @property
    def key(self):
        return f"{self.group}/{self.label}/{self.impl}"

    def bind(self, impls):
        """The loop's names, resolved against {'mod': runlog, 'base': baseline}."""
        return {name: spec.resolve(impls) if isinstance(spec, Attr) else spec
                for name, spec in self.names.items()}


def compile_loop(stmt, names):
    """def loop(_n, <names>): runs stmt _n times with every name a local."""
    params = "".join(f", {n}" for n in names)
    src = (f"def loop(_n{params}):\n"
           f"    for _ in _repeat(None, _n):\n"
           f"{textwrap.indent(stmt, ' ' * 8)}\n")
    scope = {"_repeat": itertools.repeat}
    exec(compile(src, f"<case {stmt.splitlines()[0]}>", "exec"), scope)
    return scope["loop"]


def refused(call):
    return f"try:\n    {call}\nexcept TypeError:\n    pass"


def _writer(group, label, state_name, stmt, mod=True, base=True, ref=None, **extra):
    cases = []
    if mod:
        cases.append(Case(group, label, "mod", state_name, stmt,
                          f=Attr("mod.log_Info_write"), m=MSG, **extra))
    if base:
        cases.append(Case(group, label, "base", state_name, stmt,
                          f=Attr("base.log_Info_write"), m=MSG, **extra))
    if ref is not None:
        cases.append(Case(group, label, "ref", state_name, stmt, f=ref, m=MSG, **extra))
    return cases


def _no_args(group, label, state_name, stmt, fn="datetime_To_str", ref=None, **extra):
    cases = [Case(group, label, "mod", state_name, stmt, f=Attr(f"mod.{fn}"), m=MSG, **extra),
             Case(group, label, "base", state_name, stmt, f=Attr(f"base.{fn}"), m=MSG, **extra)]
    if ref is not None:
        cases.append(Case(group, label, "ref", state_name, stmt, f=ref, m=MSG, **extra))
    return cases


def all_cases():
    unrelated = types.ModuleType("unrelated")
    unrelated.flag = False
    cases = [Case("loop", "empty", "ref", "none", "pass")]
    # 1. Own overhead of a writer call.
    cases += _writer("writer", "stubbed f(m)", "stubbed", "f(m)")
    # 2. End to end into a real log file.
    cases += _writer("e2e", "f(m)", "e2e", "f(m)")
    # 3. datetime_To_str.
    cases += _no_args("stamps", "real clock", "real", "f()")
    cases += _no_args("stamps", "fixed datetime", "fixed", "f()")
    cases += _no_args("stamps", "stand-in clock", "clock", "f()")
    # 5. Binding: the usual forms against a builtin of the same arity.
    cases += _writer("bind", "f(m)", "stubbed", "f(m)", ref=len)
    cases += _writer("bind", "f(msg=m)", "stubbed", "f(msg=m)")
    cases += _writer("bind", "f(*[m])", "stubbed", "f(*[m])", ref=len)
    cases += _writer("bind", "f(**kw)", "stubbed", "f(**kw)", kw={"msg": MSG})
    cases += _no_args("bind", "f()", "clock", "f()", ref=gc.isenabled)
    cases += _no_args("bind", "f(**{})", "clock", "f(**kw)", ref=gc.isenabled, kw={})
    # ... and the refusals.
    cases += _writer("refuse", "f()", "stubbed", refused("f()"), ref=len)
    cases += _writer("refuse", "f(m, m)", "stubbed", refused("f(m, m)"), ref=len)
    cases += _writer("refuse", "f(m, msg=m)", "stubbed", refused("f(m, msg=m)"))
    cases += _writer("refuse", "f(msg=m, x=m)", "stubbed", refused("f(msg=m, x=m)"))
    cases += _no_args("refuse", "f() given m", "clock", refused("f(m)"), ref=gc.isenabled)
    cases += _no_args("refuse", "f() given x=m", "clock", refused("f(x=m)"), ref=gc.isenabled)
    # 6. Remembered lookups: the same store before each call, into an
    # unrelated module (namespace unchanged) or into the function's own.
    flip = "t.flag = not t.flag\n"
    for label, fn, state_name, call in (("datetime_To_str", "datetime_To_str", "clock", "f()"),
                                        ("log_Info_write", "log_Info_write", "stubbed", "f(m)")):
        cases += [Case("lookup", f"{label} unchanged", impl, state_name, flip + call,
                       f=Attr(f"{impl}.{fn}"), m=MSG, t=unrelated) for impl in ("mod", "base")]
        cases += [Case("lookup", f"{label} changed", impl, state_name, flip + call,
                       f=Attr(f"{impl}.{fn}"), m=MSG, t=Attr(impl)) for impl in ("mod", "base")]
    return cases


def prepare_flags(impls):
    """The attribute that the lookup cases flip, bound before any case runs."""
    for m in impls.values():
        m.flag = False
