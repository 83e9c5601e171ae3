"""A host program that keeps its run log with runlog.

It logs a short session at all three levels, then shows which interpreter ran
the module, where the log went and what it holds.

runlog takes sys.argv[0], as it stands at the import, for the host's
executable and keeps the log folder beside it. Started as `python host.py`,
sys.argv[0] is the bare name "host.py", whose folder is "", and the log folder
would then be "/Log" at the root of the file system. So this host makes
sys.argv[0] absolute before the import: its log folder is the Log folder
beside this script, whichever folder it is run from. --exe-dir puts it
elsewhere by rebinding runlog.exe_dir, the module's own knob for that.
"""
import argparse
import logging
import os
import sys


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module-dir", help="folder that holds the built runlog module")
    parser.add_argument("--exe-dir", help="folder to keep the log folder in")
    return parser.parse_args()


def main():
    args = parse_args()
    if args.module_dir:
        sys.path.insert(0, os.path.abspath(args.module_dir))
    sys.argv[0] = os.path.abspath(sys.argv[0])
    import runlog

    if args.exe_dir:
        os.makedirs(args.exe_dir, exist_ok=True)
        runlog.exe_dir = args.exe_dir

    # The first call configures the root logger; INFO first lets all three
    # levels reach the file.
    runlog.log_Info_write("host started")
    runlog.log_Warning_write(f"disk 91% full on {runlog.exe_dir}")
    runlog.log_Error_write("could not reach the licence server")
    runlog.log_Info_write("host finished")

    # The file is the one the first call opened, whatever the day is now.
    log_file = next(h.baseFilename for h in logging.getLogger().handlers
                    if isinstance(h, logging.FileHandler))
    print()
    print(f"runlog {runlog.__file__}")
    print(f"run by {sys.executable} (Python {sys.version.split()[0]})")
    print(f"run log: {log_file}")
    with open(log_file, encoding="utf-8") as f:
        lines = f.read().splitlines()
    print(f"it holds {len(lines)} line(s); the last four:")
    for line in lines[-4:]:
        print(f"  {line}")


if __name__ == "__main__":
    main()
