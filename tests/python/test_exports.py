"""The built extension exports its init entry and nothing else, and on Linux
needs nothing but the C library, at versions that manylinux2014 allows: the
reason why auditwheel grafts nothing into the wheel."""
import importlib.machinery
import os
import re
import shutil
import subprocess
import sys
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


if __name__ == "__main__":
    unittest.main()
