"""Hostile objects, shared by the binding, reference, fuzz and libFuzzer
checks and by the hostile-collaborator tests:

- keyword names that are str subclasses with odd __eq__ or __hash__, and
  names that are no str;
- messages whose conversions fail;
- hostile but legal stand-ins for what the module expects as a collaborator
  (logging, os, os.path, datetime, datetime.datetime, a stamps list, exe_dir,
  a message), each odd in the inner state that a fast path might take for
  granted; every maker returns a fresh object, and none of them is wrong
  Python: whatever the module does with one of them, ordinary Python code
  doing the same would raise an exception at worst, and so must the module;
- a raw vectorcall, which reaches the binding entry with keyword-name tuples
  that no Python call site can make;
- the quiet stand-ins that the hostile ones stand beside: a standard output
  that keeps nothing or keeps the characters, and a logging whose
  configuration and lines go nowhere.

Everything here is made from Python alone (ctypes where CPython's C interface
is needed), so that a child interpreter and the embedded interpreter of the
libFuzzer target import the same objects.
"""
import ctypes
import sys
import types

from support import LEVELS, WRITERS

__all__ = [
    # keyword names and messages
    "MSG", "Boom", "chars", "Plain", "AlwaysEqual", "NeverEqual", "RaisingEqual", "Falsy",
    "BadTruth", "NotImplementedEqual", "OddStr", "Key", "keyword_names", "Unprintable",
    "Unformattable", "OddFormat", "OddMessage",
    # collaborators
    "half_made_module", "module_with", "module_subclass_with", "getattr_module",
    "class_switching_module", "colliding_name", "CollidingName", "CollidingKey", "ListSub",
    "DictSub", "StrSub", "AddingStr", "legacy_str", "HAS_LEGACY_STR", "ordinary",
    "module_at_address_of", "builtins_class_swap", "stand_in_forms", "collaborator_pools",
    # the raw vectorcall
    "vectorcall_site", "vectorcall",
    # quiet stand-ins
    "QuietStdout", "Echo", "logging_attrs", "quiet_logging",
]

MSG = "msg"   # interned, as every identifier constant is


class Boom(Exception):
    """What a hostile object raises when it refuses; no rule of the module
    raises it."""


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


class OddMessage:
    """A message whose str() and format() give what a case asks, or raise it
    (an exception instance), each after its callback if it has one (format()'s
    is handed the format spec). format() gives what str() does unless it is
    told otherwise."""

    def __init__(self, str_result="m", format_result=None, on_str=None, on_format=None):
        self.str_result, self.format_result = str_result, format_result
        self.on_str, self.on_format = on_str, on_format

    def __str__(self):
        if self.on_str:
            self.on_str()
        if isinstance(self.str_result, BaseException):
            raise self.str_result
        return self.str_result

    def __format__(self, spec):
        if self.on_format:
            self.on_format(spec)
        result = self.str_result if self.format_result is None else self.format_result
        if isinstance(result, BaseException):
            raise result
        return result


# --- collaborators ------------------------------------------------------------

def half_made_module():
    """A module made by ModuleType.__new__ without __init__: on 3.9 and 3.10
    it has no namespace dict at all (PyModule_GetDict gives null)."""
    return types.ModuleType.__new__(types.ModuleType)


def module_with(name="stand_in", **attrs):
    """An exact module (types.ModuleType itself) holding `attrs`."""
    module = types.ModuleType(name)
    module.__dict__.update(attrs)
    return module


def module_subclass_with(name="stand_in", properties=None, **attrs):
    """A module of a ModuleType subclass: `properties` maps attribute names to
    functions of the module, served as properties of the subclass; `attrs`
    go into the module's own dict (where the properties shadow them)."""
    namespace = {key: property(function) for key, function in (properties or {}).items()}
    cls = type("ModuleSub", (types.ModuleType,), namespace)
    module = cls(name)
    module.__dict__.update(attrs)
    return module


def getattr_module(name="stand_in", missing=None, **attrs):
    """An exact module with a module-level __getattr__ (PEP 562): a name that
    its dict lacks is served by `missing(name)`."""
    module = module_with(name, **attrs)
    module.__getattr__ = missing or (lambda attr: f"<{attr} of {name}>")
    return module


def class_switching_module(name, attrs, switched, when):
    """An exact module whose __class__ becomes a ModuleType subclass (with
    the properties `switched`, attribute name -> function of the module) as
    soon as `when` of its attributes is called: the object changes its class
    in the middle of the call that uses it. `attrs` are its dict entries; the
    attribute `when` among them is wrapped."""
    cls = type("Switched", (types.ModuleType,),
               {key: property(function) for key, function in switched.items()})
    module = module_with(name, **attrs)
    original = attrs[when]

    def switching(*args, **kwargs):
        module.__class__ = cls
        return original(*args, **kwargs)
    module.__dict__[when] = switching
    return module


class CollidingName(str):
    """A str with the characters and the hash of another name that compares
    unequal to it, or does what `on_eq` does when compared: as a key of a
    module's dict, the dict calls its __eq__ when it looks that name up."""

    def __new__(cls, text, on_eq):
        self = super().__new__(cls, text + "\x00colliding")
        self._hash = hash(text)
        self._on_eq = on_eq
        return self

    def __hash__(self):
        return self._hash

    def __eq__(self, other):
        return self._on_eq(other)


def colliding_name(module_dict, name, on_eq):
    """Puts a CollidingName key for `name` into `module_dict` so that a lookup
    of `name` meets it first: the entry of `name` itself, if there is one, is
    stored again after it. Gives the key."""
    key = CollidingName(name, lambda other: False)
    value = module_dict.pop(name, _MISSING)
    module_dict[key] = "colliding entry"
    if value is not _MISSING:
        module_dict[name] = value
    key._on_eq = on_eq
    return key


_MISSING = object()


class CollidingKey:
    """A namespace key that is no str, with the hash of `name`: equal to
    nothing but itself, equal to anything, or raising Boom when compared,
    as its `mode` ("identity", "equal", "raise") says."""

    def __init__(self, name, mode="identity"):
        self.name, self.mode = name, mode

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if self.mode == "raise":
            raise Boom("namespace lookup")
        return self.mode == "equal" or self is other


class ListSub(list):
    """A list subclass whose items are read through its own __getitem__."""

    def __getitem__(self, index):
        return f"<item {index}>"


class DictSub(dict):
    """A dict subclass whose own item reads and writes are overridden."""

    def __getitem__(self, key):
        raise Boom(f"DictSub[{key!r}]")

    def __setitem__(self, key, value):
        raise Boom(f"DictSub[{key!r}] = ...")


class StrSub(str):
    """A str subclass: never a compact str, and no exact-type fast path."""


class AddingStr(str):
    """A str subclass whose `+` gives its own text: exe_dir as a host could
    bind it."""

    def __add__(self, other):
        return StrSub("added:" + str.__str__(self) + str.__str__(other))


# Strings in the legacy representation (not ready: no canonical characters
# yet) exist up to 3.11; PyUnicode_FromUnicode with no buffer makes one.
HAS_LEGACY_STR = sys.version_info < (3, 12)


def legacy_str(text):
    """An exact str with `text`, still in the legacy representation, or None
    where there is none (3.12 on)."""
    if not HAS_LEGACY_STR:
        return None
    make = ctypes.pythonapi.PyUnicode_FromUnicode
    make.restype = ctypes.py_object
    make.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    buffer = ctypes.pythonapi.PyUnicode_AsUnicode
    buffer.restype = ctypes.POINTER(ctypes.c_wchar)
    buffer.argtypes = [ctypes.py_object]
    made = make(None, len(text))
    units = buffer(made)
    for i, char in enumerate(text):
        units[i] = char
    return made


def module_at_address_of(address, make=half_made_module, tries=1000):
    """A new object from `make` that lives at `address` (a freed object's id),
    or None when the allocator gave none there in `tries` attempts."""
    kept = []
    for _ in range(tries):
        made = make()
        if id(made) == address:
            return made
        kept.append(made)
    return None


def builtins_class_swap(cls):
    """Makes the builtins module an instance of the ModuleType subclass `cls`
    (a module may change its class); gives the function that undoes it."""
    import builtins
    builtins.__class__ = cls
    return lambda: setattr(builtins, "__class__", types.ModuleType)


def ordinary(function):
    """What ordinary Python gives for `function()`: ["returned", value] or
    ["raised", type name, message]."""
    try:
        return ["returned", function()]
    except Exception as e:
        return ["raised", type(e).__name__, str(e)]


def _raise_boom(*args, **kwargs):
    raise Boom("stand-in")


def stand_in_forms(name, attrs, key):
    """One collaborator with the attributes `attrs`, in each form: a class,
    an exact module, a module subclass serving `key` by a property, a module
    whose __getattr__ serves everything, a half-made module, a module with a
    dict key that collides with `key` and raises when compared (the first
    lookup after each change of its dict meets it), a module lacking `key`,
    None, and when `key` is callable a module whose class changes when it is
    called."""
    namespace = type(name, (), {k: staticmethod(v) if callable(v) and not isinstance(v, type)
                                else v for k, v in attrs.items()})
    colliding = module_with(name, **attrs)
    colliding_name(colliding.__dict__, key, _raise_boom)
    lacking = module_with(name, **{k: v for k, v in attrs.items() if k != key})
    made = [namespace, module_with(name, **attrs),
            module_subclass_with(name, properties={key: lambda mod: attrs[key]}),
            getattr_module(name, missing=lambda attr: attrs.get(attr, _raise_boom)),
            half_made_module(), colliding, lacking, None]
    if callable(attrs[key]):
        made.append(class_switching_module(name, attrs, {}, key))
    return made


def collaborator_pools(logging_class, moment, real_folder, real_stamps, quiet_folder,
                       quiet_stamps):
    """[logging pool, os pool, datetime pool, (make_Log_folder, datetime_To_str)
    pairs]: every os holds one of the os.path stand-ins, every datetime one of
    the datetime.datetime stand-ins, whose now() gives `moment` (or an object
    without strftime). `logging_class` has the writers' attributes."""
    logging_attrs = {k: getattr(logging_class, k) for k in vars(logging_class)
                     if not k.startswith("__")}
    logging_pool = (stand_in_forms("logging", logging_attrs, "basicConfig")
                    + stand_in_forms("logging", logging_attrs, "info"))
    path_pool = (stand_in_forms("path", {"isdir": lambda path: True}, "isdir")
                 + [types.SimpleNamespace(isdir=lambda path: False),
                    types.SimpleNamespace(isdir=_raise_boom)])
    os_pool = [None]
    for path in path_pool:
        os_pool += [f for f in stand_in_forms("os", {"path": path, "mkdir": lambda p: None},
                                              "path") if f is not None][:5]
    datetime_pool = [None]
    for instant in (moment, object()):
        for datetime_class in stand_in_forms("datetime", {"now": lambda i=instant: i}, "now"):
            datetime_pool += [f for f in stand_in_forms("datetime", {"datetime": datetime_class},
                                                        "datetime") if f is not None][:3]
    pairs = [(quiet_folder, quiet_stamps), (real_folder, quiet_stamps),
             (quiet_folder, real_stamps), (real_folder, real_stamps)]
    return [logging_pool, os_pool, datetime_pool, pairs]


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


# --- quiet stand-ins -------------------------------------------------------------

class QuietStdout:
    """A standard output that takes every write and keeps nothing."""

    def write(self, text):
        pass

    def flush(self):
        pass


class Echo:
    """A standard output that keeps what is written to it."""

    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)
        return len(text)

    def flush(self):
        pass

    def take(self):
        """What was written since the last take()."""
        text, self.parts = "".join(self.parts), []
        return text


def logging_attrs(**overrides):
    """The attributes of a logging whose configuration and lines go nowhere,
    with the writers' level numbers; `overrides` replace some."""
    attrs = {"basicConfig": lambda **kwargs: None, **LEVELS}
    attrs.update({function: lambda line: None for _, _, _, function in WRITERS})
    attrs.update(overrides)
    return attrs


def quiet_logging(without=(), **overrides):
    """A fresh class that stands in for logging (see logging_attrs), lacking
    the attributes named in `without`."""
    attrs = logging_attrs(**overrides)
    return type("Logging", (), {key: staticmethod(value) if callable(value) else value
                                for key, value in attrs.items() if key not in without})
