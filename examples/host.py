"""A host program that keeps its run log with runlog.

It logs a short session at all three levels, then shows where the log went
and what it holds. By default the log folder is made beside this script, the
way runlog places it beside any host's executable; --exe-dir puts it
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
        sys.path.insert(0, args.module_dir)
    import runlog

    if args.exe_dir:
        os.makedirs(args.exe_dir, exist_ok=True)
        runlog.exe_dir = args.exe_dir

    # The first call configures the root logger; INFO first lets all three
    # levels reach the file.
    runlog.log_Info_write("host started")
    runlog.log_Warning_write(f"disk 91% full on {runlog.exe_dir or '.'}")
    runlog.log_Error_write("could not reach the licence server")
    runlog.log_Info_write("host finished")

    # The file is the one the first call opened, whatever the day is now.
    log_file = next(h.baseFilename for h in logging.getLogger().handlers
                    if isinstance(h, logging.FileHandler))
    print()
    print(f"run log: {log_file}")
    with open(log_file, encoding="utf-8") as f:
        lines = f.read().splitlines()
    print(f"it holds {len(lines)} line(s); the last four:")
    for line in lines[-4:]:
        print(f"  {line}")


if __name__ == "__main__":
    main()
