"""Hostile objects for the module functions, shared by the binding, reference,
fuzz and libFuzzer checks: keyword names that are str subclasses with odd
__eq__ or __hash__, names that are no str, messages whose conversions fail,
and a raw vectorcall, which reaches the binding entry with keyword-name tuples
that no Python call site can make.

Everything here is made from Python alone (ctypes for the vectorcall), so that
a child interpreter and the embedded interpreter of the libFuzzer target
import the same objects.
"""
import ctypes

MSG = "msg"   # interned, as every identifier constant is


class Boom(Exception):
    """What the hostile objects raise; no rule of the module raises it."""


def chars(name):
    """The characters of a str or str subclass, whatever it overrides."""
    return str.__str__(name)


# --- keyword names ------------------------------------------------------------

class Plain(str):
    """A str subclass that overrides nothing: compared through ==, not by
    its characters as an exact str is."""


class AlwaysEqual(str):
    """Claims to equal anything, whatever its characters."""

    def __eq__(self, other):
        return True

    def __hash__(self):
        # Its own hash, so that a dict never merges it with an equal-looking key.
        return id(self) * 7919


class NeverEqual(str):
    """Equal to nothing, not even to its own characters."""

    def __eq__(self, other):
        return False

    __hash__ = str.__hash__


class RaisingEqual(str):
    """Its comparison raises."""

    def __eq__(self, other):
        raise Boom(f"== of {chars(self)!r}")

    def __hash__(self):
        return id(self) * 7919


class Falsy:
    """A comparison result whose truth raises."""

    def __bool__(self):
        raise Boom("truth of a comparison")


class BadTruth(str):
    """Its comparison gives an object whose truth raises."""

    def __eq__(self, other):
        return Falsy()

    def __hash__(self):
        return id(self) * 7919


class NotImplementedEqual(str):
    """Leaves the comparison to the other side."""

    def __eq__(self, other):
        return NotImplemented

    __hash__ = str.__hash__


class OddStr(str):
    """A name whose str() and repr() lie about its characters."""

    def __str__(self):
        return "not the name"

    def __repr__(self):
        return "not the name"

    __hash__ = str.__hash__


class Key:
    """A keyword name that is no str at all; `equal` is what its comparison
    gives, or Boom to raise."""

    def __init__(self, label, equal):
        self.label, self.equal = label, equal

    def __eq__(self, other):
        if self.equal is Boom:
            raise Boom(f"== of key {self.label}")
        return self.equal

    def __hash__(self):
        return id(self) * 7919

    def __repr__(self):
        return f"Key({self.label})"


def keyword_names():
    """(names that are str or a str subclass, names that are no str): fresh
    objects, "msg" three times over so that it is met often."""
    distinct = "".join(["m", "sg"])   # equal to "msg", another object
    names = [MSG, MSG, MSG, distinct, "x", "m", "msgx", "MSG", "", "ms", "msg\x00",
             "m\u00e9g", "\U0001d52asg", Plain("msg"), Plain("x"), AlwaysEqual("zz"),
             AlwaysEqual("msg"), NeverEqual("msg"), NeverEqual("y"), RaisingEqual("msg"),
             RaisingEqual("r"), BadTruth("b"), NotImplementedEqual("msg"),
             NotImplementedEqual("n"), OddStr("msg"), OddStr("o")]
    non_str = [Key("t", True), Key("f", False), Key("boom", Boom), 7, b"msg"]
    return names, non_str


# --- messages -----------------------------------------------------------------

class Unprintable:
    """A message whose str() raises: the echo fails."""

    def __str__(self):
        raise Boom("no str")


class Unformattable:
    """A message (or stamp) whose format() raises: the line text fails."""

    def __str__(self):
        return "unformattable"

    def __format__(self, spec):
        raise Boom("no format")


class OddFormat:
    """A message whose format() gives no str."""

    def __str__(self):
        return "odd"

    def __format__(self, spec):
        return 42


# --- a raw vectorcall ----------------------------------------------------------

PY_VECTORCALL_ARGUMENTS_OFFSET = 1 << (8 * ctypes.sizeof(ctypes.c_size_t) - 1)
_vectorcall_method = ctypes.pythonapi.PyObject_VectorcallMethod
_vectorcall_method.restype = ctypes.py_object
_vectorcall_method.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t,
                               ctypes.c_void_p]
_TARGET = "target"


class _Holder:
    pass


def vectorcall_site(callable_, args=(), kwnames=None, kwvalues=(), offset=False):
    """A call site: calling it calls `callable_` through the C vectorcall
    protocol with this very vector, its keyword names as given (any objects,
    duplicates too; None for no tuple at all) and, when `offset` is true,
    PY_VECTORCALL_ARGUMENTS_OFFSET set in the count.

    The vector is made here, once: making a ctypes array of objects moves the
    count of None, which calling the site does not.
    """
    # PyObject_VectorcallMethod on an instance attribute skips its first
    # argument and passes the rest, the count and the names on unchanged.
    holder = _Holder()
    holder.target = callable_
    items = [holder, *args, *kwvalues]
    array = (ctypes.py_object * len(items))(*items)
    address = ctypes.cast(array, ctypes.c_void_p)
    nargsf = 1 + len(args)
    if offset:
        nargsf |= PY_VECTORCALL_ARGUMENTS_OFFSET
    names = None if kwnames is None else tuple(kwnames)
    names_address = None if names is None else id(names)

    def call():
        return _vectorcall_method(_TARGET, address, nargsf, names_address)
    call.keeps = (array, names)   # alive as long as the site
    return call


def vectorcall(callable_, args=(), kwnames=None, kwvalues=(), offset=False):
    """One call through a fresh vectorcall_site."""
    return vectorcall_site(callable_, args, kwnames, kwvalues, offset)()
