"""Installing the module into a fresh venv, offline, the two ways a user does.

- `cmake --install` of a build configured for the venv's python puts the
  module, its stub and py.typed into the venv's site-packages.
- `python -m pip install --no-build-isolation .` builds through the same CMake
  build. pip needs setuptools and wheel for that; a venv of 3.9 to 3.11 brings
  setuptools, and the rest is taken from wheel files already on the machine
  (Debian's python3-*-whl packages, the test data of the installed CPythons).

Each case then imports the module in the venv, with no PYTHONPATH, from an
empty folder.
"""
import glob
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


def wheel_dirs():
    """Folders that may hold wheel files, the running CPython's own first."""
    stdlib = sysconfig.get_path("stdlib")
    dirs = [os.path.join(stdlib, "test"), os.path.join(stdlib, "test", "wheeldata"),
            "/usr/share/python-wheels"]
    # The other CPythons installed beside this one (pyenv's versions folder).
    for other in sorted(glob.glob(os.path.join(os.path.dirname(sys.base_prefix), "*", "lib",
                                               "python3*", "test"))):
        dirs += [other, os.path.join(other, "wheeldata")]
    return dirs


def local_wheel(name):
    """The newest pure-Python wheel of `name` in the first folder that has one."""
    def version(path):
        text = os.path.basename(path).split("-")[1]
        return tuple(int(part) for part in re.findall(r"\d+", text))
    for folder in wheel_dirs():
        found = glob.glob(os.path.join(folder, f"{name}-*-py3-none-any.whl"))
        if found:
            return max(found, key=version)
    return None


class InstallTest(unittest.TestCase):
    def setUp(self):
        if not shutil.which("cmake"):
            self.skipTest("cmake is not on PATH")
        self.scratch = tempfile.mkdtemp(prefix="runlog-install-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.env = clean_env()

    def run_tool(self, *command, cwd=None):
        done = subprocess.run(command, cwd=cwd or self.scratch, env=self.env, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=900)
        self.assertEqual(done.returncode, 0, f"{command} failed\n--- stdout\n{done.stdout}"
                                             f"\n--- stderr\n{done.stderr}")
        return done.stdout + done.stderr

    def make_venv(self, with_pip):
        # In a process of its own, so that ensurepip runs in the clean environment.
        folder = os.path.join(self.scratch, "venv")
        self.run_tool(sys.executable, "-m", "venv", *([] if with_pip else ["--without-pip"]), folder)
        bindir = "Scripts" if os.name == "nt" else "bin"
        return os.path.join(folder, bindir, "python")

    def check_installed(self, python):
        """Imports the module in the venv; gives the folder it was installed in."""
        empty = os.path.join(self.scratch, "empty")
        os.makedirs(empty, exist_ok=True)
        out = self.run_tool(python, "-I", "-c", IMPORT_CHECK, cwd=empty)
        reports, _ = support.split_reports(out)
        self.assertEqual(len(reports), 1, out)
        report = reports[0]
        folder, name = os.path.split(report["file"])
        self.assertEqual(os.path.realpath(folder), os.path.realpath(report["platlib"]))
        # The platform's own extension suffix, e.g. .cpython-39-x86_64-linux-gnu.so.
        self.assertEqual(name, "runlog" + report["suffixes"][0])
        self.assertEqual(report["signature"], "(msg)")
        self.assertEqual(report["stamps"], ["str", "str"])
        with open(os.path.join(folder, "runlog.pyi"), encoding="utf-8") as installed, \
                open(STUB, encoding="utf-8") as source:
            self.assertEqual(installed.read(), source.read())
        self.assertTrue(os.path.isfile(os.path.join(folder, "py.typed")))
        return folder

    def test_cmake_install_into_a_venv(self):
        python = self.make_venv(with_pip=False)
        build = os.path.join(self.scratch, "build")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        out = self.run_tool("cmake", "-S", REPO, "-B", build, *generator, "-DRUNLOG_TESTS=OFF",
                            "-DCMAKE_BUILD_TYPE=Release", "-DRUNLOG_PYTHON=" + python)
        self.assertIn("runlog: building for " + python, out)
        self.run_tool("cmake", "--build", build, "--target", "runlog")
        self.run_tool("cmake", "--install", build)
        self.check_installed(python)

    def test_pip_install_into_a_venv(self):
        python = self.make_venv(with_pip=True)
        has_setuptools = subprocess.run(
            [python, "-c", "import setuptools"], env=self.env, capture_output=True).returncode == 0
        needed = ["wheel"] + ([] if has_setuptools else ["setuptools"])
        wheels = {name: local_wheel(name) for name in needed}
        missing = [name for name, path in wheels.items() if not path]
        if missing:
            self.skipTest(f"no wheel file of {', '.join(missing)} on this machine (looked in "
                          f"{', '.join(wheel_dirs())}); `apt-get install python3-wheel-whl "
                          "python3-setuptools-whl` provides them")
        self.run_tool(python, "-m", "pip", "install", "--no-index", *wheels.values())

        # pip builds in the source folder (build/, runlog.egg-info): give it a copy.
        source = os.path.join(self.scratch, "source")
        shutil.copytree(REPO, source, ignore=shutil.ignore_patterns(
            ".git", "build", "__pycache__", "*.egg-info", "Log"))
        out = self.run_tool(python, "-m", "pip", "install", "-v", "--no-index",
                            "--no-build-isolation", source)
        # The module was made by the project's CMake build, for this venv
        # (pip -v passes on what the build printed).
        self.assertIn("runlog: building for " + python, out)
        folder = self.check_installed(python)

        self.run_tool(python, "-m", "pip", "uninstall", "-y", "runlog")
        left = [name for name in os.listdir(folder)
                if name.startswith("runlog") or name == "py.typed"]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
