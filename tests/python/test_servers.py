"""Where the log goes under servers and launchers, with real ones: gunicorn,
uvicorn, `python -m uvicorn`, `flask run`, gunicorn as a user who may not
write beside its script, and pytest. Each server is started on a free port
of 127.0.0.1, asked once, and stopped; an alarm ends it by itself after a
while should the test not.

The packages come from the interpreter named by RUNLOG_SERVERS_PYTHON (a
venv of the CPython under test, which .ci/run makes, and which must then
have them all), else from this one, where a case whose package is missing
skips."""
import json
import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import urllib.error
import urllib.request

import support

PYTHON = os.environ.get("RUNLOG_SERVERS_PYTHON") or sys.executable
ALARM_SECONDS = 180
START_SECONDS = 90

# The app of every case: the README's old advice (sys.argv[0] made absolute
# before the import), which a server's own script defeats.
APP = """
import os, sys
sys.argv[0] = os.path.abspath(sys.argv[0])
import runlog
{rebind}

def wsgi(environ, start_response):
    runlog.log_Info_write("hit")
    start_response("200 OK", [("Content-Type", "text/plain")])
    return [runlog.exe_dir.encode()]

async def asgi(scope, receive, send):
    if scope["type"] != "http":
        return
    runlog.log_Info_write("hit")
    await send({{"type": "http.response.start", "status": 200, "headers": []}})
    await send({{"type": "http.response.body", "body": runlog.exe_dir.encode()}})

try:
    import flask
except ImportError:
    pass
else:
    flask_app = flask.Flask(__name__)

    @flask_app.route("/")
    def index():
        runlog.log_Info_write("hit")
        return runlog.exe_dir
"""
REBIND = "runlog.exe_dir = os.path.dirname(os.path.abspath(__file__))"


def probe():
    """What the servers' interpreter has: its version, scripts folder and
    the folders of the packages it can import."""
    code = textwrap.dedent("""
        import importlib.util, json, os, sys, sysconfig
        found = {}
        for name in ("gunicorn", "uvicorn", "flask", "pytest"):
            spec = importlib.util.find_spec(name)
            found[name] = os.path.dirname(spec.origin) if spec and spec.origin else None
        print(json.dumps({"version": list(sys.version_info[:2]), "packages": found,
                          "scripts": sysconfig.get_path("scripts")}))
    """)
    done = subprocess.run([PYTHON, "-c", code], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    if done.returncode != 0:
        return None
    return json.loads(done.stdout)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def others_may_read(path):
    """Whether a user who owns nothing here may reach and read path."""
    path = os.path.realpath(path)
    while True:
        mode = os.stat(path).st_mode
        if not mode & (stat.S_IXOTH if stat.S_ISDIR(mode) else stat.S_IROTH):
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


class ServersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.found = probe()

    def setUp(self):
        if not support.MODULE_DIR:
            self.skipTest("no runlog to run the servers with")
        if self.found is None:
            self.skipTest(f"{PYTHON} does not run")
        if tuple(self.found["version"]) != sys.version_info[:2]:
            self.skipTest(f"{PYTHON} is another CPython than the module's")
        self.scratch = os.path.realpath(tempfile.mkdtemp(prefix="runlog-servers-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)
        os.chmod(self.scratch, 0o755)
        self.app = os.path.join(self.scratch, "app")
        self.home = os.path.join(self.scratch, "home")
        os.mkdir(self.app)
        os.mkdir(self.home)

    def need(self, *packages):
        for name in packages:
            if not self.found["packages"][name]:
                # An interpreter named for the servers must have them all.
                if os.environ.get("RUNLOG_SERVERS_PYTHON"):
                    self.fail(f"{PYTHON} has no {name}")
                self.skipTest(f"{PYTHON} has no {name}")

    def fresh_log_folder(self, folder):
        """The Log folder that a case expects in folder, which must not be
        there yet; removed after the case."""
        log = os.path.join(folder, "Log")
        if os.path.exists(log):
            self.skipTest(f"{log} is there already")
        self.addCleanup(shutil.rmtree, log, True)
        return log

    def write_app(self, rebind=False):
        with open(os.path.join(self.app, "app.py"), "w", encoding="utf-8") as f:
            f.write(APP.format(rebind=REBIND if rebind else ""))
        os.chmod(os.path.join(self.app, "app.py"), 0o644)

    def serve(self, command, port, env=None):
        """Starts command in the app folder, asks http://127.0.0.1:port/ once
        it answers, and stops it; returns (status, body, the server's output)."""
        alarm = ("import os, signal, sys; signal.alarm(int(sys.argv[1])); "
                 "os.execv(sys.argv[2], sys.argv[2:])")
        output = open(os.path.join(self.scratch, "server.out"), "w+", encoding="utf-8")
        self.addCleanup(output.close)
        server = subprocess.Popen(
            [sys.executable, "-c", alarm, str(ALARM_SECONDS), *command], cwd=self.app,
            env=support.child_env(extra={"HOME": self.home, **(env or {})}),
            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
            start_new_session=True)
        try:
            status, body = None, ""
            deadline = time.monotonic() + START_SECONDS
            while server.poll() is None and time.monotonic() < deadline:
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=30) as answer:
                        status, body = answer.status, answer.read().decode()
                    break
                except urllib.error.HTTPError as error:
                    status = error.code
                    error.close()
                    break
                except OSError:
                    time.sleep(0.2)
        finally:
            if server.poll() is None:
                os.killpg(server.pid, signal.SIGTERM)
                try:
                    server.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    os.killpg(server.pid, signal.SIGKILL)
                    server.wait()
        output.seek(0)
        return status, body, output.read()

    def test_where_the_log_goes(self):
        scripts = self.found["scripts"]
        uvicorn_dir = self.found["packages"]["uvicorn"]
        bind = ["-b", "127.0.0.1:{port}"]
        uvicorn_bind = ["--host", "127.0.0.1", "--port", "{port}"]
        cases = [
            # (launcher, packages, command, environment, exe_dir, rebound at
            # import, lines of other loggers in the file)
            ("gunicorn -w 2", ("gunicorn",),
             [os.path.join(scripts, "gunicorn"), "-w", "2", *bind, "app:wsgi"], {},
             scripts, False, []),
            ("uvicorn", ("uvicorn",), [os.path.join(scripts, "uvicorn"), *uvicorn_bind, "app:asgi"],
             {}, scripts, False, []),
            ("python -m uvicorn", ("uvicorn",), [PYTHON, "-m", "uvicorn", *uvicorn_bind, "app:asgi"],
             {}, uvicorn_dir, False, []),
            # The development server's request lines reach the root logger.
            ("flask run", ("flask",),
             [os.path.join(scripts, "flask"), "run", "-h", "127.0.0.1", "-p", "{port}"],
             {"FLASK_APP": "app:flask_app"}, scripts, False, ["INFO:werkzeug:"]),
            # The fix: exe_dir rebound at import, before the first writer call.
            ("gunicorn, exe_dir rebound", ("gunicorn",),
             [os.path.join(scripts, "gunicorn"), "-w", "2", *bind, "app:wsgi"], {},
             "{app}", True, []),
            ("python -m uvicorn, exe_dir rebound", ("uvicorn",),
             [PYTHON, "-m", "uvicorn", *uvicorn_bind, "app:asgi"], {}, "{app}", True, []),
        ]
        for launcher, packages, command, env, exe_dir, rebind, others in cases:
            with self.subTest(launcher):
                self.need(*packages)
                exe_dir = exe_dir.format(app=self.app)
                log = self.fresh_log_folder(exe_dir)
                self.write_app(rebind)
                port = free_port()
                status, body, out = self.serve([part.format(port=port) for part in command],
                                               port, env)
                self.assertEqual((status, body), (200, exe_dir), out)
                (name,) = os.listdir(log)
                with open(os.path.join(log, name), encoding="utf-8") as f:
                    lines = f.read().splitlines()
                self.assertRegex(lines[0], r"^INFO:root:\S+ : hit$")
                self.assertEqual([line for line in lines[1:] if not line.startswith(tuple(others))],
                                 [], out)
                for prefix in others:
                    self.assertTrue(any(line.startswith(prefix) for line in lines[1:]), lines)
                shutil.rmtree(log)

    def test_a_user_who_may_not_write_beside_the_script(self):
        # gunicorn run as nobody from a folder of scripts owned by root:
        # every request that logs fails, Flask answers 500.
        self.need("gunicorn", "flask")
        if os.geteuid() != 0:
            self.skipTest("needs root, to run gunicorn as nobody")
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        scripts = self.found["scripts"]
        readable = [self.app, support.MODULE_DIR, support.HERE, PYTHON, scripts]
        if not all(others_may_read(path) for path in readable):
            self.skipTest("nobody may not read the module, the tests or the interpreter")
        if os.stat(scripts).st_mode & stat.S_IWOTH:
            self.skipTest(f"anyone may write to {scripts}")
        self.fresh_log_folder(scripts)
        self.write_app()
        port = free_port()
        status, _, out = self.serve(
            [os.path.join(scripts, "gunicorn"), "-u", str(nobody.pw_uid), "-g", str(nobody.pw_gid),
             "-w", "1", "-b", f"127.0.0.1:{port}", "app:flask_app"], port)
        self.assertEqual(status, 500, out)
        self.assertIn("PermissionError: [Errno 13] Permission denied: %r"
                      % os.path.join(scripts, "Log"), out)

    def test_pytest(self):
        # pytest gives the root logger handlers of its own (its logging
        # plugin): no file is made, unless the plugin is off.
        self.need("pytest")
        with open(os.path.join(self.app, "test_host.py"), "w", encoding="utf-8") as f:
            f.write("import os, runlog\n\n"
                    "def test_logs():\n"
                    "    runlog.exe_dir = os.path.dirname(os.path.abspath(__file__))\n"
                    "    runlog.log_Info_write('under pytest')\n")
        cases = [
            # (pytest's options, the files in the Log folder)
            ([], 0),
            (["-p", "no:logging"], 1),
        ]
        for options, files in cases:
            with self.subTest(options=options):
                log = os.path.join(self.app, "Log")
                shutil.rmtree(log, True)
                done = subprocess.run(
                    [PYTHON, "-m", "pytest", "-q", "-p", "no:cacheprovider", *options,
                     "test_host.py"], cwd=self.app, capture_output=True, text=True,
                    env=support.child_env(extra={"HOME": self.home}),
                    stdin=subprocess.DEVNULL, timeout=300)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(len(os.listdir(log)), files)


if __name__ == "__main__":
    unittest.main()
