"""The built extension exports its init entry and nothing else."""
import importlib.machinery
import os
import shutil
import subprocess
import unittest

import support


@unittest.skipUnless(shutil.which("nm"), "nm (binutils) is not installed")
class ExportsTest(unittest.TestCase):
    def test_only_the_init_entry_is_exported(self):
        # The module files this interpreter would import; a build folder
        # started afresh for another interpreter may still hold that one's.
        modules = [path for path in (os.path.join(support.MODULE_DIR, "runlog" + suffix)
                                     for suffix in importlib.machinery.EXTENSION_SUFFIXES)
                   if os.path.exists(path)]
        self.assertEqual(len(modules), 1, modules)
        listing = subprocess.run(["nm", "-D", "--defined-only", modules[0]],
                                 capture_output=True, text=True, check=True).stdout
        symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
        self.assertEqual(symbols, ["PyInit_runlog"])


if __name__ == "__main__":
    unittest.main()
