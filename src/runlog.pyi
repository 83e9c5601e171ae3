# Type stub of the runlog extension module: what a host program sees of it.

import datetime as datetime
import logging as logging
import os as os
import sys as sys
from typing import Any

# Item 0 of sys.argv at the first import, unchanged, and its folder. The log
# folder and the log file are made beside exe_dir; a host may rebind either.
exe_path: str
exe_dir: str

def datetime_To_str() -> list[str]:
    """[day stamp "%Y%m%d", minute stamp "%Y/%m/%d/%H:%M"] from one reading of the local clock."""

def make_Log_folder() -> None:
    """Makes the log folder, exe_dir + "/Log" (a backslash on Windows), when it is missing."""

# Each writer echoes msg to standard output, makes the log folder, gives the
# root logger a file handler on exe_dir/Log/Log_<day stamp>.log and the
# writer's level when it has no handler yet, and logs "<minute stamp> : <msg>"
# at that level. msg may be any object: it is converted with format(msg, "").
def log_Error_write(msg: object) -> None:
    """Echoes msg and logs it at ERROR; the first writer call of a process fixes file and level."""

def log_Info_write(msg: object) -> None:
    """Echoes msg and logs it at INFO; the first writer call of a process fixes file and level."""

def log_Warning_write(msg: object) -> None:
    """Echoes msg and logs it at WARNING; the first writer call of a process fixes file and level."""

__test__: dict[str, Any]
