"""The run log written in plain Python, as a host would write it without runlog.

The benchmarks run it side by side with the native module. It has the same
five functions and takes the same steps in the same order: every module-level
name is looked up where it is used, and the level writers build the file path
and the line text with f-strings. The one difference a user would not notice
is `print`, which this version finds among the builtins on each call, where
the module calls the one it took at import.

The log folder is exe_dir + "/Log", as the module makes it on this platform.
"""
import sys
import datetime
import logging
import os

exe_path = sys.argv[0]
exe_dir = os.path.dirname(exe_path)


def datetime_To_str():
    now_datetime = datetime.datetime.now()
    return [now_datetime.strftime("%Y%m%d"), now_datetime.strftime("%Y/%m/%d/%H:%M")]


def make_Log_folder():
    if not os.path.isdir(exe_dir + "/Log"):
        try:
            os.mkdir(exe_dir + "/Log")
        except FileExistsError:
            # Someone else made it after our test; a file named Log is not a folder.
            if not os.path.isdir(exe_dir + "/Log"):
                raise


def log_Error_write(msg):
    print(msg)
    make_Log_folder()
    logging.basicConfig(filename=exe_dir + f"/Log/Log_{datetime_To_str()[0]}.log",
                        level=logging.ERROR)
    logging.error(f"{datetime_To_str()[1]} : {msg}")


def log_Info_write(msg):
    print(msg)
    make_Log_folder()
    logging.basicConfig(filename=exe_dir + f"/Log/Log_{datetime_To_str()[0]}.log",
                        level=logging.INFO)
    logging.info(f"{datetime_To_str()[1]} : {msg}")


def log_Warning_write(msg):
    print(msg)
    make_Log_folder()
    logging.basicConfig(filename=exe_dir + f"/Log/Log_{datetime_To_str()[0]}.log",
                        level=logging.WARNING)
    logging.warning(f"{datetime_To_str()[1]} : {msg}")
