"""The checks of tools/check-wheels.sh that run in Python, one command each:

  python wheel_checks.py tag              this interpreter's wheel tags (cp313-cp313, cp313-cp313t)
  python wheel_checks.py installed        the runlog this interpreter imports is installed under
                                          sys.prefix and writes its run log into the current folder
  python wheel_checks.py mypy FOLDER      mypy --strict, on a script written into FOLDER that uses
                                          runlog, flags exactly its one wrong call
  python wheel_checks.py same-files A B   the wheels A and B hold the same files, byte for byte

Run by every tested CPython, with nothing but the standard library (and mypy
for its command). Exits 1 when a check fails, saying why.
"""
import hashlib
import os
import subprocess
import sys
import sysconfig
import zipfile


class CheckFailed(Exception):
    pass


def wheel_tag():
    """The interpreter and ABI tags of this interpreter's wheels."""
    interpreter = "cp%d%d" % sys.version_info[:2]
    abi = (interpreter + ("t" if sysconfig.get_config_var("Py_GIL_DISABLED") else "")
           + ("d" if sysconfig.get_config_var("Py_DEBUG") else ""))
    return interpreter + "-" + abi


def check_installed(prefix):
    """Imports runlog as a host program in the current folder would, checks
    that it comes from under `prefix` and that a line it writes reaches the
    log file. Once per process: the module's log folder is fixed at import."""
    sys.argv[0] = os.path.abspath("host")
    import runlog
    if not runlog.__file__.startswith(os.path.join(prefix, "")):
        raise CheckFailed("runlog is %s, not under %s" % (runlog.__file__, prefix))
    runlog.log_Info_write("installed by pip")
    log = os.path.join("Log", "Log_" + runlog.datetime_To_str()[0] + ".log")
    with open(log, encoding="utf-8") as f:
        if not f.read().endswith(" : installed by pip\n"):
            raise CheckFailed("%s does not end with the line just written" % log)


# A script outside the tree that uses the installed module; mypy must find the
# stub and flag the one wrong call, and nothing else.
TYPECHECK_SCRIPT = """\
import runlog

runlog.log_Info_write("started")
runlog.log_Error_write(msg=42)
day, minute = runlog.datetime_To_str()
print(day.upper(), minute, runlog.exe_dir.upper())
runlog.log_Warning_write()  # wrong: msg is missing
"""
TYPECHECK_FILE = "use_runlog.py"


def expected_mypy_error():
    line = next(n for n, text in enumerate(TYPECHECK_SCRIPT.splitlines(), 1) if "# wrong" in text)
    return '%s:%d: error: Missing positional argument "msg" in call to "log_Warning_write"' % (
        TYPECHECK_FILE, line)


def check_mypy_output(output):
    """mypy's output flags exactly the wrong call of TYPECHECK_SCRIPT."""
    errors = [line for line in output.splitlines() if ": error: " in line]
    if not (len(errors) == 1 and errors[0].startswith(expected_mypy_error())):
        raise CheckFailed("mypy did not flag exactly the wrong call (%s)" % expected_mypy_error())


def run_mypy(folder):
    with open(os.path.join(folder, TYPECHECK_FILE), "w", encoding="utf-8") as f:
        f.write(TYPECHECK_SCRIPT)
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", TYPECHECK_FILE], cwd=folder,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    print(done.stdout, end="")
    check_mypy_output(done.stdout)


def differing_files(wheel_a, wheel_b):
    """The names of the files that are not the same in both wheels, sorted."""
    def digests(path):
        with zipfile.ZipFile(path) as z:
            return {name: hashlib.sha256(z.read(name)).hexdigest() for name in z.namelist()}
    a, b = digests(wheel_a), digests(wheel_b)
    return sorted(name for name in set(a) | set(b) if a.get(name) != b.get(name))


def main(argv):
    command, args = argv[0], argv[1:]
    try:
        if command == "tag":
            print(wheel_tag())
        elif command == "installed":
            check_installed(sys.prefix)
        elif command == "mypy":
            run_mypy(*args)
        elif command == "same-files":
            differs = differing_files(*args)
            for name in differs:
                print("differs:", name)
            return 1 if differs else 0
        else:
            raise CheckFailed("no command %r" % command)
    except CheckFailed as e:
        print("wheel_checks %s: %s" % (command, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
