"""Loading the module: one module object per process, the module body run once,
what the body binds, how a failed import ends, the version check, and the one
interpreter per process rule (with the isolated sub-interpreters of 3.12 and
later, in which CPython refuses the module before its create hook runs, so
that such an interpreter never becomes the module's owner).

Everything here is per process, so each case runs in a fresh child interpreter.
"""
import importlib.util
import os
import sys
import unittest

import subinterp
import support
from import_fixtures import ImportChildCase, make_package

INTERPRETER_CHANGE = ("Interpreter change detected - this module can only be loaded "
                      "into one interpreter per process.")
VERSION_MISMATCH = ("compile time Python version 3.8 of module 'runlog' does not match "
                    "runtime version %d.%d" % sys.version_info[:2])
REINITIALISATION = ("Module 'runlog' has already been imported. Re-initialisation is "
                    "not supported.")
FUNCTIONS = list(support.FUNCTION_NAMES)


class ImportAgainTest(ImportChildCase):
    """A later import, by whatever way, gives the first module object and leaves
    the host's changes to it alone: the body never runs twice."""

    WAYS = {
        "import again": "import runlog as again",
        "after deleting sys.modules['runlog']": """
            del sys.modules["runlog"]
            import runlog as again
            """,
        "importlib.reload": """
            import importlib
            again = importlib.reload(runlog)
            """,
        # A link, not a copy: the dynamic loader must see the same library.
        "as pkg.runlog from the same file": """
            sys.path.insert(0, PARAMS["root"])
            import pkg.runlog
            again = pkg.runlog
            """,
    }

    def test_ways_of_importing_again(self):
        root = self.linked_package_root()
        for way, reimport in self.WAYS.items():
            with self.subTest(way=way):
                found = self.findings(
                    """
                    sys.argv = ["/first/host"]
                    import runlog
                    first = runlog
                    sys.argv = ["/second/host"]
                    runlog.exe_dir = "set by the host"
                    del runlog.__test__
                    """, reimport, """
                    report(same=again is first,
                           registered=sys.modules.get("runlog") is first,
                           name=first.__name__,
                           exe_path=first.exe_path,
                           exe_dir=first.exe_dir,
                           has_test="__test__" in vars(first))
                    """, params={"root": root})
                self.assertEqual(found, {
                    "same": True, "registered": True, "name": "runlog",
                    "exe_path": "/first/host", "exe_dir": "set by the host",
                    "has_test": False})

    def test_module_outlives_its_sys_modules_entry(self):
        found = self.findings("""
            import gc, weakref
            import runlog
            ref = weakref.ref(runlog)
            del sys.modules["runlog"], runlog
            gc.collect()
            alive = ref() is not None
            report(alive=alive, reimported_same=attempt() is None and sys.modules["runlog"] is ref())
            """)
        self.assertEqual(found, {"alive": True, "reimported_same": True})


class ModuleNamespaceTest(ImportChildCase):
    """What a successful import leaves in the module, and nothing else."""

    def test_attributes_after_import(self):
        found = self.findings("""
            import builtins, os
            host_dir = PARAMS["host_dir"]
            sys.argv = [os.path.join(host_dir, "host")]
            import logging  # so that its root logger can be looked at afterwards
            import runlog
            spec = runlog.__spec__
            report(
                names=[name for name in vars(runlog) if name != "__spec__"],
                name=runlog.__name__,
                doc_is_none=runlog.__doc__ is None,
                file_is_origin=runlog.__file__ == spec.origin,
                loader_is_spec_loader=runlog.__loader__ is spec.loader,
                package=runlog.__package__,
                has_path=hasattr(runlog, "__path__"),
                builtins_is_module=runlog.__builtins__ is builtins,
                test=[type(runlog.__test__).__name__, runlog.__test__],
                standard_modules={name: getattr(runlog, name) is sys.modules[name]
                                  for name in ("sys", "datetime", "logging", "os")},
                functions_module=[getattr(runlog, f).__module__ for f in PARAMS["functions"]],
                host_dir_after=sorted(os.listdir(host_dir)),
                root_handlers=len(logging.getLogger().handlers),
            )
            """, params={"host_dir": self.scratch, "functions": FUNCTIONS})
        expected_names = (["__name__", "__doc__", "__package__", "__loader__", "__file__",
                           "__builtins__", "sys", "datetime", "logging", "os", "exe_path",
                           "exe_dir"] + FUNCTIONS + ["__test__"])
        self.assertEqual(found, {
            "names": expected_names,
            "name": "runlog",
            "doc_is_none": True,
            "file_is_origin": True,
            "loader_is_spec_loader": True,
            "package": "",
            "has_path": False,
            "builtins_is_module": True,
            "test": ["dict", {}],
            "standard_modules": {"sys": True, "datetime": True, "logging": True, "os": True},
            "functions_module": ["runlog"] * 5,
            # Importing makes no folder and configures no logger.
            "host_dir_after": [],
            "root_handlers": 0,
        })

    def test_import_prints_nothing(self):
        done = support.run_python("import runlog")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))


class SpecCopyTest(ImportChildCase):
    """The create hook copies loader, origin, parent and submodule_search_locations
    of the spec, skipping missing ones. The loader reads name and origin itself
    before the hook runs, so those two cannot be taken away here."""

    def test_spec_attributes(self):
        found = self.findings("""
            import _imp, importlib.util

            real = importlib.util.find_spec("runlog")
            MARKER_LOADER = object()
            LOCATIONS = ["somewhere"]
            # attribute -> what reading it gives: a value, or an exception to raise
            CASES = {
                "plain": {},
                "package locations": {"submodule_search_locations": LOCATIONS},
                "locations None": {"submodule_search_locations": None},
                "locations missing": {"submodule_search_locations": AttributeError},
                "loader None": {"loader": None},
                "loader missing": {"loader": AttributeError},
                "parent missing (AttributeError subclass)": {"parent": Missing},
                "loader raises": {"loader": ValueError},
                "parent raises": {"parent": LookupError},
                "locations raise": {"submodule_search_locations": KeyError},
            }

            def Spec(overrides):
                return SpecStandIn(dict({"name": "runlog", "origin": real.origin,
                                         "loader": MARKER_LOADER, "parent": "a.parent",
                                         "submodule_search_locations": None}, **overrides))

            def named(value, name, marker):
                return name if value is marker else repr(value)

            def describe(module):
                d = vars(module)
                return {
                    "loader": named(d.get("__loader__", "absent"), "marker", MARKER_LOADER),
                    "file_is_origin": d.get("__file__") == real.origin,
                    "package": d.get("__package__", "absent"),
                    "path": named(d.get("__path__", "absent"), "the list", LOCATIONS),
                    "executed": "exe_path" in d,
                }

            results = {}
            for case, overrides in CASES.items():
                try:
                    results[case] = describe(_imp.create_dynamic(Spec(overrides)))
                except Exception as exc:
                    results[case] = type(exc).__name__
            report(**results)
            """)
        copied = {"loader": "marker", "file_is_origin": True, "package": "a.parent",
                  "path": "'absent'", "executed": False}
        self.assertEqual(found, {
            "plain": copied,
            "package locations": dict(copied, path="the list"),
            "locations None": copied,
            "locations missing": copied,
            "loader None": dict(copied, loader="None"),
            # The None that PyModule_NewObject put there stays.
            "loader missing": dict(copied, loader="None"),
            "parent missing (AttributeError subclass)": dict(copied, package=None),
            "loader raises": "ValueError",
            "parent raises": "LookupError",
            "locations raise": "KeyError",
        })


class ExePathTest(ImportChildCase):
    """exe_path is sys.argv[0] itself as it stood during the import; exe_dir is
    what os.path.dirname made of it."""

    # argv[0] (an expression for the child) -> (exe_path, exe_dir) as repr
    CASES = [
        ("''", "''", "''"),
        ("'host'", "'host'", "''"),
        ("'/opt/app/host'", "'/opt/app/host'", "'/opt/app'"),
        ("'rel/dir/host'", "'rel/dir/host'", "'rel/dir'"),
        ("'./host'", "'./host'", "'.'"),
        ("'/host'", "'/host'", "'/'"),
        ("'/opt/app/'", "'/opt/app/'", "'/opt/app'"),
        ("b'/opt/app/host'", "b'/opt/app/host'", "b'/opt/app'"),
        ("pathlib.PurePosixPath('/opt/app/host')", "PurePosixPath('/opt/app/host')", "'/opt/app'"),
    ]

    @unittest.skipUnless(os.sep == "/", "the table holds POSIX paths")
    def test_exe_path_and_exe_dir(self):
        for argv0, exe_path, exe_dir in self.CASES:
            with self.subTest(argv0=argv0):
                found = self.findings(f"""
                    import pathlib
                    sys.argv = [{argv0}, "--flag"]
                    given = sys.argv[0]
                    import runlog
                    report(exe_path=repr(runlog.exe_path), exe_dir=repr(runlog.exe_dir),
                           unchanged=runlog.exe_path is given)
                    """)
                self.assertEqual(found, {"exe_path": exe_path, "exe_dir": exe_dir, "unchanged": True})

    def test_script_path_by_default(self):
        found = self.findings("""
            import os
            import runlog
            report(exe_path=runlog.exe_path, argv0=sys.argv[0],
                   exe_dir_ok=runlog.exe_dir == os.path.dirname(sys.argv[0]))
            """)
        self.assertEqual(found["exe_path"], found["argv0"])
        self.assertTrue(found["exe_dir_ok"])


class FailedImportTest(ImportChildCase):
    """A failed import leaves no sys.modules entry, keeps what the body had bound in
    the dropped module, fails the same way when tried again, and once the cause
    is gone the next import runs the whole body on a new module object."""

    # name -> (break, mend, exception type, message, last name bound, first name missing)
    CASES = {
        "sys.argv empty": ("sys.argv = []", "sys.argv = ['/mended/host']",
                           "IndexError", "list index out of range", "os", "exe_path"),
        "sys.argv missing": ("del sys.argv", "sys.argv = ['/mended/host']",
                             "AttributeError", "module 'sys' has no attribute 'argv'",
                             "os", "exe_path"),
        "sys.argv[0] not a path": ("sys.argv = [42]", "sys.argv = ['/mended/host']",
                                   "TypeError", None, "exe_path", "exe_dir"),
        "builtins.print deleted": ("import builtins; saved = builtins.print; del builtins.print",
                                   "builtins.print = saved; sys.argv = ['/mended/host']",
                                   "NameError", "name 'print' is not defined",
                                   "__builtins__", "sys"),
    }

    def test_failures_and_recovery(self):
        for case, (break_it, mend_it, exc_type, message, last_bound, first_missing) in self.CASES.items():
            with self.subTest(case=case):
                found = self.findings(f"""
                    made = record_created_modules()
                    {break_it}
                    first = attempt()
                    left_after_first = "runlog" in sys.modules
                    second = attempt()
                    {mend_it}
                    third = attempt()
                    failed = made[0]
                    report(first=first, second=second, third=third,
                           left_after_first=left_after_first,
                           made=len(made),
                           new_object=sys.modules["runlog"] is made[-1] and made[-1] is not failed,
                           failed_binds_last=PARAMS["last_bound"] in vars(failed),
                           failed_lacks_next=PARAMS["first_missing"] not in vars(failed),
                           new_exe_path=sys.modules["runlog"].exe_path,
                           new_has_test="__test__" in vars(sys.modules["runlog"]))
                    """, params={"last_bound": last_bound, "first_missing": first_missing})
                first = found["first"]
                self.assertIsNotNone(first, "the import did not fail")
                self.assertEqual(first["type"], exc_type)
                if message is not None:
                    self.assertEqual(first["message"], message)
                self.assertIn("init runlog", first["frames"])
                self.assertEqual(found["second"], first)
                self.assertIsNone(found["third"])
                self.assertFalse(found["left_after_first"])
                self.assertEqual(found["made"], 3)
                self.assertTrue(found["new_object"])
                self.assertTrue(found["failed_binds_last"])
                self.assertTrue(found["failed_lacks_next"])
                self.assertEqual(found["new_exe_path"], "/mended/host")
                self.assertTrue(found["new_has_test"])

    def test_dirname_raises_for_a_non_path(self):
        found = self.findings("""
            sys.argv = [42]
            report(failure=attempt())
            """)
        failure = found["failure"]
        self.assertEqual(failure["type"], "TypeError")
        self.assertIn("not int", failure["message"])
        # The entry for the import stands just above the frame of dirname.
        self.assertEqual(failure["frames"][-2:], ["init runlog", "dirname"])


class AtExitTableFullTest(ImportChildCase):
    """The module needs no entry of CPython's Py_AtExit table to tell one
    runtime from the next: with the table full the import succeeds, and the
    functions work (tests/embed's host restarts such a runtime)."""

    def test_import_with_the_table_full(self):
        found = self.findings("""
            import ctypes, importlib
            at_exit = ctypes.pythonapi.Py_AtExit
            at_exit.argtypes = [ctypes.c_void_p]
            # A C function without arguments whose call at exit does nothing.
            harmless = ctypes.cast(ctypes.CDLL(None).getpid, ctypes.c_void_p)
            filled = 0
            while at_exit(harmless) == 0:
                filled += 1
            first = attempt()
            import runlog
            report(filled=filled, first=first, stamps=len(runlog.datetime_To_str()),
                   again=importlib.import_module("runlog") is runlog)
            """)
        self.assertGreater(found["filled"], 0)
        self.assertEqual(found, {"filled": found["filled"], "first": None, "stamps": 2,
                                 "again": True})


class PackageImportTest(ImportChildCase):
    """The module file placed in a package folder and imported as pkg.runlog."""

    def setUp(self):
        super().setUp()
        make_package(self.scratch, support.MODULE_DIR, how="copy")

    def test_submodule_names(self):
        found = self.findings("""
            sys.path.insert(0, PARAMS["root"])
            import pkg.runlog
            import runlog as by_plain_name
            module = sys.modules["pkg.runlog"]
            report(name=module.__name__, package=module.__package__,
                   attribute_of_package=pkg.runlog is module,
                   registered_as_runlog=sys.modules["runlog"] is module,
                   plain_import_same=by_plain_name is module,
                   has_path=hasattr(module, "__path__"),
                   file_in_package=module.__file__.startswith(PARAMS["root"]),
                   functions_module=[getattr(module, f).__module__ for f in PARAMS["functions"]])
            """, params={"root": self.scratch, "functions": FUNCTIONS})
        self.assertEqual(found, {
            "name": "pkg.runlog", "package": "pkg", "attribute_of_package": True,
            "registered_as_runlog": True, "plain_import_same": True, "has_path": False,
            "file_in_package": True, "functions_module": ["runlog"] * 5})

    # what sys.modules holds under "runlog" before pkg.runlog is imported
    HELD = {
        "a placeholder module": "types.ModuleType('runlog')",
        "None": "None",
        # The plain import opens the built file, the package its own copy: two
        # libraries, two load states, two module objects.
        "the module from the build folder": "__import__('runlog')",
    }

    def test_existing_runlog_entry_stays(self):
        for case, held in self.HELD.items():
            with self.subTest(held=case):
                found = self.findings(f"""
                    import types
                    sys.path.insert(0, PARAMS["root"])
                    sys.modules["runlog"] = held = {held}
                    import pkg.runlog
                    report(kept=sys.modules["runlog"] is held,
                           distinct=pkg.runlog is not held,
                           name=pkg.runlog.__name__,
                           complete="__test__" in vars(pkg.runlog))
                    """, params={"root": self.scratch})
                self.assertEqual(found, {"kept": True, "distinct": True, "name": "pkg.runlog",
                                         "complete": True})

    def test_failed_submodule_import_leaves_runlog_entry(self):
        found = self.findings("""
            sys.path.insert(0, PARAMS["root"])
            sys.argv = []
            failure = attempt("pkg.runlog")
            failed = sys.modules.get("runlog")
            failed_state = {"name": getattr(failed, "__name__", None),
                            "has_os": "os" in vars(failed) if failed else None,
                            "has_exe_path": "exe_path" in vars(failed) if failed else None}
            left_under_import_name = "pkg.runlog" in sys.modules
            sys.argv = ["/mended/host"]
            again = attempt("pkg.runlog")
            report(failure=failure["type"] if failure else None,
                   left_under_import_name=left_under_import_name,
                   failed=failed_state,
                   again=again,
                   new_object=sys.modules["pkg.runlog"] is not failed,
                   runlog_entry_kept=sys.modules["runlog"] is failed)
            """, params={"root": self.scratch})
        self.assertEqual(found, {
            "failure": "IndexError", "left_under_import_name": False,
            "failed": {"name": "pkg.runlog", "has_os": True, "has_exe_path": False},
            "again": None, "new_object": True, "runlog_entry_kept": True})


class NestedImportTest(ImportChildCase):
    """An import under another name while the body runs gets the module object
    being made, with only what the body has bound so far."""

    def test_import_under_another_name_during_the_body(self):
        root = self.linked_package_root()
        found = self.findings("""
            import types
            sys.path.insert(0, PARAMS["root"])
            seen = {}
            # Read by the body while it imports logging: that is the moment to
            # import the module under its other name.
            stand_in = module_with(ImportsAgainWhenRead(seen))
            sys.modules["logging"] = stand_in
            import runlog
            report(same=seen.get("module") is runlog, names=seen.get("names"),
                   logging_is_stand_in=runlog.logging is stand_in,
                   complete="__test__" in vars(runlog))
            """, params={"root": root})
        self.assertEqual(found, {"same": True, "names": ["sys", "datetime"],
                                 "logging_is_stand_in": True, "complete": True})


class ImportRuleTest(ImportChildCase):
    """The body takes a standard module that sys.modules already holds, unless
    that module is still initialising; then it imports the name through the
    import machinery and binds what that gives."""

    # a stand-in put under sys.modules["logging"] (an expression for the child)
    # -> what the body must bind: the stand-in itself, or the finished module.
    # A FinishingSpec, once its _initializing is read, puts the finished module
    # in sys.modules, as when the import that was running has just ended: the
    # body then binds the stand-in only if it took it directly.
    CASES = {
        "_initializing true": ("module_with(FinishingSpec(True, finished))", "finished"),
        "_initializing false": ("module_with(FinishingSpec(False, finished))", "stand-in"),
        "truth of _initializing raises": ("module_with(FinishingSpec(Falsy(), finished))",
                                          "stand-in"),
        "__spec__ without _initializing": ("module_with(types.SimpleNamespace())", "stand-in"),
        "__spec__ None": ("types.ModuleType('logging')", "stand-in"),
        "no __spec__ at all": ("NoSpec()", "stand-in"),
        "__spec__ raises on attribute access": ("module_with(RaisingSpec())", "stand-in"),
        "reading __spec__ raises": ("SpecRaises()", "stand-in"),
    }

    def test_initializing_rule(self):
        for case, (stand_in, bound) in self.CASES.items():
            with self.subTest(case=case):
                found = self.findings(f"""
                    import types

                    finished = types.ModuleType("logging")
                    finished.__spec__ = types.SimpleNamespace(_initializing=False)
                    sys.modules["logging"] = stand_in = {stand_in}
                    failure = attempt()
                    logging = getattr(sys.modules.get("runlog"), "logging", None)
                    report(failure=failure,
                           bound="stand-in" if logging is stand_in else
                                 "finished" if logging is finished else type(logging).__name__)
                    """)
                self.assertEqual(found, {"failure": None, "bound": bound})

    def test_missing_module_is_imported(self):
        found = self.findings("""
            for name in ("datetime", "logging"):
                assert name not in sys.modules, name
            import runlog
            report(imported={name: getattr(runlog, name) is sys.modules.get(name)
                             for name in ("datetime", "logging")})
            """)
        self.assertEqual(found, {"imported": {"datetime": True, "logging": True}})

    # modules the child imports before runlog -> names that __import__ must not see
    BYPASS_CASES = {
        # The body's own imports of modules not loaded yet; their bodies may
        # well use __import__ for what they import in turn.
        "datetime and logging not loaded": ("", ["datetime", "logging"]),
        "all four loaded": ("import datetime, logging", ["sys", "datetime", "logging", "os"]),
    }

    def test_builtins_import_is_bypassed(self):
        for case, (preload, unseen) in self.BYPASS_CASES.items():
            with self.subTest(case=case):
                found = self.findings(f"""
                    import builtins, importlib
                    {preload}
                    seen = []
                    real_import = builtins.__import__
                    def recording_import(name, *args, **kwargs):
                        seen.append(name)
                        return real_import(name, *args, **kwargs)
                    builtins.__import__ = recording_import
                    failure = attempt()
                    builtins.__import__ = real_import
                    runlog = sys.modules.get("runlog")
                    report(failure=failure,
                           seen=sorted(set(seen) & set(PARAMS["unseen"])),
                           bound=all(getattr(runlog, n, None) is sys.modules[n]
                                     for n in PARAMS["unseen"]))
                    """, params={"unseen": unseen})
                self.assertEqual(found, {"failure": None, "seen": [], "bound": True})


class CachedPrintTest(ImportChildCase):
    """The writers echo through the print that builtins held at import."""

    # when and where another print is put -> whether the echo goes through it
    CASES = {
        "builtins.print replaced after import": ("after", "builtins.print = other", False),
        "print bound in the module": ("after", "runlog.print = other", False),
        "builtins.print replaced before import": ("before", "builtins.print = other", True),
    }

    def test_echo_uses_print_taken_at_import(self):
        for case, (when, replace, used) in self.CASES.items():
            with self.subTest(case=case):
                found = self.findings(f"""
                    import builtins, io
                    real_print = builtins.print
                    calls = []
                    def other(*args, **kwargs):
                        calls.append([repr(a) for a in args] + sorted(kwargs))
                        real_print(*args, **kwargs)
                    if PARAMS["when"] == "before":
                        {replace}
                    import runlog
                    if PARAMS["when"] == "after":
                        {replace}
                    runlog.exe_dir = PARAMS["exe_dir"]
                    saved_stdout, sys.stdout = sys.stdout, io.StringIO()
                    try:
                        runlog.log_Info_write("echo me")
                    finally:
                        captured, sys.stdout = sys.stdout.getvalue(), saved_stdout
                    report(captured=captured, calls=calls)
                    """, params={"when": when, "exe_dir": self.scratch})
                self.assertEqual(found, {
                    "captured": "echo me\n",
                    "calls": [["'echo me'"]] if used else []})


# The test-only build that claims 3.8 exists in a build folder only.
needs_claims_3_8 = unittest.skipUnless(support.CLAIMS_3_8_DIR, "RUNLOG_CLAIMS_3_8_DIR is not set")


class VersionCheckTest(ImportChildCase):
    """A build that claims CPython 3.8 warns at import; the normal build is silent."""

    RECORD = """
        import warnings
        def warned(action):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                action()
            return [[w.category.__name__, str(w.message)] for w in caught]
        """

    @needs_claims_3_8
    def test_mismatch_warns_once(self):
        found = self.findings(self.RECORD, """
            first = warned(lambda: __import__("runlog"))
            del sys.modules["runlog"]
            second = warned(lambda: __import__("runlog"))
            report(first=first, second=second, imported="__test__" in vars(sys.modules["runlog"]))
            """, module_dir=support.CLAIMS_3_8_DIR)
        self.assertEqual(found, {"first": [["RuntimeWarning", VERSION_MISMATCH]],
                                 "second": [], "imported": True})

    @needs_claims_3_8
    def test_mismatch_as_error_fails_every_time(self):
        found = self.findings(self.RECORD, """
            warnings.simplefilter("error", RuntimeWarning)
            first = attempt()
            second = attempt()
            left = "runlog" in sys.modules
            warnings.resetwarnings()
            third = warned(attempt)
            report(first=first, second=second, left=left, third=third,
                   imported="__test__" in vars(sys.modules["runlog"]))
            """, module_dir=support.CLAIMS_3_8_DIR)
        self.assertEqual(found["first"]["type"], "RuntimeWarning")
        self.assertEqual(found["first"]["message"], VERSION_MISMATCH)
        # The check comes before the body: no entry for the import.
        self.assertNotIn("init runlog", found["first"]["frames"])
        self.assertEqual(found["second"], found["first"])
        self.assertFalse(found["left"])
        self.assertEqual(found["third"], [["RuntimeWarning", VERSION_MISMATCH]])
        self.assertTrue(found["imported"])

    @needs_claims_3_8
    def test_failed_import_checks_again(self):
        found = self.findings(self.RECORD, """
            outcomes = []
            sys.argv = []
            first = warned(lambda: outcomes.append(attempt()))
            sys.argv = ["/mended/host"]
            second = warned(lambda: outcomes.append(attempt()))
            report(first=first, second=second,
                   outcomes=[outcome and outcome["type"] for outcome in outcomes])
            """, module_dir=support.CLAIMS_3_8_DIR)
        self.assertEqual(found, {"first": [["RuntimeWarning", VERSION_MISMATCH]],
                                 "second": [["RuntimeWarning", VERSION_MISMATCH]],
                                 "outcomes": ["IndexError", None]})

    def test_matching_build_is_silent(self):
        found = self.findings(self.RECORD, """
            report(warnings=warned(lambda: __import__("runlog")))
            """)
        self.assertEqual(found, {"warnings": []})
        done = support.run_python("import runlog", env={"PYTHONWARNINGS": "error"})
        self.assertEqual((done.returncode, done.stderr), (0, ""))


class ReinitialisationTest(ImportChildCase):
    """The exec step run on a second module object, which only direct use of the
    interpreter's module API can bring about, is refused and changes nothing."""

    def test_exec_on_another_module_object(self):
        found = self.findings("""
            import _imp, importlib.util
            spec = importlib.util.find_spec("runlog")
            other = _imp.create_dynamic(spec)   # made, never executed
            other_names = list(vars(other))
            import runlog
            runlog_names = list(vars(runlog))
            try:
                _imp.exec_dynamic(other)
                refusal = None
            except BaseException as exc:
                refusal = failure(exc)
            del sys.modules["runlog"]
            import runlog as again
            report(distinct=other is not runlog,
                   refusal=refusal,
                   other_untouched=list(vars(other)) == other_names,
                   runlog_untouched=list(vars(runlog)) == runlog_names,
                   reimport_same=again is runlog,
                   create_after_import_same=_imp.create_dynamic(spec) is runlog)
            """)
        self.assertTrue(found["distinct"])
        refusal = found.pop("refusal")
        self.assertIsNotNone(refusal, "the exec step ran on a second module object")
        self.assertEqual((refusal["type"], refusal["message"]), ("RuntimeError", REINITIALISATION))
        self.assertNotIn("init runlog", refusal["frames"])
        self.assertEqual(found, {"distinct": True, "other_untouched": True,
                                 "runlog_untouched": True, "reimport_same": True,
                                 "create_after_import_same": True})


class ConcurrentFirstImportTest(ImportChildCase):
    """Two threads make the first import at once, under two names of the same
    file: both create hooks can run before either exec step claims the body.
    Both imports give the one module whose body ran, never a refusal."""

    RUNS = 30

    CHILD = """
        import importlib, threading
        sys.path.insert(0, PARAMS["root"])
        sys.setswitchinterval(PARAMS["interval"])
        made = record_created_modules()
        barrier = threading.Barrier(2)
        got = {}

        def first_import(name):
            barrier.wait()
            try:
                got[name] = importlib.import_module(name)
            except BaseException as exc:
                got[name] = failure(exc)

        threads = [threading.Thread(target=first_import, args=(name,))
                   for name in ("runlog", "pkg.runlog")]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        failures = [v for v in got.values() if isinstance(v, dict)]
        if failures:
            report(failures=failures)
        else:
            import pkg
            module = got["runlog"]
            # A module made by the other create hook stays bare.
            report(failures=[], same=module is got["pkg.runlog"],
                   body_ran_once=all(("log_Info_write" in vars(m)) == (m is module)
                                     for m in made),
                   registered=[sys.modules["runlog"] is module,
                               sys.modules["pkg.runlog"] is module, pkg.runlog is module],
                   works=module.datetime_To_str()[0] == module.datetime_To_str()[0])
        """

    def test_two_names_at_once(self):
        root = self.linked_package_root()
        for interval in (sys.getswitchinterval(), 1e-5):
            with self.subTest(switch_interval=interval):
                for _ in range(self.RUNS):
                    found = self.findings(self.CHILD,
                                          params={"root": root, "interval": interval})
                    self.assertEqual(found, {"failures": [], "same": True,
                                             "body_ran_once": True,
                                             "registered": [True, True, True], "works": True})


@unittest.skipUnless(subinterp.AVAILABLE, subinterp.MISSING)
class SubInterpreterTest(ImportChildCase):
    """The first interpreter that creates the module owns it for the whole process."""

    SUB = "from subinterp import import_in_new_interpreter, interpreters\n"

    def test_main_interpreter_first(self):
        found = self.findings(self.SUB, """
            import runlog
            first = runlog
            exe_path = runlog.exe_path
            in_sub = import_in_new_interpreter()
            del sys.modules["runlog"]
            import runlog
            stamps = runlog.datetime_To_str()
            report(in_sub=in_sub, same=runlog is first, exe_path_kept=runlog.exe_path == exe_path,
                   stamps=[type(s).__name__ for s in stamps])
            """)
        self.assertEqual(found, {"in_sub": "ImportError: " + INTERPRETER_CHANGE, "same": True,
                                 "exe_path_kept": True, "stamps": ["str", "str"]})

    def test_sub_interpreter_first(self):
        found = self.findings(self.SUB, """
            first_sub = import_in_new_interpreter()
            # The sub-interpreter has ended by now.
            in_main = attempt()
            in_main_again = attempt()
            second_sub = import_in_new_interpreter()
            report(first_sub=first_sub.split(" ")[0], in_main=in_main, in_main_again=in_main_again,
                   second_sub=second_sub, registered="runlog" in sys.modules)
            """)
        self.assertEqual(found["first_sub"], "ok")
        for key in ("in_main", "in_main_again"):
            self.assertIsNotNone(found[key], f"{key}: the import succeeded")
            self.assertEqual((found[key]["type"], found[key]["message"]),
                             ("ImportError", INTERPRETER_CHANGE), key)
        self.assertEqual(found["second_sub"], "ImportError: " + INTERPRETER_CHANGE)
        self.assertFalse(found["registered"])


    def test_failed_import_keeps_the_interpreter(self):
        found = self.findings(self.SUB, """
            sys.argv = []
            failure = attempt()
            in_sub = import_in_new_interpreter()
            sys.argv = ["/mended/host"]
            report(failure=failure and failure["type"], in_sub=in_sub, in_main_after=attempt())
            """)
        self.assertEqual(found, {"failure": "IndexError",
                                 "in_sub": "ImportError: " + INTERPRETER_CHANGE,
                                 "in_main_after": None})

    @unittest.skipUnless(subinterp.HAS_ISOLATED, subinterp.NO_ISOLATED)
    def test_isolated_interpreter_never_owns_the_module(self):
        found = self.findings(self.SUB, """
            isolated = import_in_new_interpreter(interpreters.create_isolated)
            import runlog
            main_ok = callable(runlog.datetime_To_str)
            legacy = import_in_new_interpreter()
            report(isolated=isolated, main_ok=main_ok, legacy=legacy)
            """)
        # CPython's own refusal, not the create hook's.
        self.assertTrue(found["isolated"].startswith("ImportError: "), found["isolated"])
        self.assertNotIn(INTERPRETER_CHANGE, found["isolated"])
        self.assertTrue(found["main_ok"])
        self.assertEqual(found["legacy"], "ImportError: " + INTERPRETER_CHANGE)


if __name__ == "__main__":
    unittest.main()
