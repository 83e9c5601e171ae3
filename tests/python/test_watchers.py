"""The remembered lookups among other users of CPython's dict watchers (3.12
and later): the module takes one watcher id of the interpreter's 8 at import,
and looks its names up afresh when none is free; other watchers on the same
dicts, even one whose callback raises, change nothing of what the module
finds. The name-resolution rows and the hostile module stand-ins run again
under each of these conditions, with the same expected outcomes.

Also, on every version: a dict that a remembered lookup was made in is
cleared, or freed with its module, and another module takes the freed one's
place (often at the same address): the next call sees the new values.
"""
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

    def test_the_module_takes_one_id_at_import(self):
        # All ids but one taken before the import: a module that remembers
        # takes the last one; one that looks up afresh leaves it free.
        prelude = TAKE_EVERY_ID + "_testcapi.clear_dict_watcher(TAKEN.pop())\n" + \
            callprobe.STAND_INS_PRELUDE
        rows = ["out = w(m)\n"
                "try:\n    _testcapi.add_dict_watcher(0)\n    out = 'free'\n"
                "except RuntimeError:\n    out = 'taken'"]
        [outcome] = self.run_rows(rows, prelude)
        self.assertEqual(outcome["raised"], None)
        self.assertEqual(outcome["value"], "taken" if support.REMEMBERS else "free")

    def test_the_other_watcher_still_gets_its_events(self):
        rows = ["_testcapi.get_dict_watcher_events()\nrunlog.exe_dir = 'B'\n"
                "out = [mk(), _testcapi.get_dict_watcher_events()]"]
        [outcome] = self.run_rows(rows, callprobe.STAND_INS_PRELUDE
                                  + OTHER_WATCHER.format(kind=0))
        self.assertEqual(outcome["raised"], None)
        self.assertEqual(outcome["value"][0], None)
        self.assertIn("mod:exe_dir:B", outcome["value"][1])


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
