"""Sub-interpreters of the same kind on every CPython the module supports.

The module allows one interpreter per process, so its tests import it in
sub-interpreters of a child process. What CPython offers for that differs:

  3.9 to 3.11  _xxsubinterpreters.create() makes a legacy sub-interpreter
               (shared GIL, no checks on extension modules)
  3.12         _xxsubinterpreters.create() makes an isolated one (own GIL),
               where CPython refuses the module before its create hook runs;
               create(isolated=False) makes a legacy one
  3.13         _interpreters.create("legacy") / create("isolated"); exec()
               returns a snapshot of the exception that ended the code
               instead of raising

Child side: `interpreters`, with the interface of 3.9's _xxsubinterpreters on
every version:

  interpreters.create()                 a new legacy sub-interpreter
  interpreters.create_isolated()        a new isolated one (3.12 and later)
  interpreters.run_string(interp, code) runs code in it; an exception that
                                        ends the code raises RuntimeError
                                        in the caller ("<Type>: <message>")
  interpreters.destroy(interp)
"""
import importlib.util
import sys

AVAILABLE = any(importlib.util.find_spec(name) for name in ("_xxsubinterpreters", "_interpreters"))
MISSING = "this CPython has neither _xxsubinterpreters nor _interpreters"

HAS_ISOLATED = sys.version_info >= (3, 12)
NO_ISOLATED = "isolated sub-interpreters (own GIL) exist from CPython 3.12 on"


def _impl():
    # Imported when first used: the parent side needs none of it.
    if sys.version_info >= (3, 13):
        import _interpreters
        return _interpreters
    import _xxsubinterpreters
    return _xxsubinterpreters


class interpreters:

    @staticmethod
    def create():
        if sys.version_info >= (3, 13):
            return _impl().create("legacy")
        if sys.version_info >= (3, 12):
            return _impl().create(isolated=False)
        return _impl().create()

    @staticmethod
    def create_isolated():
        if sys.version_info >= (3, 13):
            return _impl().create("isolated")
        if sys.version_info >= (3, 12):
            return _impl().create(isolated=True)
        raise NotImplementedError("no isolated sub-interpreters before 3.12")

    @staticmethod
    def run_string(interp, code):
        impl = _impl()
        if sys.version_info >= (3, 13):
            failure = impl.exec(interp, code)
            if failure is not None:
                raise RuntimeError(f"{failure.type.__name__}: {failure.msg}")
            return
        try:
            impl.run_string(interp, code)
        except impl.RunFailedError as exc:
            # Its text is "<class 'Type'>: message".
            text = str(exc)
            if text.startswith("<class '") and "'>: " in text:
                name, _, message = text[len("<class '"):].partition("'>: ")
                text = f"{name.rpartition('.')[2]}: {message}"
            raise RuntimeError(text) from None

    @staticmethod
    def destroy(interp):
        _impl().destroy(interp)


def import_in_new_interpreter(make=None):
    """Imports runlog in a new sub-interpreter (a legacy one unless `make`
    says otherwise) and destroys it; gives "ok <its stamps>" or
    "<Type>: <message>" of the import's failure, which the sub-interpreter
    hands back over a pipe."""
    import os
    reader, writer = os.pipe()
    code = ("import os\n"
            "try:\n"
            "    import runlog\n"
            "    out = 'ok ' + repr(runlog.datetime_To_str())\n"
            "except BaseException as exc:\n"
            "    out = type(exc).__name__ + ': ' + str(exc)\n"
            f"os.write({writer}, out.encode())\n")
    sub = (make or interpreters.create)()
    try:
        interpreters.run_string(sub, code)
    finally:
        interpreters.destroy(sub)
    try:
        return os.read(reader, 4096).decode()
    finally:
        os.close(reader)
        os.close(writer)
