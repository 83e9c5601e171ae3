"""The module as a user installs it.

- `cmake --install` of a build configured for a fresh venv's python puts the
  module and its stub package into the venv's site-packages; the venv then
  imports it with no PYTHONPATH, from an empty folder. This needs no index.
- When the module under test is an installed distribution (a wheel installed
  into the venv that runs the suite), its files and metadata are what the
  wheel promises.
"""
import importlib.machinery
import importlib.metadata
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import unittest

import support

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
STUB = os.path.join(REPO, "src", "runlog.pyi")

# In the venv, where nothing of the tests can be imported (support.report's
# line written out): where the module came from and that it works there.
IMPORT_CHECK = """
import importlib.machinery, inspect, json, os, sys, sysconfig
import runlog
print(%r + json.dumps({
    "file": runlog.__file__,
    "platlib": sysconfig.get_path("platlib"),
    "suffixes": importlib.machinery.EXTENSION_SUFFIXES,
    "signature": str(inspect.signature(runlog.log_Info_write)),
    "stamps": [type(s).__name__ for s in runlog.datetime_To_str()],
}))
""" % support.MARK


def project_version():
    """The version in pyproject.toml, read the way CMakeLists.txt reads it."""
    with open(os.path.join(REPO, "pyproject.toml"), encoding="utf-8") as f:
        found = re.search(r'^version = "([0-9][0-9.]*)"$', f.read(), re.MULTILINE)
    return found.group(1)


def clean_env():
    """The environment without anything that would point Python or pip elsewhere.

    A sanitizer run's preloaded runtime and options go too: the tools and the
    module built here are not instrumented.
    """
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PYTHON", "PIP_", "RUNLOG_", "VIRTUAL_ENV", "ASAN_", "LSAN_",
                                "UBSAN_"))
           and k != "LD_PRELOAD"}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    return env


def assert_stub_package(case, folder):
    """The stub is runlog-stubs/__init__.pyi beside the module, the source's text,
    and the module brings no top-level py.typed or .pyi of its own."""
    with open(os.path.join(folder, "runlog-stubs", "__init__.pyi"), encoding="utf-8") as installed, \
            open(STUB, encoding="utf-8") as source:
        case.assertEqual(installed.read(), source.read())
    case.assertEqual(os.listdir(os.path.join(folder, "runlog-stubs")), ["__init__.pyi"])
    for stray in ("py.typed", "runlog.pyi"):
        case.assertFalse(os.path.exists(os.path.join(folder, stray)), stray)


def run_tool(*command, cwd, env):
    """Runs a tool that must succeed; gives its output."""
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=900)
    if done.returncode != 0:
        raise AssertionError(f"{command} failed\n--- stdout\n{done.stdout}"
                             f"\n--- stderr\n{done.stderr}")
    return done.stdout + done.stderr


class CMakeInstallTest(unittest.TestCase):
    """One build for a fresh venv's python, configured again for each
    destination (a configure that changes only the install folder rebuilds
    nothing)."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("cmake"):
            raise unittest.SkipTest("cmake is not on PATH")
        cls.scratch = tempfile.mkdtemp(prefix="runlog-install-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, True)
        cls.env = clean_env()
        # A venv of the interpreter that runs the suite (itself a venv's python
        # when the suite tests a wheel): the base install's, without pip.
        folder = os.path.join(cls.scratch, "venv")
        cls.tool(sys.executable, "-m", "venv", "--without-pip", folder)
        cls.python = os.path.join(folder, "Scripts" if os.name == "nt" else "bin", "python")
        cls.build = os.path.join(cls.scratch, "build")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        out = cls.tool("cmake", "-S", REPO, "-B", cls.build, *generator, "-DRUNLOG_TESTS=OFF",
                       "-DCMAKE_BUILD_TYPE=Release", "-DRUNLOG_PYTHON=" + cls.python)
        if "runlog: building for " + cls.python not in out:
            raise AssertionError(out)
        cls.tool("cmake", "--build", cls.build, "--target", "runlog")

    @classmethod
    def tool(cls, *command, cwd=None):
        return run_tool(*command, cwd=cwd or cls.scratch, env=cls.env)

    def installed_files(self, folder):
        found = set()
        for parent, _, names in os.walk(folder):
            found.update(os.path.relpath(os.path.join(parent, name), folder) for name in names)
        return found

    def test_cmake_install_into_a_venv(self):
        # -U: the default folder, whatever another case configured.
        self.tool("cmake", "-U", "RUNLOG_INSTALL_DIR", self.build)
        self.tool("cmake", "--install", self.build)

        empty = os.path.join(self.scratch, "empty")
        os.makedirs(empty, exist_ok=True)
        out = self.tool(self.python, "-I", "-c", IMPORT_CHECK, cwd=empty)
        reports, _ = support.split_reports(out)
        self.assertEqual(len(reports), 1, out)
        report = reports[0]
        site, name = os.path.split(report["file"])
        self.assertEqual(os.path.realpath(site), os.path.realpath(report["platlib"]))
        # The platform's own extension suffix, e.g. .cpython-39-x86_64-linux-gnu.so.
        self.assertEqual(name, "runlog" + report["suffixes"][0])
        self.assertEqual(report["signature"], "(msg)")
        self.assertEqual(report["stamps"], ["str", "str"])
        assert_stub_package(self, site)

    def test_relative_install_dir_is_taken_under_the_prefix(self):
        # Configured from another folder than the build's, which a relative
        # path must not be taken against.
        elsewhere = tempfile.mkdtemp(dir=self.scratch)
        prefix = tempfile.mkdtemp(dir=self.scratch)
        self.tool("cmake", "-DRUNLOG_INSTALL_DIR=lib/site", self.build, cwd=elsewhere)
        self.tool("cmake", "--install", self.build, "--prefix", prefix, cwd=elsewhere)
        # The venv's interpreter is this one: the same suffix.
        module = "runlog" + importlib.machinery.EXTENSION_SUFFIXES[0]
        self.assertEqual(self.installed_files(prefix),
                         {os.path.join("lib", "site", module),
                          os.path.join("lib", "site", "runlog-stubs", "__init__.pyi")})
        self.assertEqual(self.installed_files(elsewhere), set())
        assert_stub_package(self, os.path.join(prefix, "lib", "site"))


class ConfigureTest(unittest.TestCase):
    """Choosing the interpreter at the configure step recovers from mistakes."""

    def setUp(self):
        if not shutil.which("cmake"):
            self.skipTest("cmake is not on PATH")
        self.scratch = tempfile.mkdtemp(prefix="runlog-configure-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.build = os.path.join(self.scratch, "build")
        self.env = clean_env()

    def configure(self, *options, env=None):
        # Ninja when there is one: a machine may have no make.
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        done = subprocess.run(["cmake", "-S", REPO, "-B", self.build, *generator, "-DRUNLOG_TESTS=OFF",
                               *options],
                              env={**self.env, **(env or {})}, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=300)
        return done.returncode, done.stdout + done.stderr

    def cmake_binary(self):
        script = os.path.join(self.scratch, "where.cmake")
        with open(script, "w", encoding="utf-8") as f:
            f.write('message("${CMAKE_COMMAND}")\n')
        done = subprocess.run(["cmake", "-P", script], env=self.env, capture_output=True,
                              text=True, check=True)
        return done.stderr.strip()

    def cached(self, name):
        with open(os.path.join(self.build, "CMakeCache.txt"), encoding="utf-8") as f:
            found = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), f.read(), re.MULTILINE)
        return found.group(1) if found else None

    def test_failed_discovery_keeps_nothing(self):
        rc, out = self.configure("-DRUNLOG_PYTHON=" + os.path.join(self.scratch, "no-python"))
        self.assertNotEqual(rc, 0)
        text = " ".join(out.split())
        for way in ("-DRUNLOG_PYTHON=", "environment variable RUNLOG_PYTHON",
                    "-DPython_EXECUTABLE=", "-DRUNLOG_PYTHON_VERSION="):
            self.assertIn(way, text)
        for name in ("RUNLOG_PYTHON", "RUNLOG_PYTHON_VERSION", "Python_EXECUTABLE"):
            self.assertIsNone(self.cached(name), name)
        # The environment variable, which a cached entry would hide, now works.
        rc, out = self.configure(env={"RUNLOG_PYTHON": sys.executable})
        self.assertEqual(rc, 0, out)
        self.assertIn("runlog: building for " + sys.executable, out)

    def test_folder_stays_with_its_interpreter(self):
        rc, out = self.configure("-DRUNLOG_PYTHON=" + sys.executable)
        self.assertEqual(rc, 0, out)
        # A venv's python is another interpreter to the build.
        venv = os.path.join(self.scratch, "venv")
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], env=self.env, check=True)
        other = os.path.join(venv, "bin", "python")
        for options in (["-DRUNLOG_PYTHON=" + other], ["-DPython_EXECUTABLE=" + other]):
            with self.subTest(options=options):
                rc, out = self.configure(*options)
                self.assertNotEqual(rc, 0)
                text = " ".join(out.split())
                self.assertIn("--fresh", text)
                self.assertIn("new folder", text)
                self.assertEqual(self.cached("Python_EXECUTABLE"), sys.executable)
                rc, out = self.configure()
                self.assertEqual(rc, 0, out)
                self.assertIn("runlog: building for " + sys.executable, out)
        rc, out = self.configure("--fresh", "-DRUNLOG_PYTHON=" + other)
        self.assertEqual(rc, 0, out)
        self.assertIn("runlog: building for " + other, out)

    def test_without_the_oldest_version_python3_on_path_is_taken(self):
        # A machine as a newcomer has it: no pyenv (an empty HOME), no
        # python3.<oldest>, and a python3 on PATH: this interpreter, or a
        # stand-in that claims a version older than the oldest.
        with open(os.path.join(REPO, "python-versions.txt"), encoding="utf-8") as f:
            oldest = re.findall(r"^(\d+\.\d+)$", f.read(), re.MULTILINE)[0]
        system = os.pathsep.join(("/usr/bin", "/bin"))
        if shutil.which("python" + oldest, path=system):
            self.skipTest(f"python{oldest} is in {system}")
        older = "3.%d" % (int(oldest.split(".")[1]) - 1)
        # CMake's own binary: a pyenv shim in front of it would put pyenv's
        # folders into its environment.
        cmake = self.cmake_binary()
        cases = [
            # (the python3 script, options, taken or the refusal's words)
            (f'exec "{sys.executable}" "$@"', (), sys.executable),
            (f'exec "{sys.executable}" "$@"', ("-DRUNLOG_PYTHON_VERSION=" + oldest,),
             f"No CPython {oldest} was found"),
            (f"echo /stand-in/python3; echo {older}", (),
             f"the python3 on PATH, /stand-in/python3, is CPython {older}, which is not supported"),
        ]
        for script, options, expected in cases:
            with self.subTest(script=script, options=options):
                bin_dir = tempfile.mkdtemp(dir=self.scratch)
                with open(os.path.join(bin_dir, "python3"), "w", encoding="utf-8") as f:
                    f.write("#!/bin/sh\n" + script + "\n")
                os.chmod(os.path.join(bin_dir, "python3"), 0o755)
                path = os.pathsep.join((bin_dir, system))
                generator = ["-G", "Ninja"] if shutil.which("ninja", path=path) else []
                done = subprocess.run(
                    [cmake, "--fresh", "-S", REPO, "-B", self.build, *generator,
                     "-DRUNLOG_TESTS=OFF", *options],
                    env={"HOME": tempfile.mkdtemp(dir=self.scratch), "PATH": path},
                    capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300)
                out = " ".join((done.stdout + done.stderr).split())
                if expected == sys.executable:
                    self.assertEqual(done.returncode, 0, out)
                    version = "%d.%d" % sys.version_info[:2]
                    self.assertIn(f"runlog: No CPython {oldest} was found on PATH or under ", out)
                    self.assertIn(f"; taking the python3 on PATH, {sys.executable} ({version}).",
                                  out)
                    self.assertIn("runlog: building for " + sys.executable, out)
                else:
                    self.assertNotEqual(done.returncode, 0, out)
                    self.assertIn(expected, out)
                    self.assertNotIn("taking the python3", out)

    def test_named_interpreter_and_version_must_agree(self):
        version = "%d.%d" % sys.version_info[:2]
        rc, out = self.configure("-DRUNLOG_PYTHON=" + sys.executable)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.cached("RUNLOG_PYTHON_VERSION"), version)
        # Said together, interpreter and version must agree.
        other = "3.9" if version != "3.9" else "3.13"
        rc, out = self.configure("--fresh", "-DRUNLOG_PYTHON=" + sys.executable,
                                 "-DRUNLOG_PYTHON_VERSION=" + other)
        self.assertNotEqual(rc, 0)
        self.assertIn(f"'{sys.executable}' is CPython {version}, not the CPython {other} that "
                      "RUNLOG_PYTHON_VERSION asks for.", " ".join(out.split()))

    def test_environment_variable_in_a_configured_folder_is_said_to_be_ignored(self):
        rc, out = self.configure("-DRUNLOG_PYTHON=" + sys.executable)
        self.assertEqual(rc, 0, out)
        venv = os.path.join(self.scratch, "venv")
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], env=self.env, check=True)
        other = os.path.join(venv, "bin", "python")
        cases = [
            # (RUNLOG_PYTHON, whether the configure says that it is ignored)
            (sys.executable, False),
            (other, True),
        ]
        for named, noticed in cases:
            with self.subTest(named=named):
                rc, out = self.configure(env={"RUNLOG_PYTHON": named})
                self.assertEqual(rc, 0, out)
                text = " ".join(out.split())
                self.assertIn("runlog: building for " + sys.executable, text)
                notice = (f"the environment variable RUNLOG_PYTHON names {named}, but this build "
                          f"folder keeps building for {sys.executable}")
                self.assertEqual(notice in text, noticed, text)
                if noticed:
                    self.assertIn("--fresh", text)


@unittest.skipUnless(support.INSTALLED, "the module under test is the build folder's")
class InstalledDistributionTest(unittest.TestCase):
    """The installed wheel: its files, its metadata, and the module it holds."""

    @classmethod
    def setUpClass(cls):
        cls.dist = importlib.metadata.distribution("runlog")

    def test_files_are_the_module_and_its_stub_package(self):
        files = sorted(str(f) for f in self.dist.files
                       if not str(f).startswith("runlog-%s.dist-info/" % self.dist.version))
        module = "runlog" + importlib.machinery.EXTENSION_SUFFIXES[0]
        self.assertEqual(files, sorted([module, "runlog-stubs/__init__.pyi"]))
        self.assertEqual(os.path.realpath(support.MODULE_DIR),
                         os.path.realpath(sysconfig.get_path("platlib")))
        self.assertTrue(os.path.isfile(os.path.join(support.MODULE_DIR, module)))
        assert_stub_package(self, support.MODULE_DIR)

    def test_metadata(self):
        meta = self.dist.metadata
        self.assertEqual(importlib.metadata.version("runlog"), project_version())
        self.assertEqual(meta["Name"], "runlog")
        self.assertEqual(meta["License-Expression"], "MIT")
        self.assertEqual(meta["Requires-Python"], ">=3.9")
        classifiers = meta.get_all("Classifier")
        # A classifier for each tested version only: a newer CPython builds
        # and runs, but the package does not claim it.
        with open(os.path.join(REPO, "python-versions.txt"), encoding="utf-8") as f:
            tested = re.findall(r"^(\d+\.\d+)$", f.read(), re.MULTILINE)
        this = "%d.%d" % sys.version_info[:2]
        self.assertEqual("Programming Language :: Python :: " + this in classifiers,
                         this in tested, classifiers)
        self.assertIn("Typing :: Typed", classifiers)
        self.assertTrue(meta["Description"] or meta.get_payload(), "no long description")
        licence = [f for f in self.dist.files if str(f).endswith("/licenses/LICENSE")]
        self.assertEqual(len(licence), 1, self.dist.files)
        self.assertIn("MIT License", licence[0].read_text(encoding="utf-8"))

    def test_wheel_is_for_this_interpreter(self):
        wheel = self.dist.read_text("WHEEL")
        tags = [line.split(": ", 1)[1] for line in wheel.splitlines() if line.startswith("Tag: ")]
        interpreter = "cp%d%d" % sys.version_info[:2]
        # A free-threaded build's ABI is its own: cp313t beside cp313.
        abi = interpreter + ("t" if sysconfig.get_config_var("Py_GIL_DISABLED") else "")
        self.assertTrue(tags)
        for tag in tags:
            python, abi_tag, platform = tag.split("-")
            self.assertEqual((python, abi_tag), (interpreter, abi))
            self.assertTrue(platform.endswith(sysconfig.get_platform().split("-")[-1]), platform)
        self.assertIn("Root-Is-Purelib: false", wheel)


if __name__ == "__main__":
    unittest.main()
