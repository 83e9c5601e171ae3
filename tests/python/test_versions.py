"""The one list of tested CPython versions, python-versions.txt, and what
cannot read it: pyproject.toml's classifiers and requires-python, the README
and docs/. The configure step reads it: a version older than the oldest is
refused, a newer one than the newest builds with a warning."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from test_install import clean_env

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def read(*path):
    with open(os.path.join(REPO, *path), encoding="utf-8") as f:
        return f.read()


def tested_versions(text):
    return [line for line in text.splitlines() if re.fullmatch(r"\d+\.\d+", line)]


TESTED = tested_versions(read("python-versions.txt"))


class OneListTest(unittest.TestCase):

    def test_the_list(self):
        self.assertIn("3.9", TESTED)
        keys = [tuple(map(int, v.split("."))) for v in TESTED]
        self.assertEqual(keys, sorted(set(keys)), "oldest first, each once")

    def test_pyproject_agrees(self):
        text = read("pyproject.toml")
        classifiers = re.findall(r'"Programming Language :: Python :: (\d+\.\d+)"', text)
        self.assertEqual(classifiers, TESTED)
        # A lower bound and no upper one: a newer CPython installs and builds.
        self.assertIn('\nrequires-python = ">=%s"\n' % TESTED[0], text)

    def test_readme_agrees(self):
        text = " ".join(read("README.md").split())
        self.assertIn("tested on CPython %s to %s" % (TESTED[0], TESTED[-1]), text)

    def test_docs_agree(self):
        text = read("docs", "platforms.md")
        section = re.search(r"^## Supported CPython versions\n(.*?)^## ", text,
                            re.MULTILINE | re.DOTALL).group(1)
        listed = ", ".join(TESTED[:-1]) + " and " + TESTED[-1]
        self.assertIn("Tested: CPython " + listed + ".", " ".join(section.split()))
        self.assertIn("versions runlog is tested on (%s to %s)" % (TESTED[0], TESTED[-1]),
                      " ".join(section.split()))
        self.assertIn("`requires-python` (%s or later)" % TESTED[0],
                      " ".join(read("docs", "installing.md").split()))

    def test_no_other_list(self):
        # The readers read the file; none keeps a list of its own.
        spelled = " ".join(TESTED)
        for path in (("cmake", "RunlogInterpreter.cmake"), ("tools", "check-all-versions.sh"),
                     ("tools", "check-wheels.sh"), ("tools", "clang-tidy.sh"),
                     ("tools", "versions.sh")):
            with self.subTest(path="/".join(path)):
                text = read(*path)
                self.assertIn("python-versions.txt", text)
                self.assertNotIn(spelled, text)
                self.assertNotIn(" ".join(TESTED[:2]), text)


@unittest.skipUnless(shutil.which("cmake"), "cmake is not on PATH")
class ConfigureRangeTest(unittest.TestCase):
    """A copy of the tree whose list puts this interpreter outside it."""

    def configure(self, versions):
        scratch = tempfile.mkdtemp(prefix="runlog-versions-")
        self.addCleanup(shutil.rmtree, scratch, True)
        source = os.path.join(scratch, "source")
        os.makedirs(source)
        for name in ("CMakeLists.txt", "pyproject.toml", "cmake", "src"):
            copy = shutil.copytree if os.path.isdir(os.path.join(REPO, name)) else shutil.copy
            copy(os.path.join(REPO, name), os.path.join(source, name))
        with open(os.path.join(source, "python-versions.txt"), "w", encoding="utf-8") as f:
            f.write("# a list for this test\n" + "".join(v + "\n" for v in versions))
        build = os.path.join(scratch, "build")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        command = ["cmake", "-S", source, "-B", build, *generator, "-DRUNLOG_TESTS=OFF",
                   "-DRUNLOG_PYTHON=" + sys.executable]
        done = subprocess.run(command, env=clean_env(), capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=300)
        return build, done.returncode, " ".join((done.stdout + done.stderr).split())

    def test_newer_than_the_newest_builds_with_a_warning(self):
        minor = sys.version_info[1]
        build, rc, out = self.configure(["3.%d" % (minor - 2), "3.%d" % (minor - 1)])
        self.assertEqual(rc, 0, out)
        self.assertIn("CMake Warning", out)
        self.assertIn("runlog: CPython 3.%d is newer than the versions runlog is tested on "
                      "(3.%d to 3.%d); the build goes on, untested." % (minor, minor - 2, minor - 1),
                      out)
        done = subprocess.run(["cmake", "--build", build, "--target", "runlog"], env=clean_env(),
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_older_than_the_oldest_is_refused(self):
        minor = sys.version_info[1]
        _, rc, out = self.configure(["3.%d" % (minor + 1), "3.%d" % (minor + 2)])
        self.assertNotEqual(rc, 0)
        self.assertIn("runlog: CPython 3.%d is not supported." % minor, out)
        self.assertNotIn("is newer than", out)


if __name__ == "__main__":
    unittest.main()
