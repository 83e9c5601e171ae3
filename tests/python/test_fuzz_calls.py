"""Hostile input: random call forms checked against a model of the binding rules.

The fuzzer makes calls of the five functions with random positional counts,
keyword names of every kind (hostile.py: the interned "msg", an equal but distinct str,
str subclasses with odd __eq__ or __hash__, non-str objects, names whose
comparison raises), * and ** unpacking, and calls through __call__, bound
instances, functools.partial and raw vectorcalls (ctypes) whose keyword-name
tuples Python syntax cannot make. Each outcome is checked against a model of
the binding rules written here from the rules themselves: the same exception
type and message, with or without the writer's traceback entry, and nothing of
the body run; or the body run with the very object that should be bound as
`msg`, seen through stand-ins rebound in the module namespace.

The second half puts hostile objects into the bodies: messages whose str() or
format() raise or give odd types, a clock whose strftime gives non-str, and
callbacks that rebind or delete module globals in the middle of a call.

The seed is random unless RUNLOG_FUZZ_SEED is set, and every failure names it.
RUNLOG_LONG=1 makes 1,000,000 calls instead of 50,000.
"""
import functools
import os
import random
import sys
import tempfile
import unittest

import callprobe
import hostile
import support
from callprobe import (LEVELS, body_calls, folder_stand_in, make_datetime,
                       make_logging, make_os, record, stamps_stand_in)
from hostile import MSG, Boom, OddMessage, chars as _chars
from support import FOLDER_SUFFIX, FUNCTION_NAMES, NO_ARGUMENT_NAMES, WRITER, WRITER_NAMES

LONG = os.environ.get("RUNLOG_LONG") == "1"
CALLS = 1_000_000 if LONG else 50_000


# --- the model ---------------------------------------------------------------

class Refusal(Exception):
    """What the model expects instead of a call of the body."""

    def __init__(self, exc_type, text, entry):
        super().__init__(exc_type, text, entry)
        self.exc_type, self.text, self.entry = exc_type, text, entry


def model_call(function, positional, keywords):
    """What a call of `function` with this vector gives: the object bound as
    msg (writers), True (no-argument functions), or raises Refusal; an
    exception that a name comparison raises comes through as it is.

    keywords: the (name, value) pairs that reach the function, in order.
    """
    n = len(positional)
    if function in NO_ARGUMENT_NAMES:
        if keywords:
            raise Refusal(TypeError, f"{function}() takes no keyword arguments", None)
        if n:
            raise Refusal(TypeError, f"{function}() takes no arguments ({n} given)", None)
        return True
    entry = f"runlog.{function}"

    def count(given):
        return Refusal(TypeError, f"{function}() takes exactly 1 positional argument "
                                  f"({given} given)", entry)

    def examine(msg_by_position):
        for name, _ in keywords:
            if not msg_by_position and name is MSG:
                continue
            if not isinstance(name, str):
                raise Refusal(TypeError, f"{function}() keywords must be strings", entry)
            if _chars(name) == MSG:
                if not msg_by_position:
                    continue
                raise Refusal(TypeError, f"{function}() got multiple values for keyword "
                                         f"argument '{_chars(name)}'", entry)
            raise Refusal(TypeError, f"{function}() got an unexpected keyword argument "
                                     f"'{_chars(name)}'", entry)

    if n >= 2:
        raise count(n)
    if n == 1:
        if keywords:
            examine(msg_by_position=True)
        return positional[0]
    if not keywords:
        raise count(0)
    found = next((value for name, value in keywords if name is MSG), _NONE)
    if found is _NONE:
        for name, value in keywords:
            # Two exact str objects compare by their characters; anything
            # else by ==, which may run the name's own code.
            equal = name == MSG if type(name) is str else bool(name == MSG)
            if equal:
                found = value
                break
    if found is _NONE:
        raise count(0)
    if len(keywords) > 1:
        examine(msg_by_position=False)
    return found


_NONE = object()


# --- child side: names, values and stand-ins ---------------------------------
#
# The values are callprobe's Messages, which record which object print() and
# format() were handed (SEEN); callprobe.install() binds the stand-ins, which
# record every call (CALLS), and callprobe.body_calls says what a body that
# runs to its end does with them.


# --- child side: the fuzzer --------------------------------------------------

FORMS = ("direct", "syntax", "__call__", "bound", "bound __call__", "class", "partial", "raw")
IDENTIFIERS = ("msg", "x", "MSG", "msg_")


class Fuzzer:
    def __init__(self, runlog, exe_dir, seed):
        self.runlog, self.exe_dir = runlog, exe_dir
        self.random = random.Random(seed)
        self.functions = {name: getattr(runlog, name) for name in FUNCTION_NAMES}
        self.names, self.non_str = hostile.keyword_names()
        callprobe.install(runlog, exe_dir)
        self.compiled = {}
        self.counts = {}

    # What a call site hands on to the function, by form.

    def pick_keywords(self, form):
        count = self.random.choice((0, 0, 0, 1, 1, 1, 2, 2, 3))
        pool = self.names + self.non_str if form in ("raw", "__call__", "direct") else self.names
        if self.random.random() < 0.1:
            pool = pool + self.non_str
        return [self.random.choice(pool) for _ in range(count)]

    def make_call(self, function, form):
        """Returns (call, positional, keywords, call-site refusal or None):
        positional and keywords as the function receives them."""
        rnd = self.random
        f = self.functions[function]
        # Mostly the counts that can bind; a bound instance already is one.
        counts = (0, 0, 0, 1) if form.startswith("bound") else (0, 0, 0, 1, 1, 1, 1, 2, 3)
        positional = [callprobe.Message(f"p{i}") for i in range(rnd.choice(counts))]
        values = iter(callprobe.Message(f"k{i}") for i in range(8))
        if form == "syntax":
            return self.syntax_call(f, positional, values)
        if form == "raw":
            names = self.pick_keywords(form)
            kwvalues = [next(values) for _ in names]
            offset = rnd.random() < 0.5
            return (lambda: hostile.vectorcall(f, positional, names, kwvalues, offset),
                    positional, list(zip(names, kwvalues)), None)
        mapping = {}
        for name in self.pick_keywords(form):
            mapping[name] = next(values)
        keywords = list(mapping.items())
        refusal = None
        if form != "__call__" and any(not isinstance(k, str) for k in mapping):
            # CPython's own check, when a dict becomes keyword names.
            refusal = Refusal(TypeError, "keywords must be strings", None)
        received = positional
        if form == "direct":
            call = lambda: f(*positional, **mapping)  # noqa: E731
        elif form == "__call__":
            if any(not isinstance(k, str) for k in mapping):
                refusal = Refusal(TypeError, "keywords must be strings", None)
            call = lambda: f.__call__(*positional, **mapping)  # noqa: E731
        elif form in ("bound", "bound __call__"):
            holder = type("Holder", (callprobe.Message,), {"w": f})(f"holder-{function}")
            received = [holder, *positional]
            if form == "bound":
                call = lambda: holder.w(*positional, **mapping)  # noqa: E731
            else:
                call = lambda: holder.w.__call__(*positional, **mapping)  # noqa: E731
        elif form == "class":
            holder_type = type("Holder", (), {"w": f})
            call = lambda: holder_type.w(*positional, **mapping)  # noqa: E731
        else:  # partial, with some of the positional arguments stored in it
            split = rnd.randint(0, len(positional))
            stored = functools.partial(f, *positional[:split])
            call = lambda: stored(*positional[split:], **mapping)  # noqa: E731
        return call, received, keywords, refusal

    def syntax_call(self, f, positional, values):
        """A call written out in source: literal positional arguments or a *
        list, explicit keywords, a ** dict; compiled once per shape."""
        rnd = self.random
        split = rnd.randint(0, len(positional))
        explicit = rnd.sample(IDENTIFIERS, rnd.choice((0, 0, 1, 1, 2)))
        mapping = {}
        # A ** key that equals an explicit name (as dict keys are equal) would
        # meet CPython's own duplicate check instead of the function.
        taken = dict.fromkeys(explicit)
        if rnd.random() < 0.5:
            for name in self.pick_keywords("syntax"):
                if name not in taken:
                    mapping[name] = next(values)
        shape = (split, len(positional) - split > 0 or rnd.random() < 0.3, tuple(explicit),
                 bool(mapping) or rnd.random() < 0.3)
        code = self.compiled.get(shape)
        if code is None:
            args = [f"P[{i}]" for i in range(split)]
            if shape[1]:
                args.append("*S")
            args += [f"{name}=K[{i}]" for i, name in enumerate(explicit)]
            if shape[3]:
                args.append("**D")
            code = self.compiled[shape] = compile(f"f({', '.join(args)})", "<fuzz>", "eval")
        kvalues = [next(values) for _ in explicit]
        scope = {"f": f, "P": positional[:split], "S": positional[split:], "K": kvalues,
                 "D": mapping}
        keywords = [(sys.intern(name), value) for name, value in zip(explicit, kvalues)]
        keywords += list(mapping.items())
        refusal = None
        if any(not isinstance(k, str) for k in mapping):
            refusal = Refusal(TypeError, "keywords must be strings", None)
        return lambda: eval(code, scope), positional, keywords, refusal

    def one(self, index):
        rnd = self.random
        function = rnd.choice(WRITER_NAMES * 3 + NO_ARGUMENT_NAMES)
        form = rnd.choice(FORMS)
        call, positional, keywords, refusal = self.make_call(function, form)
        expected = None
        try:
            expected = model_call(function, positional, keywords) if refusal is None else None
        except Refusal as r:
            refusal = r
        except Boom as b:
            refusal = Refusal(Boom, str(b), f"runlog.{function}")
        del callprobe.CALLS[:]
        del callprobe.SEEN[:]
        try:
            result = call()
            outcome = None
        except BaseException as e:
            result, outcome = None, e
        return self.check(index, function, form, positional, keywords, refusal, expected,
                          result, outcome)

    def check(self, index, function, form, positional, keywords, refusal, expected, result,
              outcome):
        def fail(what):
            return {"index": index, "function": function, "form": form,
                    "positional": len(positional),
                    "keywords": [f"{type(k).__name__}({k!r})" for k, _ in keywords],
                    "expected": what[0], "got": what[1]}
        if refusal is not None:
            kind = _refusal_kind(refusal)
            if outcome is None:
                return fail((f"{refusal.exc_type.__name__}: {refusal.text}", f"result {result!r}"))
            got = (type(outcome), str(outcome))
            if got != (refusal.exc_type, refusal.text):
                return fail((f"{refusal.exc_type.__name__}: {refusal.text}",
                             f"{got[0].__name__}: {got[1]}"))
            has_entry = f"runlog.{function}" in support.entry_names(outcome)
            if has_entry != (refusal.entry is not None):
                return fail((f"traceback entry {refusal.entry}",
                             f"entries {support.entry_names(outcome)}"))
            if callprobe.CALLS or any(how == "str" for how, _ in callprobe.SEEN):
                return fail(("no body run", f"{callprobe.CALLS} {callprobe.SEEN}"))
        else:
            kind = "accepted"
            if outcome is not None:
                return fail(("accepted", f"{type(outcome).__name__}: {outcome}"))
            body = callprobe.CALLS
            if function in NO_ARGUMENT_NAMES:
                want = callprobe.STAMP_FORMATS if function == "datetime_To_str" else None
                if result != want:
                    return fail((repr(want), repr(result)))
                label = None
            else:
                if result is not None:
                    return fail(("None", repr(result)))
                label = expected.label()
                if callprobe.SEEN != [["str", label], ["format", label]]:
                    return fail((f"msg bound to {label}", f"print/format saw {callprobe.SEEN}"))
            want_body = body_calls(function, label, self.runlog.exe_dir)
            if body != want_body:
                return fail((repr(want_body), repr(body)))
        self.counts[(form, kind)] = self.counts.get((form, kind), 0) + 1
        return None


def _refusal_kind(refusal):
    if refusal.exc_type is Boom:
        return "refused: a comparison raised"
    text = refusal.text
    for kind in ("positional argument", "multiple values", "unexpected keyword",
                 "takes no keyword", "takes no arguments"):
        if kind in text:
            return f"refused: {kind}"
    if text == "keywords must be strings":
        return "refused: non-str key in a dict"
    return "refused: non-str keyword name"


def child_fuzz(exe_dir, seed, calls):
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    sys.stdout = hostile.QuietStdout()
    fuzzer = Fuzzer(runlog, exe_dir, seed)
    failures = []
    for index in range(calls):
        failure = fuzzer.one(index)
        if failure is not None:
            failures.append(failure)
            if len(failures) >= 10:
                break
    counts = {f"{form} {kind}": n for (form, kind), n in sorted(fuzzer.counts.items())}
    support.report({"failures": failures, "counts": counts})


# --- child side: hostile objects inside the bodies --------------------------

class Lying(str):
    def __str__(self):
        return "a lie"

    def __format__(self, spec):
        return "a lie"


def _outcome(call):
    try:
        return ("returned", call())
    except BaseException as e:
        return ("raised", type(e).__name__, str(e))


def hostile_cases(runlog, real, exe_dir):
    """(name, run, expected, prepare): run() gives (outcome, stand-in calls,
    echo), after prepare() if there is one."""
    cases = []

    def case(name, expected, prepare=None):
        def register(call):
            cases.append((name, call, expected, prepare))
            return call
        return register

    info = real["log_Info_write"]
    def body(text, **writer):
        """The stand-in calls of a log_Info_write body that runs to its end."""
        return body_calls("log_Info_write", text, **{"exe_dir": exe_dir, **writer})

    upto_config = body("")[:4]

    # Messages that print() or format() cannot take, or that give odd types.
    # str() and format() giving an int fail as the plain builtins do (their
    # words change in 3.15).
    for name, msg, outcome, calls, echo in [
        ("str() raising", OddMessage(Boom("no str")), ("raised", "Boom", "no str"), [], ""),
        ("str() giving an int", OddMessage(5), _outcome(lambda: str(OddMessage(5))), [], ""),
        ("str() giving a lying str subclass", OddMessage(Lying("chars")), ("returned", None),
         body("chars"), "chars\n"),
        ("format() raising", OddMessage("m", Boom("no format")), ("raised", "Boom", "no format"),
         upto_config, "m\n"),
        ("format() giving an int", OddMessage("m", 42), _outcome(lambda: format(OddMessage("m", 42))),
         upto_config, "m\n"),
        ("format() giving a str subclass", OddMessage("m", Lying("formatted")), ("returned", None),
         body("formatted"), "m\n"),
        ("a str subclass with its own format()", Lying("own"), ("returned", None),
         body("a lie"), "a lie\n"),
        ("bytes", b"\xff", ("returned", None), body("b'\\xff'"), "b'\\xff'\n"),
        ("characters beyond the BMP", "\U0001f600 \u00e9", ("returned", None),
         body("\U0001f600 \u00e9"), "\U0001f600 \u00e9\n"),
        ("None", None, ("returned", None), body("None"), "None\n"),
        ("an int", 42, ("returned", None), body("42"), "42\n"),
    ]:
        case(f"message: {name}", (outcome, calls, echo))(lambda msg=msg: info(msg))

    # A clock whose strftime gives what str never was; the real
    # datetime_To_str and the writers' text conversion meet it.
    five, raw, unformattable = 5, b"m", hostile.Unformattable()

    def odd_clock(day, minute):
        class Moment:
            @staticmethod
            def strftime(fmt):
                return day if fmt == "%Y%m%d" else minute
        return type("Clock", (), {"datetime": type("DateTime", (), {
            "now": staticmethod(lambda: Moment)})})

    def with_clock(day, minute):
        def prepare():
            runlog.datetime = odd_clock(day, minute)
            runlog.datetime_To_str = real["datetime_To_str"]
        return prepare

    def stamps_kept(day, minute):
        def run():
            got = real["datetime_To_str"]()
            return got[0] is day and got[1] is minute and len(got) == 2
        return run

    for label, day, minute in [("an int and bytes", five, raw), ("None", None, None),
                               ("a list", [1], [2])]:
        case(f"strftime giving {label}: the very objects", (("returned", True), [], ""),
             with_clock(day, minute))(stamps_kept(day, minute))

    def real_body(day, minute):
        """The calls of a body that calls the real datetime_To_str, whose
        clock records nothing."""
        return [c for c in body("m", day=day, minute=minute) if c != ["datetime_To_str"]]
    case("strftime giving an int and bytes: the writer's text",
         (("returned", None), real_body("5", "b'm'"), "m\n"), with_clock(five, raw))(
        lambda: info("m"))
    case("strftime giving None: the writer's text",
         (("returned", None), real_body("None", "None"), "m\n"), with_clock(None, None))(
        lambda: info("m"))
    case("strftime giving an unformattable object",
         (("raised", "Boom", "no format"), [["make_Log_folder"]], "m\n"),
         with_clock(unformattable, "M"))(lambda: info("m"))
    case("now() giving an object without strftime",
         (("raised", "AttributeError", "'object' object has no attribute 'strftime'"), [], ""),
         lambda: setattr(runlog, "datetime", type("Clock", (), {"datetime": type(
             "DateTime", (), {"now": staticmethod(object)})})))(real["datetime_To_str"])

    # Module globals rebound or deleted from inside a callback of the call.
    def rebind(name, value):
        return lambda: setattr(runlog, name, value)

    def delete(name):
        return lambda *spec: delattr(runlog, name)

    other = []
    case("echo rebinds make_Log_folder: this call uses the new one",
         (("returned", None), [["other folder"]] + body("m")[1:], "m\n"))(
        lambda: info(OddMessage("m", on_str=rebind("make_Log_folder",
                                                folder_stand_in("other folder")))))

    def folder_then(action):
        def prepare():
            def folder():
                record("make_Log_folder")
                action()
            runlog.make_Log_folder = folder
        return prepare

    case("make_Log_folder rebinds logging: configuration and line use the new one",
         (("returned", None), body("m", logging="other"), "m\n"),
         folder_then(rebind("logging", make_logging("other"))))(
        lambda: (info("m"), other.append(list(callprobe.CALLS)))[0])
    case("...and the other logging got the configuration and the line",
         (("returned", [["other.basicConfig", {"filename": exe_dir + "/Log/Log_D.log",
                                               "level": LEVELS["INFO"]}],
                        ["other.info", "M : m"]]), [], ""))(
        lambda: [call for call in other.pop() if call[0].startswith("other.")])
    case("make_Log_folder rebinds exe_dir: the file path uses the new one",
         (("returned", None), body("m", exe_dir="/elsewhere"), "m\n"),
         folder_then(rebind("exe_dir", "/elsewhere")))(lambda: info("m"))

    def stamps_then(action):
        def prepare():
            def stamps():
                record("datetime_To_str")
                action()
                return ["D", "M"]
            runlog.datetime_To_str = stamps
        return prepare

    case("the day stamp's call rebinds datetime_To_str: the minute comes from the new one",
         (("returned", None), body("m", minute="M2", minute_stamps="second"), "m\n"),
         stamps_then(rebind("datetime_To_str", stamps_stand_in("D2", "M2", "second"))))(
        lambda: info("m"))
    case("the day stamp's call deletes logging: NameError at the level attribute",
         (("raised", "NameError", "name 'logging' is not defined"), body("")[:2], "m\n"),
         stamps_then(delete("logging")))(lambda: info("m"))

    def config_then(action):
        def prepare():
            def basic_config(**kwargs):
                record("logging.basicConfig", kwargs)
                action()
            runlog.logging.basicConfig = basic_config
        return prepare

    case("basicConfig deletes logging: NameError at the line",
         (("raised", "NameError", "name 'logging' is not defined"), upto_config[:3], "m\n"),
         config_then(delete("logging")))(lambda: info("m"))
    case("format(msg) deletes datetime_To_str: this call ends well",
         (("returned", None), body("m"), "m\n"))(
        lambda: info(OddMessage("m", on_format=delete("datetime_To_str"))))
    case("...and the next call meets NameError after the echo and the folder",
         (("raised", "NameError", "name 'datetime_To_str' is not defined"),
          [["make_Log_folder"]], "m\n"))(lambda: info("m"))

    class SelfDeleting:
        """Held by the module namespace alone; deletes itself while it runs,
        then uses its own state: the caller must hold it meanwhile."""

        def __init__(self):
            self.payload = ["alive"] * 3

        def __call__(self):
            del runlog.make_Log_folder
            record("self-deleting folder", self.payload)

    case("make_Log_folder deletes itself while it runs",
         (("returned", None), [["self-deleting folder", ["alive"] * 3]] + body("m")[1:],
          "m\n"),
         lambda: setattr(runlog, "make_Log_folder", SelfDeleting()))(lambda: info("m"))

    class SelfDeletingLogging:
        INFO = LEVELS["INFO"]

        def __init__(self):
            self.payload = ["alive"] * 3

        def basicConfig(self, **kwargs):
            del runlog.logging
            record("self-deleting basicConfig", self.payload)

    case("logging's basicConfig deletes logging while it runs",
         (("raised", "NameError", "name 'logging' is not defined"),
          body("")[:2] + [["self-deleting basicConfig", ["alive"] * 3]], "m\n"),
         lambda: setattr(runlog, "logging", SelfDeletingLogging()))(lambda: info("m"))

    # The real make_Log_folder with an os whose folder test changes globals.
    def folder_os(on_isdir):
        def prepare():
            runlog.os = make_os(isdir=lambda path: (on_isdir(), False)[1])
        return prepare

    case("the folder test rebinds exe_dir: the creation uses the new one",
         (("returned", None), [["os.isdir", exe_dir + FOLDER_SUFFIX],
                               ["os.mkdir", "/moved" + FOLDER_SUFFIX]], ""),
         folder_os(rebind("exe_dir", "/moved")))(real["make_Log_folder"])
    case("the folder test deletes os: NameError before the creation",
         (("raised", "NameError", "name 'os' is not defined"),
          [["os.isdir", exe_dir + FOLDER_SUFFIX]], ""),
         folder_os(delete("os")))(real["make_Log_folder"])

    def clock_rebinding():
        clock = make_datetime()
        now = clock.datetime.now

        def rebinding_now():
            instant = now()
            runlog.datetime = None
            return instant
        clock.datetime.now = rebinding_now
        runlog.datetime = clock

    case("now() rebinds datetime: both stamps still come from its moment",
         (("returned", callprobe.STAMP_FORMATS), body_calls("datetime_To_str"), ""),
         clock_rebinding)(real["datetime_To_str"])
    return cases


def child_hostile(exe_dir):
    sys.argv = [os.path.join(exe_dir, "host")]
    import runlog
    echo = sys.stdout = hostile.Echo()
    real = {name: getattr(runlog, name) for name in FUNCTION_NAMES}
    saved = dict(runlog.__dict__)
    mismatches, ran = [], 0
    for name, run, expected, prepare in hostile_cases(runlog, real, exe_dir):
        # A case named "..." goes on from the state that the one before left.
        if not name.startswith("..."):
            runlog.__dict__.clear()
            runlog.__dict__.update(saved)
            callprobe.install(runlog, exe_dir)
        del callprobe.CALLS[:]
        if prepare:
            prepare()
        outcome = _outcome(run)
        got = (outcome, list(callprobe.CALLS), echo.take())
        ran += 1
        if got != expected:
            mismatches.append({"case": name, "expected": repr(expected), "got": repr(got)})
    support.report({"mismatches": mismatches, "ran": ran})


# --- parent side -------------------------------------------------------------

class TestModel(unittest.TestCase):
    """The model against the examples that the binding rules give; the
    fuzzer is only as good as its model."""

    def test_rules_examples(self):
        v, w = object(), object()
        distinct = "".join(["m", "sg"])
        cases = [
            ("datetime_To_str", [], [], True),
            ("make_Log_folder", [v], [], "make_Log_folder() takes no arguments (1 given)"),
            ("make_Log_folder", [v], [("x", w)], "make_Log_folder() takes no keyword arguments"),
            ("log_Info_write", [v], [], v),
            ("log_Info_write", [], [("msg", v)], v),
            ("log_Info_write", [], [(distinct, v)], v),
            ("log_Info_write", [], [],
             "log_Info_write() takes exactly 1 positional argument (0 given)"),
            ("log_Info_write", [v, w], [],
             "log_Info_write() takes exactly 1 positional argument (2 given)"),
            ("log_Info_write", [], [("x", v)],
             "log_Info_write() takes exactly 1 positional argument (0 given)"),
            ("log_Info_write", [], [("msg", v), ("x", w)],
             "log_Info_write() got an unexpected keyword argument 'x'"),
            ("log_Info_write", [v], [("msg", w)],
             "log_Info_write() got multiple values for keyword argument 'msg'"),
            ("log_Info_write", [v], [("x", w), ("msg", w)],
             "log_Info_write() got an unexpected keyword argument 'x'"),
            ("log_Info_write", [v, w], [("msg", w)],
             "log_Info_write() takes exactly 1 positional argument (2 given)"),
            ("log_Info_write", [v], [(7, w)], "log_Info_write() keywords must be strings"),
        ]
        for function, positional, keywords, want in cases:
            with self.subTest(function=function, positional=len(positional), keywords=keywords):
                try:
                    got = model_call(function, positional, keywords)
                except Refusal as r:
                    got = r.text
                if isinstance(want, str):
                    self.assertEqual(got, want)
                else:
                    self.assertIs(got, want)


class TestFuzzCalls(support.ChildTestCase):

    def test_random_call_forms_against_the_model(self):
        seed = int(os.environ.get("RUNLOG_FUZZ_SEED") or random.SystemRandom().randrange(2**32))
        with tempfile.TemporaryDirectory() as exe_dir:
            done = support.run_python(
                support.calling("test_fuzz_calls", "child_fuzz", exe_dir, seed, CALLS),
                cwd=exe_dir, timeout=1_800 if LONG else 300)
        self.assertEqual(done.returncode, 0,
                         f"seed {seed}: child failed\n{done.stdout}\n{done.stderr}")
        reports, _ = support.split_reports(done.stdout)
        self.assertEqual(len(reports), 1, f"seed {seed}: {done.stdout}")
        result = reports[0]
        self.assertEqual(result["failures"], [], f"seed {seed} (RUNLOG_FUZZ_SEED={seed} repeats it)")
        # Every form met both outcomes, or the generator has lost its reach.
        counts = result["counts"]
        for form in FORMS:
            self.assertGreater(counts.get(f"{form} accepted", 0), 0,
                               f"seed {seed}: nothing accepted through {form}")
            self.assertTrue(any(k.startswith(f"{form} refused") for k in counts),
                            f"seed {seed}: nothing refused through {form}")
        kinds = {k.split(" refused: ")[1] for k in counts if " refused: " in k}
        self.assertEqual(len(kinds), 8, f"seed {seed}: refusals met {sorted(kinds)}")


class TestHostileBodies(support.ChildTestCase):

    def test_odd_messages_clocks_and_globals_rebound_mid_call(self):
        with tempfile.TemporaryDirectory() as exe_dir:
            result = self.report_of("test_fuzz_calls", "child_hostile", exe_dir, cwd=exe_dir)
        self.assertEqual(result["mismatches"], [])
        self.assertGreater(result["ran"], 30)


if __name__ == "__main__":
    unittest.main()
