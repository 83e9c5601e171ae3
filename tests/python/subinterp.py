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

SOURCE is a piece of child code (dedented, so it can be one of the pieces of
a child script) that binds `interpreters`, with the interface of 3.9's
_xxsubinterpreters on every version:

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

SOURCE = '''
import sys as _subinterp_sys


class interpreters:
    if _subinterp_sys.version_info >= (3, 13):
        import _interpreters as _impl

        @classmethod
        def create(cls):
            return cls._impl.create("legacy")

        @classmethod
        def create_isolated(cls):
            return cls._impl.create("isolated")

        @classmethod
        def run_string(cls, interp, code):
            failure = cls._impl.exec(interp, code)
            if failure is not None:
                raise RuntimeError(f"{failure.type.__name__}: {failure.msg}")
    else:
        import _xxsubinterpreters as _impl

        @classmethod
        def create(cls):
            if _subinterp_sys.version_info >= (3, 12):
                return cls._impl.create(isolated=False)
            return cls._impl.create()

        @classmethod
        def create_isolated(cls):
            if _subinterp_sys.version_info < (3, 12):
                raise NotImplementedError("no isolated sub-interpreters before 3.12")
            return cls._impl.create(isolated=True)

        @classmethod
        def run_string(cls, interp, code):
            try:
                cls._impl.run_string(interp, code)
            except cls._impl.RunFailedError as exc:
                # Its text is "<class 'Type'>: message".
                text = str(exc)
                if text.startswith("<class '") and "'>: " in text:
                    name, _, message = text[len("<class '"):].partition("'>: ")
                    text = f"{name.rpartition('.')[2]}: {message}"
                raise RuntimeError(text) from None

    @classmethod
    def destroy(cls, interp):
        cls._impl.destroy(interp)
'''
