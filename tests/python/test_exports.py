"""The built extension exports its init entry and nothing else, and on Linux
needs nothing but the C library, at versions that manylinux2014 allows: the
reason why auditwheel grafts nothing into the wheel. Built for a debug CPython
(Py_DEBUG), it is a debug build itself."""
import importlib.machinery
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import support


def module_file(case):
    """The module file this interpreter would import; a build folder started
    afresh for another interpreter may still hold that one's."""
    modules = [path for path in (os.path.join(support.MODULE_DIR, "runlog" + suffix)
                                 for suffix in importlib.machinery.EXTENSION_SUFFIXES)
               if os.path.exists(path)]
    case.assertEqual(len(modules), 1, modules)
    return modules[0]


@unittest.skipUnless(shutil.which("nm"), "nm (binutils) is not installed")
class ExportsTest(unittest.TestCase):
    def test_only_the_init_entry_is_exported(self):
        listing = subprocess.run(["nm", "-D", "--defined-only", module_file(self)],
                                 capture_output=True, text=True, check=True).stdout
        symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
        self.assertEqual(symbols, ["PyInit_runlog"])


@unittest.skipUnless(sys.platform.startswith("linux") and shutil.which("objdump"),
                     "a Linux build and objdump (binutils)")
@unittest.skipIf(os.environ.get("RUNLOG_SANITIZED") == "1", "a sanitizer build links its runtimes")
class LinkedLibrariesTest(unittest.TestCase):
    def test_only_the_c_library_at_manylinux2014_versions(self):
        module = module_file(self)
        headers = subprocess.run(["objdump", "-p", module], capture_output=True, text=True,
                                 check=True).stdout
        self.assertEqual(re.findall(r"^\s*NEEDED\s+(\S+)$", headers, re.MULTILINE), ["libc.so.6"])
        symbols = subprocess.run(["objdump", "-T", module], capture_output=True, text=True,
                                 check=True).stdout
        versions = set(re.findall(r"\b([A-Z]+)_(\d+(?:\.\d+)+)\b", symbols))
        self.assertTrue(versions, symbols)
        self.assertEqual({name for name, _ in versions}, {"GLIBC"}, "no CXXABI or GLIBCXX symbol")
        newest = max(tuple(map(int, number.split("."))) for _, number in versions)
        self.assertLessEqual(newest, (2, 17), "manylinux_2_17 takes glibc 2.17 at most")


DEBUG_INTERPRETER = hasattr(sys, "gettotalrefcount")

# A module that counts its references as a debug CPython does: the total
# moves with what a call leaves alive, not with the number of calls (a cache
# filled on the way may move it by one or two). A module compiled without
# Py_DEBUG for such an interpreter moves it at every call: 300 more calls
# move it by 300 to 2,600.
TOTAL_CHILD = """\
import os, sys
import support
sys.argv = [os.path.join(os.getcwd(), "host")]
import runlog
sys.stdout = open(os.devnull, "w")
def total_after(n, function, *args):
    before = sys.gettotalrefcount()
    for _ in range(n):
        function(*args)
    return sys.gettotalrefcount() - before
found = {}
for name, args in (("datetime_To_str", ()), ("make_Log_folder", ()), ("log_Info_write", ("m",))):
    function = getattr(runlog, name)
    total_after(50, function, *args)
    found[name] = [total_after(n, function, *args) for n in (100, 400)]
support.report(found)
"""


class DebugBuildTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("nm"), "nm (binutils) is not installed")
    def test_debug_counters_used_exactly_for_a_debug_interpreter(self):
        # _Py_NegativeRefcount is declared only under Py_REF_DEBUG, which
        # Py_DEBUG implies: every reference decrement of such a build calls it.
        listing = subprocess.run(["nm", "-D", "--undefined-only", module_file(self)],
                                 capture_output=True, text=True, check=True).stdout
        imported = {line.split()[-1] for line in listing.splitlines() if line.strip()}
        self.assertEqual("_Py_NegativeRefcount" in imported, DEBUG_INTERPRETER, sys.executable)

    @unittest.skipUnless(DEBUG_INTERPRETER, "a release CPython keeps no total of references")
    def test_total_of_references_does_not_move_with_the_calls(self):
        with tempfile.TemporaryDirectory() as scratch:
            done = support.run_python(TOTAL_CHILD, cwd=scratch)
        reports, rest = support.split_reports(done.stdout)
        self.assertEqual(done.returncode, 0, done.stderr + rest)
        [found] = reports
        for name, (hundred, four_hundred) in found.items():
            with self.subTest(name):
                self.assertLess(abs(four_hundred - hundred), 30, found)


if __name__ == "__main__":
    unittest.main()
