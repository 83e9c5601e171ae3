"""The type stub describes the module that the build made, where stubtest cannot look.

stubtest (run in CI against each installed wheel) compares the stub's names,
signatures and attribute types with the module. What it does not compare is
checked here: that every function returns what its annotation admits, that
the stub annotates every parameter and return, and that the modules the stub
re-exports are the standard modules that the module binds.

The stub is src/runlog.pyi for the build folder's module, and the installed
runlog-stubs/__init__.pyi for an installed one. It is read as source (never
imported); the module is inspected in a fresh child interpreter, which reports
its names and what each function returned there.
"""
import ast
import inspect
import os
import sys
import tempfile
import types
import unittest

import support

if support.INSTALLED:
    STUB = os.path.join(support.MODULE_DIR, "runlog-stubs", "__init__.pyi")
else:
    STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "runlog.pyi")

# --- child side: the module as the interpreter sees it

def _describe(value):
    if value is None:
        return "None"
    if isinstance(value, types.ModuleType):
        return ["module", value.__name__]
    if isinstance(value, list):
        return ["list", [_describe(item) for item in value]]
    return type(value).__name__


def child_describe():
    """Reports the module's public names: what a call of each function
    returned, each other value's kind."""
    scratch = tempfile.mkdtemp()
    sys.argv[0] = os.path.join(scratch, "host")
    import runlog
    function_type = type(runlog.datetime_To_str)
    found = {"functions": {}, "values": {}}
    for name, value in vars(runlog).items():
        if name.startswith("_") and name != "__test__":
            continue
        if isinstance(value, function_type):
            args = ["message"] * len(inspect.signature(value).parameters)
            found["functions"][name] = {"returned": _describe(value(*args))}
        else:
            found["values"][name] = _describe(value)
    support.report(found)


# --- parent side


def read_stub():
    with open(STUB, encoding="utf-8") as f:
        return ast.parse(f.read(), STUB)


def annotation_admits(annotation, described):
    """Whether a value that the child described fits a stub annotation."""
    if isinstance(annotation, ast.Constant) and annotation.value is None:
        return described == "None"
    if isinstance(annotation, ast.Name):
        if annotation.id in ("Any", "object"):
            return True
        return described == annotation.id
    if isinstance(annotation, ast.Subscript) and isinstance(annotation.value, ast.Name):
        container = annotation.value.id
        if container == "list":
            return (isinstance(described, list) and described[0] == "list"
                    and all(annotation_admits(annotation.slice, item) for item in described[1]))
        return described == container
    raise AssertionError(f"the test does not know the annotation {ast.dump(annotation)}")


class StubTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not support.MODULE_DIR:
            raise unittest.SkipTest("RUNLOG_MODULE_DIR is not set")
        done = support.run_python(support.calling("test_stub", "child_describe"))
        reports, _ = support.split_reports(done.stdout)
        if done.returncode != 0 or len(reports) != 1:
            raise AssertionError(f"child failed ({done.returncode})\n{done.stdout}\n{done.stderr}")
        cls.runtime = reports[0]
        tree = read_stub()
        cls.functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
        # `import os as os` is how a stub says that the module re-exports os.
        cls.reexports = {alias.asname: alias.name for n in tree.body if isinstance(n, ast.Import)
                         for alias in n.names if alias.asname == alias.name}

    def test_reexported_modules_are_the_standard_ones(self):
        modules = {name: d for name, d in self.runtime["values"].items() if isinstance(d, list)}
        self.assertEqual(set(self.reexports), set(modules))
        for name, module in self.reexports.items():
            with self.subTest(name=name):
                self.assertEqual(modules[name], ["module", module])

    def test_stub_is_fully_annotated(self):
        for name, node in self.functions.items():
            with self.subTest(function=name):
                self.assertIsNotNone(node.returns, "no return annotation")
                a = node.args
                for param in a.posonlyargs + a.args + a.kwonlyargs:
                    self.assertIsNotNone(param.annotation, f"parameter {param.arg} has none")

    def test_every_function_has_a_one_line_docstring(self):
        # What an editor shows on hover: the module's own objects have none.
        self.assertEqual(set(self.functions), set(self.runtime["functions"]))
        for name, node in self.functions.items():
            with self.subTest(function=name):
                doc = ast.get_docstring(node)
                self.assertTrue(doc, "no docstring")
                self.assertNotIn("\n", doc)

    def test_annotations_admit_what_the_module_gives(self):
        for name, node in self.functions.items():
            with self.subTest(returned_by=name):
                returned = self.runtime["functions"][name]["returned"]
                self.assertTrue(annotation_admits(node.returns, returned),
                                f"{ast.dump(node.returns)} does not admit {returned}")


if __name__ == "__main__":
    unittest.main()
