"""The module among the users of CPython's dict watchers (3.12 and later).
The module watches no dict: from 3.12 on it looks every name up afresh. A
watcher is called before the change it reports, and Python code may run
then (another watcher's callback, sys.unraisablehook after a failing one);
a call into the module from there sees what the dict holds at that moment,
and the next call after the change sees the new value. Other watchers on
the same dicts, even one whose callback raises, and every watcher id taken,
change nothing of what the module finds: the name-resolution rows and the
hostile module stand-ins run again under each of these conditions, with the
same expected outcomes.

Also, on every version: a dict that a remembered lookup was made in is
cleared, or freed with its module, and another module takes the freed one's
place (often at the same address): the next call sees the new values.
"""
import os
import sys
import unittest

import callprobe
import support
import test_hostile
import test_name_resolution
from test_name_resolution import wrote

try:
    import _testcapi
    HAVE_WATCHERS = hasattr(_testcapi, "add_dict_watcher")
except ImportError:
    HAVE_WATCHERS = False

# Run before the import: takes every free id.
TAKE_EVERY_ID = """\
import _testcapi
TAKEN = []
while True:
    try:
        TAKEN.append(_testcapi.add_dict_watcher(0))
    except RuntimeError as e:
        assert str(e) == "no more dict watcher IDs available", e
        break
"""

# Run after the prelude: another watcher on the module namespace, the
# builtins and the stand-ins' dicts; kind 0 records every event, kind 1
# raises from every event (CPython reports that as unraisable and goes on).
OTHER_WATCHER = """\
import _testcapi
OTHER = _testcapi.add_dict_watcher({kind})
for d in (vars(runlog), vars(builtins), vars(runlog.os), vars(runlog.datetime)):
    _testcapi.watch_dict(OTHER, d)
import sys as _sys
_sys.unraisablehook = lambda unraisable: None
"""


def needs_watchers(case):
    if not HAVE_WATCHERS:
        case.skipTest("needs _testcapi.add_dict_watcher (CPython 3.12 or later)")


class EveryIdTakenMixin:
    def setUp(self):
        needs_watchers(self)
        super().setUp()

    def child_prelude(self, prelude):
        return TAKE_EVERY_ID + prelude


class OtherWatcherMixin:
    kind = 0

    def setUp(self):
        needs_watchers(self)
        super().setUp()

    def child_prelude(self, prelude):
        return prelude + OTHER_WATCHER.format(kind=self.kind)


class NameResolutionWithEveryIdTaken(EveryIdTakenMixin, test_name_resolution.NameResolutionTest):
    pass


class ModuleStandInsWithEveryIdTaken(EveryIdTakenMixin, test_hostile.TestModuleStandIns):
    pass


class NameResolutionWithAnotherWatcher(OtherWatcherMixin, test_name_resolution.NameResolutionTest):
    pass


class ModuleStandInsWithAnotherWatcher(OtherWatcherMixin, test_hostile.TestModuleStandIns):
    pass


class NameResolutionWithARaisingWatcher(OtherWatcherMixin,
                                        test_name_resolution.NameResolutionTest):
    kind = 1


class WatcherIdTest(callprobe.RowsTestCase):
    def setUp(self):
        needs_watchers(self)

    def test_the_module_takes_no_id(self):
        # All ids but one taken before the import: after the import and calls
        # of every function the last one is still free.
        prelude = TAKE_EVERY_ID + "_testcapi.clear_dict_watcher(TAKEN.pop())\n" + \
            callprobe.STAND_INS_PRELUDE
        rows = ["out = [w(m), mk(), dts()]\n"
                "try:\n    _testcapi.add_dict_watcher(0)\n    out = 'free'\n"
                "except RuntimeError:\n    out = 'taken'"]
        [outcome] = self.run_rows(rows, prelude)
        self.assertEqual(outcome["raised"], None)
        self.assertEqual(outcome["value"], "free")

    def test_the_other_watcher_still_gets_its_events(self):
        rows = ["_testcapi.get_dict_watcher_events()\nrunlog.exe_dir = 'B'\n"
                "out = [mk(), _testcapi.get_dict_watcher_events()]"]
        [outcome] = self.run_rows(rows, callprobe.STAND_INS_PRELUDE
                                  + OTHER_WATCHER.format(kind=0))
        self.assertEqual(outcome["raised"], None)
        self.assertEqual(outcome["value"][0], None)
        self.assertIn("mod:exe_dir:B", outcome["value"][1])


# --- calls into the module from inside a watcher's event ------------------------
#
# Another library's watcher runs Python code before the change: _testcapi's
# kind 0 records str() of the value about to be stored, whose __str__ calls the
# module; kind 1 fails, and the host's sys.unraisablehook calls the module.
# Each call inside the event must see the dict as it still is, and the calls
# after the store the new value: a value taken inside the event and kept would
# be the old one, which the store then frees.

def child_call_inside_an_event(target, trigger, when_watched, first, second):
    import gc
    sys.argv[0] = os.path.join(first, "host")
    if when_watched == "watcher before the import":
        watcher = _testcapi.add_dict_watcher(1 if trigger == "unraisable" else 0)
    import logging
    import runlog
    if when_watched != "watcher before the import":
        watcher = _testcapi.add_dict_watcher(1 if trigger == "unraisable" else 0)
    calls = support.Journal()

    def old_info(line):
        calls.note("old", line.split(" : ", 1)[1])

    class NewInfo:
        def __call__(self, line):
            calls.note("new", line.split(" : ", 1)[1])

        def __str__(self):
            runlog.log_Info_write("inside")
            return "NewInfo"

    class Dir(str):
        def __str__(self):
            runlog.make_Log_folder()
            return str.__str__(self)

    if target == "logging.info":
        logging.info = old_info
        if when_watched == "after the first call":
            runlog.log_Info_write("before")
        watched, value = vars(logging), NewInfo()
    else:
        if when_watched == "after the first call":
            runlog.make_Log_folder()
            os.rmdir(os.path.join(first, "Log"))
        watched, value = vars(runlog), (Dir(second) if trigger == "str" else second)
    _testcapi.watch_dict(watcher, watched)
    if trigger == "unraisable":
        if target == "logging.info":
            sys.unraisablehook = lambda unraisable: runlog.log_Info_write("inside")
        else:
            sys.unraisablehook = lambda unraisable: runlog.make_Log_folder()
    if target == "logging.info":
        logging.info = value
    else:
        runlog.exe_dir = value
    _testcapi.unwatch_dict(watcher, watched)
    sys.unraisablehook = sys.__unraisablehook__
    # What the store freed is handed out again.
    junk = [str(n) * 40 for n in range(20000)]
    del junk
    gc.collect()
    if target == "logging.info":
        for n in range(3):
            runlog.log_Info_write("after %d" % n)
        support.report(calls)
    else:
        runlog.make_Log_folder()
        support.report([os.path.isdir(os.path.join(first, "Log")),
                        os.path.isdir(os.path.join(second, "Log"))])


class CallsInsideAnEventTest(support.ChildTestCase):
    def setUp(self):
        needs_watchers(self)
        if not support.MODULE_DIR:
            self.skipTest("RUNLOG_MODULE_DIR is not set")

    def test_each_call_sees_the_dict_as_it_is_then(self):
        for target, trigger, when_watched in [
                ("exe_dir", "str", "after the first call"),
                ("exe_dir", "unraisable", "after the first call"),
                ("exe_dir", "unraisable", "watcher before the import"),
                ("exe_dir", "str", "watcher before the import"),
                ("logging.info", "str", "after the first call"),
                ("logging.info", "unraisable", "after the first call"),
                ("logging.info", "unraisable", "watcher before the import")]:
            with self.subTest(target=target, trigger=trigger, when=when_watched):
                first, second = self.two_folders("runlog-events-")
                found = self.report_of("test_watchers", "child_call_inside_an_event",
                                       target, trigger, when_watched, first, second)
                if target == "exe_dir":
                    # Inside the event the folder under the old exe_dir is
                    # made; after the store, the one under the new.
                    self.assertEqual(found, [True, True])
                else:
                    before = [["old", "before"]] if when_watched == "after the first call" else []
                    self.assertEqual(found, before + [["old", "inside"], ["new", "after 0"],
                                                      ["new", "after 1"], ["new", "after 2"]])


# A stand-in logging that is a module, so that its attributes are remembered.
MODULE_PRELUDE = callprobe.STAND_INS_PRELUDE + """\
import gc
import weakref

def logging_module(tag):
    module = types.ModuleType("logging")
    vars(module).update(vars(make_logging(tag)))
    return module

def in_place_of(old_id, tag):
    # A new module, at old_id's address when the allocator gives it back.
    made = [types.ModuleType("logging") for _ in range(200)]
    module = next((x for x in made if id(x) == old_id), made[-1])
    vars(module).update(vars(make_logging(tag)))
    return module
"""


class ClearedOrFreedDictTest(callprobe.RowsTestCase):
    PRELUDE = MODULE_PRELUDE

    def test_cleared_then_freed(self):
        self.check([
            ("lg = logging_module('lg1')\nrunlog.logging = lg\nout = w(m)", wrote(logging="lg1")),
            ("out = w(m)", wrote(logging="lg1")),
            # Cleared: the values it held are gone, and so are the attributes.
            ("gone = weakref.ref(lg.info)\nvars(lg).clear()\nassert gone() is None\nout = w(m)",
             {"raised": ["AttributeError", "module has no attribute 'basicConfig'"],
              "calls": [["make_Log_folder"]], "printed": "m\n"}),
            ("vars(lg).update(vars(logging_module('lg2')))\nout = w(m)", wrote(logging="lg2")),
            ("out = w(m)", wrote(logging="lg2")),
            # The module freed while its dict lives on; a new module, likely at
            # the same address, with a dict of its own. (A free-threaded build
            # frees a module only in a collection.)
            ("kept = vars(lg)\nold, gone = id(lg), weakref.ref(lg)\nrunlog.logging = None\n"
             "del lg\ngc.collect()\nassert gone() is None\nlg = in_place_of(old, 'lg3')\nrunlog.logging = lg\n"
             "out = w(m)", wrote(logging="lg3")),
            # The module freed with its dict; the new one's dict may take the
            # freed dict's place too.
            ("out = w(m)", wrote(logging="lg3")),
            ("del kept\nold, gone = id(lg), weakref.ref(lg)\nrunlog.logging = None\n"
             "del lg\ngc.collect()\nassert gone() is None\nlg = in_place_of(old, 'lg4')\nrunlog.logging = lg\n"
             "out = w(m)", wrote(logging="lg4")),
            ("out = w(m)", wrote(logging="lg4")),
        ])

    def test_another_module_where_no_watched_dict_changed(self):
        # Through the builtins, which nothing remembers from and nothing
        # watches, logging becomes another module while the module namespace
        # and the remembered module's dict stay as they were.
        self.check([
            ("del runlog.logging\nbuiltins.logging = logging_module('b1')\nout = w(m)",
             wrote(logging="b1")),
            ("out = w(m)", wrote(logging="b1")),
            ("builtins.logging = logging_module('b2')\nout = w(m)", wrote(logging="b2")),
            ("kept = vars(builtins.logging)\nold = id(builtins.logging)\n"
             "builtins.logging = None\nbuiltins.logging = in_place_of(old, 'b3')\nout = w(m)",
             wrote(logging="b3")),
            ("out = w(m)", wrote(logging="b3")),
            ("del builtins.logging\nrunlog.logging = logging_module('lg')\nout = w(m)",
             wrote(logging="lg")),
        ])


if __name__ == "__main__":
    unittest.main()
