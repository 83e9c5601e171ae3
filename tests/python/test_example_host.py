"""examples/host.py keeps its log beside itself, whichever folder it is run from."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "host.py")


class ExampleHostTest(unittest.TestCase):
    def setUp(self):
        if not support.MODULE_DIR:
            self.skipTest("no runlog to run the host with")
        self.scratch = tempfile.mkdtemp(prefix="runlog-host-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        # A copy of the host in a folder of its own, run by a relative path
        # and by its bare name.
        self.host_dir = os.path.join(self.scratch, "app")
        os.mkdir(self.host_dir)
        shutil.copy(HOST, self.host_dir)

    def run_host(self, script, cwd):
        done = subprocess.run([sys.executable, script], cwd=cwd, env=support.child_env(),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_log_beside_the_script(self):
        elsewhere = os.path.join(self.scratch, "elsewhere")
        os.mkdir(elsewhere)
        for script, cwd in ((os.path.join("..", "app", "host.py"), elsewhere),
                            ("host.py", self.host_dir)):
            with self.subTest(script=script):
                out = self.run_host(script, cwd)
                log_file = [line[len("run log: "):] for line in out.splitlines()
                            if line.startswith("run log: ")][0]
                self.assertRegex(log_file, "^" + re.escape(os.path.join(self.host_dir, "Log", "Log_"))
                                 + r"[0-9]{8}\.log$")
                self.assertIn(f"run by {sys.executable} ", out)
                with open(log_file, encoding="utf-8") as f:
                    self.assertTrue(f.read().endswith(" : host finished\n"))
                self.assertEqual(os.listdir(elsewhere), [])
                shutil.rmtree(os.path.join(self.host_dir, "Log"))


if __name__ == "__main__":
    unittest.main()
