"""What CPython versions do differently underneath, and the module must not show.

- Remembered lookups rest on the module namespace's dictionary version tag,
  which 3.12 deprecated and shares with dictionary watchers. Whatever way the
  namespace changes, the next call must see the new value: here exe_dir is
  rebound to another folder after both of make_Log_folder's lookups of it (the
  folder test and the mkdir) were remembered, and the folder must then appear
  in the new place.
- 3.12 and later have isolated sub-interpreters, in which CPython refuses the
  module before its create hook runs, so such an interpreter never becomes the
  module's owner.
"""
import json
import os
import shutil
import sys
import tempfile
import textwrap
import unittest

import subinterp
import support

INTERPRETER_CHANGE = ("Interpreter change detected - this module can only be loaded into one "
                      "interpreter per process.")

WATCH = "import _testcapi; _testcapi.watch_dict(_testcapi.add_dict_watcher(0), d)\n"

# (case, code before the lookups are remembered, code that rebinds exe_dir to
# SECOND, the first version that has what the case needs). `d` is the module
# namespace, `m` the module.
REBINDINGS = [
    ("module attribute", "", "m.exe_dir = SECOND", None),
    ("item store", "", "d['exe_dir'] = SECOND", None),
    ("two stores, the first dropping the old value", "",
     "d['exe_dir'] = None\nd['exe_dir'] = SECOND", None),
    ("update", "", "d.update(exe_dir=SECOND)", None),
    ("in-place union", "", "d |= {'exe_dir': SECOND}", None),
    ("dict.__init__ again", "", "dict.__init__(d, exe_dir=SECOND)", None),
    ("pop, then setdefault", "", "d.pop('exe_dir')\nd.setdefault('exe_dir', SECOND)", None),
    ("clear, then refill", "",
     "saved = dict(d)\nd.clear()\nsaved['exe_dir'] = SECOND\nd.update(saved)", None),
    ("STORE_GLOBAL in a function of the namespace", "",
     "exec('def rebind():\\n    global exe_dir\\n    exe_dir = ' + repr(SECOND) + '\\nrebind()', d)",
     None),
    ("STORE_NAME in code run in the namespace", "", "exec('exe_dir = ' + repr(SECOND), d)", None),
    ("deleted: the builtins' value", "", "del m.exe_dir\nbuiltins.exe_dir = SECOND", None),
    ("absent, then bound in the namespace", "del m.exe_dir\nbuiltins.exe_dir = FIRST",
     "d['exe_dir'] = SECOND", None),
    ("absent: the builtins change", "del m.exe_dir\nbuiltins.exe_dir = FIRST",
     "builtins.exe_dir = SECOND", None),
    ("namespace watched before the lookups", WATCH, "d['exe_dir'] = SECOND", (3, 12)),
    ("namespace watched after the lookups", "", WATCH + "d['exe_dir'] = SECOND", (3, 12)),
]

REMEMBER_THEN_REBIND = """\
import builtins, os, sys
FIRST, SECOND = sys.argv[1], sys.argv[2]
sys.argv[0] = os.path.join(FIRST, "host")
import runlog
m = runlog
d = vars(runlog)
{setup}
# Two calls: the first makes FIRST/Log, the second finds it there.
runlog.make_Log_folder()
runlog.make_Log_folder()
made_first = os.path.isdir(os.path.join(FIRST, "Log"))
{rebind}
runlog.make_Log_folder()
print("RESULT", made_first, os.path.isdir(os.path.join(SECOND, "Log")))
"""


class RememberedLookupTest(support.ChildTestCase):
    def setUp(self):
        if not support.MODULE_DIR:
            self.skipTest("RUNLOG_MODULE_DIR is not set")

    def test_a_rebound_name_is_seen_at_once(self):
        for case, setup, rebind, since in REBINDINGS:
            with self.subTest(case=case):
                if since and sys.version_info < since:
                    self.skipTest("needs CPython %d.%d" % since)
                scratch = tempfile.mkdtemp(prefix="runlog-tags-")
                self.addCleanup(shutil.rmtree, scratch, True)
                first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")
                os.mkdir(first)
                os.mkdir(second)
                out = self.run_child(REMEMBER_THEN_REBIND.format(setup=setup, rebind=rebind),
                                     args=(first, second))
                result = [line.split()[1:] for line in out.splitlines()
                          if line.startswith("RESULT ")]
                self.assertEqual(result, [["True", "True"]], out)


@unittest.skipUnless(subinterp.AVAILABLE, subinterp.MISSING)
@unittest.skipUnless(subinterp.HAS_ISOLATED, subinterp.NO_ISOLATED)
class IsolatedSubInterpreterTest(support.ChildTestCase):
    def setUp(self):
        if not support.MODULE_DIR:
            self.skipTest("RUNLOG_MODULE_DIR is not set")

    def test_isolated_interpreter_never_owns_the_module(self):
        code = subinterp.SOURCE + textwrap.dedent("""
            import json, os

            def import_in(make):
                reader, writer = os.pipe()
                interp = make()
                try:
                    interpreters.run_string(interp, (
                        "import os\\n"
                        "try:\\n"
                        "    import runlog\\n"
                        "    out = 'ok'\\n"
                        "except BaseException as exc:\\n"
                        "    out = type(exc).__name__ + ': ' + str(exc)\\n"
                        f"os.write({writer}, out.encode())\\n"))
                finally:
                    interpreters.destroy(interp)
                return os.read(reader, 4096).decode()

            isolated = import_in(interpreters.create_isolated)
            import runlog
            main_ok = callable(runlog.datetime_To_str)
            legacy = import_in(interpreters.create)
            print("RESULT " + json.dumps([isolated, main_ok, legacy]))
            """)
        out = self.run_child(code)
        lines = [line[len("RESULT "):] for line in out.splitlines() if line.startswith("RESULT ")]
        self.assertEqual(len(lines), 1, out)
        isolated, main_ok, legacy = json.loads(lines[0])
        # CPython's own refusal, not the create hook's.
        self.assertTrue(isolated.startswith("ImportError: "), isolated)
        self.assertNotIn(INTERPRETER_CHANGE, isolated)
        self.assertTrue(main_ok)
        self.assertEqual(legacy, "ImportError: " + INTERPRETER_CHANGE)


if __name__ == "__main__":
    unittest.main()
