"""The rows of docs/troubleshooting.md that need no server: where the log goes
by how the host starts, rebinding exe_dir before and after the first writer
call, logging used before it, other loggers' records, the start methods of
multiprocessing, a full device, the echo's encoding, and the install from a
folder of wheels. Each case is a host script of its own in a scratch folder,
run in a fresh interpreter; the fixes that the page gives are rows too."""
import glob
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import zipfile

import support

MINUTE = re.compile(r"\d{4}/\d\d/\d\d/\d\d:\d\d")
HERE_DIR = "runlog.exe_dir = os.path.dirname(os.path.abspath(__file__))\n"


class HostCase(unittest.TestCase):
    def setUp(self):
        if not support.MODULE_DIR:
            self.skipTest("no runlog to run the hosts with")
        self.scratch = os.path.realpath(tempfile.mkdtemp(prefix="runlog-symptoms-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.app = os.path.join(self.scratch, "app")
        os.mkdir(self.app)

    def host(self, code, *, args=None, cwd=None, env=None, stdin=None):
        """Runs code as app/host.py (by its absolute path unless args say
        otherwise); returns the CompletedProcess."""
        with open(os.path.join(self.app, "host.py"), "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(code))
        child_env = support.child_env(extra=env)
        for name, value in (env or {}).items():
            if value is None:
                del child_env[name]
        return subprocess.run([sys.executable] + (args or [os.path.join(self.app, "host.py")]),
                              cwd=cwd or self.app, env=child_env, input=stdin,
                              stdin=None if stdin is not None else subprocess.DEVNULL,
                              capture_output=True, text=True, encoding="utf-8",
                              errors="backslashreplace", timeout=300)

    def passing_host(self, code, **kwargs):
        done = self.host(code, **kwargs)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def logs(self):
        """{folder of a Log folder, from the scratch folder: the text of each
        of its files, stamps made <minute>}."""
        found = {}
        for folder in glob.glob(os.path.join(self.scratch, "**", "Log"), recursive=True):
            texts = []
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    texts.append(MINUTE.sub("<minute>", f.read()))
            found[os.path.relpath(os.path.dirname(folder), self.scratch)] = texts
        return found


class WhereTest(HostCase):
    def test_exe_dir_by_how_the_host_starts(self):
        plain = "import runlog\nprint('exe_dir=%r' % runlog.exe_dir)\n"
        absolute = "import os, sys\nsys.argv[0] = os.path.abspath(sys.argv[0])\n" + plain
        cases = [
            # (how, the script, arguments, folder started in, code on stdin, exe_dir)
            ("by its bare name", plain, ["host.py"], "app", None, ""),
            ("by a relative path", plain, [os.path.join("app", "host.py")], ".", None, "app"),
            ("by its bare name, sys.argv[0] made absolute", absolute, ["host.py"], "app", None,
             os.path.join("{scratch}", "app")),
            ("as -m host", plain, ["-m", "host"], "app", None, os.path.join("{scratch}", "app")),
            ("-c", None, ["-c", plain], "app", None, ""),
            ("from standard input", None, ["-"], "app", plain, ""),
            # The REPL's sys.argv[0] is "": made absolute, it names the folder
            # the REPL runs in, whose parent becomes exe_dir.
            ("a REPL, sys.argv[0] made absolute", None, ["-i", "-q"], "app", absolute,
             "{scratch}"),
        ]
        for how, script, args, cwd, stdin, expected in cases:
            with self.subTest(how):
                done = self.passing_host(script or "", args=args,
                                         cwd=os.path.join(self.scratch, cwd), stdin=stdin)
                found = re.search(r"exe_dir=(.*)", done.stdout)
                self.assertIsNotNone(found, done.stdout)
                self.assertEqual(found.group(1), repr(expected.format(scratch=self.scratch)))


class RebindingTest(HostCase):
    def test_before_and_after_the_first_writer_call(self):
        cases = [
            # (when exe_dir is rebound, {folder: its Log folder's files})
            ("before the first call", """
                runlog.exe_dir = SECOND
                runlog.log_Info_write("one")
                runlog.log_Info_write("two")
             """, {"second": ["INFO:root:<minute> : one\nINFO:root:<minute> : two\n"]}),
            # The file of the first call stays; the rebinding only makes a
            # new, empty Log folder.
            ("after the first call", """
                runlog.exe_dir = FIRST
                runlog.log_Info_write("one")
                runlog.exe_dir = SECOND
                runlog.log_Info_write("two")
             """, {"first": ["INFO:root:<minute> : one\nINFO:root:<minute> : two\n"],
                   "second": []}),
        ]
        for when, calls, expected in cases:
            with self.subTest(when):
                for name in ("first", "second"):
                    shutil.rmtree(os.path.join(self.scratch, name), True)
                    os.mkdir(os.path.join(self.scratch, name))
                self.passing_host("import os, runlog\n"
                                  "FIRST, SECOND = (os.path.join(os.path.dirname(os.path.dirname("
                                  "os.path.abspath(__file__))), name) for name in ('first', 'second'))\n"
                                  + textwrap.dedent(calls))
                self.assertEqual(self.logs(), expected)


class LoggingBeforeTest(HostCase):
    def test_what_ran_before_the_first_writer_call(self):
        both = "INFO:root:<minute> : info\nWARNING:root:<minute> : warn\n"
        cases = [
            # (what ran before, the app's Log folder, on standard error)
            # A module-level function of logging gave the root logger a
            # handler on standard error: no file, and the root's level
            # (WARNING) drops the INFO line.
            ("logging.warning()", 'logging.warning("a library warns")\n', [],
             ["WARNING:root:a library warns", "WARNING:root:<minute> : warn"]),
            # A library's own logger adds no handler to the root.
            ("a library logger's warning()", 'logging.getLogger("lib").warning("a library warns")\n',
             [both], ["a library warns"]),
            ("logging.warning(), the root's handlers removed after it",
             'logging.warning("a library warns")\n'
             "for handler in logging.root.handlers[:]:\n"
             "    logging.root.removeHandler(handler)\n", [both],
             ["WARNING:root:a library warns"]),
        ]
        for what, before, files, errors in cases:
            with self.subTest(what):
                shutil.rmtree(os.path.join(self.app, "Log"), True)
                done = self.passing_host("import logging, os, runlog\n" + HERE_DIR + before
                                         + 'runlog.log_Info_write("info")\n'
                                           'runlog.log_Warning_write("warn")\n')
                self.assertEqual(self.logs(), {"app": files})
                self.assertEqual(MINUTE.sub("<minute>", done.stderr).splitlines(), errors)
                self.assertEqual(done.stdout, "info\nwarn\n")

    def test_records_of_other_loggers(self):
        cases = [
            # (set-up of the library's logger, the file's text)
            # Its own level lets its INFO record through to the root's
            # handler, which has no level of its own.
            ("at INFO", "", "WARNING:root:<minute> : warn\nINFO:somelib:theirs\n"),
            ("at INFO, not propagating", "lib.propagate = False\n",
             "WARNING:root:<minute> : warn\n"),
        ]
        for what, setup, text in cases:
            with self.subTest(what):
                shutil.rmtree(os.path.join(self.app, "Log"), True)
                self.passing_host("import logging, os, runlog\n" + HERE_DIR
                                  + 'lib = logging.getLogger("somelib")\n'
                                    "lib.setLevel(logging.INFO)\n" + setup
                                  + 'runlog.log_Warning_write("warn")\n'
                                    'runlog.log_Info_write("mine")\n'
                                    'lib.info("theirs")\n')
                self.assertEqual(self.logs(), {"app": [text]})

    def test_a_host_handler_that_rolls_over(self):
        # The fix for a file per day: a handler of the host's that rolls
        # over, given before the first writer call, takes the module's lines.
        self.passing_host("""
            import logging, logging.handlers, os, runlog
            here = os.path.dirname(os.path.abspath(__file__))
            os.mkdir(os.path.join(here, "Log"))
            handler = logging.handlers.TimedRotatingFileHandler(
                os.path.join(here, "Log", "app.log"), when="midnight", encoding="utf-8")
            logging.basicConfig(handlers=[handler], level=logging.INFO)
            runlog.exe_dir = here
            runlog.log_Info_write("day one")
            handler.doRollover()
            runlog.log_Info_write("day two")
        """)
        self.assertEqual(self.logs(), {"app": ["INFO:root:<minute> : day two\n",
                                               "INFO:root:<minute> : day one\n"]})


class StartMethodsTest(HostCase):
    def test_which_workers_inherit_the_first_call(self):
        # The parent's first call is a WARNING; four INFO lines come from
        # two workers. A forked worker keeps the parent's handler and level
        # and drops them; a worker that is not forked configures logging
        # afresh at its own first call, at INFO.
        expected = {"fork": 1, "spawn": 5, "forkserver": 5}
        methods = multiprocessing.get_all_start_methods()
        self.assertIn("spawn", methods)
        for method in methods:
            with self.subTest(method):
                shutil.rmtree(os.path.join(self.app, "Log"), True)
                self.passing_host(f"""
                    import multiprocessing, os, runlog
                    {HERE_DIR}
                    def work(n):
                        runlog.log_Info_write("worker %d" % n)

                    if __name__ == "__main__":
                        runlog.log_Warning_write("parent")
                        with multiprocessing.get_context({method!r}).Pool(2) as pool:
                            pool.map(work, range(4))
                """)
                (texts,) = self.logs()["app"]
                self.assertEqual(len(texts.splitlines()), expected[method], texts)
                self.assertEqual(texts.splitlines()[0], "WARNING:root:<minute> : parent")


class OutputTest(HostCase):
    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_a_full_device(self):
        # logging handles the error of writing a record: it reports it on
        # standard error, and the writer returns None.
        done = self.passing_host("import os, runlog\n" + HERE_DIR + textwrap.dedent("""
            os.mkdir(os.path.join(runlog.exe_dir, "Log"))
            os.symlink("/dev/full", os.path.join(runlog.exe_dir, "Log",
                                                 "Log_%s.log" % runlog.datetime_To_str()[0]))
            print("returned", runlog.log_Warning_write("x" * 10000))
        """))
        self.assertTrue(done.stdout.endswith("\nreturned None\n"), done.stdout[-100:])
        self.assertIn("--- Logging error ---", done.stderr)
        self.assertIn("OSError: [Errno 28]", done.stderr)

    def test_the_echo(self):
        c_locale = {"LC_ALL": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0",
                    "PYTHONIOENCODING": None}
        write = 'runlog.log_Info_write("café €")\n'
        cases = [
            # (what, environment, the call, standard output, the app's Log
            # folder, or the exception the host saw)
            ("an ASCII standard output", c_locale, write, "", None, "UnicodeEncodeError"),
            ("PYTHONIOENCODING=utf-8", {**c_locale, "PYTHONIOENCODING": "utf-8"}, write,
             "café €\n", ["INFO:root:<minute> : caf\\xe9 \\u20ac\n"], None),
            ("UTF-8 mode", {**c_locale, "PYTHONUTF8": "1"}, write, "café €\n",
             ["INFO:root:<minute> : café €\n"], None),
            ("contextlib.redirect_stdout", {}, """
with contextlib.redirect_stdout(io.StringIO()) as caught:
    runlog.log_Info_write("quiet")
print("caught %r" % caught.getvalue())
""", "caught 'quiet\\n'\n", ["INFO:root:<minute> : quiet\n"], None),
        ]
        for what, env, call, out, files, raised in cases:
            with self.subTest(what):
                shutil.rmtree(os.path.join(self.app, "Log"), True)
                done = self.host("import contextlib, io, os, runlog\n" + HERE_DIR + call, env=env)
                self.assertEqual(done.stdout, out)
                if raised:
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn(raised, done.stderr)
                    self.assertEqual(self.logs(), {})
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(self.logs(), {"app": files})


def has_pip():
    return subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=120).returncode == 0


class FolderOfWheelsTest(unittest.TestCase):
    """A folder with wheels of two CPythons, as `pip wheel` leaves dist/ when
    run by two of them: naming the files installs none, --find-links the one
    for this interpreter. The wheels are small ones of a module `demo`."""

    def wheel(self, folder, tag):
        name = f"demo-1.0-{tag}-{tag}-linux_x86_64.whl"
        with zipfile.ZipFile(os.path.join(folder, name), "w") as whl:
            whl.writestr("demo.py", f"TAG = {tag!r}\n")
            whl.writestr("demo-1.0.dist-info/METADATA",
                         "Metadata-Version: 2.1\nName: demo\nVersion: 1.0\n")
            whl.writestr("demo-1.0.dist-info/WHEEL", "Wheel-Version: 1.0\nGenerator: test\n"
                         f"Root-Is-Purelib: false\nTag: {tag}-{tag}-linux_x86_64\n")
            whl.writestr("demo-1.0.dist-info/RECORD",
                         "demo.py,,\ndemo-1.0.dist-info/METADATA,,\ndemo-1.0.dist-info/WHEEL,,\n"
                         "demo-1.0.dist-info/RECORD,,\n")

    def test_install_from_the_folder(self):
        import sysconfig
        if not sys.platform.startswith("linux") or sysconfig.get_platform() != "linux-x86_64":
            self.skipTest("the wheels are tagged linux_x86_64")
        if sysconfig.get_config_var("Py_GIL_DISABLED"):
            self.skipTest("the wheels' ABI tag is the default build's")
        if not has_pip():
            self.skipTest("no pip for this interpreter")
        scratch = tempfile.mkdtemp(prefix="runlog-wheels-")
        self.addCleanup(shutil.rmtree, scratch, True)
        dist = os.path.join(scratch, "dist")
        os.mkdir(dist)
        this = "cp%d%d" % sys.version_info[:2]
        other = "cp39" if this != "cp39" else "cp313"
        for tag in (this, other):
            self.wheel(dist, tag)
        cases = [
            # (the arguments after install --no-index, whether it installs)
            (sorted(glob.glob(os.path.join(dist, "demo-*.whl"))), False),
            (["--find-links", dist, "demo"], True),
        ]
        for n, (args, installs) in enumerate(cases):
            with self.subTest(args=args):
                target = os.path.join(scratch, f"target{n}")
                done = subprocess.run(
                    [sys.executable, "-m", "pip", "install", "--no-index", "--no-cache-dir",
                     "--disable-pip-version-check", "--target", target, *args],
                    capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300,
                    env={**os.environ, "PIP_CONFIG_FILE": os.devnull})
                self.assertEqual(done.returncode == 0, installs, done.stdout + done.stderr)
                if installs:
                    with open(os.path.join(target, "demo.py"), encoding="utf-8") as f:
                        self.assertEqual(f.read(), f"TAG = {this!r}\n")
                else:
                    self.assertIn("is not a supported wheel on this platform", done.stderr)


if __name__ == "__main__":
    unittest.main()
