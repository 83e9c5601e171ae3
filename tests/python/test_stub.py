"""The type stub src/runlog.pyi describes the module that the build made.

The stub is read as source (it is never imported); the module is inspected in
a fresh child interpreter, which reports its names, the signatures of its
functions and what each function returned there.
"""
import ast
import inspect
import os
import sys
import tempfile
import types
import unittest

import support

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
    """Reports the module's public names: each function's parameters and
    what a call of it returned, each other value's kind."""
    scratch = tempfile.mkdtemp()
    sys.argv[0] = os.path.join(scratch, "host")
    import runlog
    function_type = type(runlog.datetime_To_str)
    found = {"functions": {}, "values": {}}
    for name, value in vars(runlog).items():
        if name.startswith("_") and name != "__test__":
            continue
        if isinstance(value, function_type):
            params = [[p.name, p.kind.name, p.default is not p.empty]
                      for p in inspect.signature(value).parameters.values()]
            args = ["message"] * len(params)
            found["functions"][name] = {"params": params, "returned": _describe(value(*args))}
        else:
            found["values"][name] = _describe(value)
    support.report(found)


# --- parent side

KINDS = {
    "posonlyargs": "POSITIONAL_ONLY",
    "args": "POSITIONAL_OR_KEYWORD",
    "kwonlyargs": "KEYWORD_ONLY",
}


def read_stub():
    with open(STUB, encoding="utf-8") as f:
        return ast.parse(f.read(), STUB)


def stub_params(node):
    """[name, kind, has default] of each parameter of a stub function."""
    a = node.args
    positional = [(p, "posonlyargs") for p in a.posonlyargs] + [(p, "args") for p in a.args]
    first_default = len(positional) - len(a.defaults)
    params = [[p.arg, KINDS[kind], i >= first_default] for i, (p, kind) in enumerate(positional)]
    if a.vararg:
        params.append([a.vararg.arg, "VAR_POSITIONAL", False])
    params += [[p.arg, "KEYWORD_ONLY", d is not None] for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        params.append([a.kwarg.arg, "VAR_KEYWORD", False])
    return params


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
        cls.variables = {n.target.id: n.annotation for n in tree.body
                         if isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name)}
        # `import os as os` is how a stub says that the module re-exports os.
        cls.reexports = {alias.asname: alias.name for n in tree.body if isinstance(n, ast.Import)
                         for alias in n.names if alias.asname == alias.name}

    def test_stub_names_what_the_module_has(self):
        runtime_values = self.runtime["values"]
        modules = {name for name, d in runtime_values.items() if isinstance(d, list)}
        self.assertEqual(set(self.functions), set(self.runtime["functions"]))
        self.assertEqual(set(self.reexports), modules)
        self.assertEqual(set(self.variables), set(runtime_values) - modules)

    def test_reexported_modules_are_the_standard_ones(self):
        for name, module in self.reexports.items():
            with self.subTest(name=name):
                self.assertEqual(self.runtime["values"][name], ["module", module])

    def test_signatures_match(self):
        for name, node in self.functions.items():
            with self.subTest(function=name):
                self.assertEqual(stub_params(node), self.runtime["functions"][name]["params"])

    def test_stub_is_fully_annotated(self):
        for name, node in self.functions.items():
            with self.subTest(function=name):
                self.assertIsNotNone(node.returns, "no return annotation")
                a = node.args
                for param in a.posonlyargs + a.args + a.kwonlyargs:
                    self.assertIsNotNone(param.annotation, f"parameter {param.arg} has none")

    def test_annotations_admit_what_the_module_gives(self):
        for name, node in self.functions.items():
            with self.subTest(returned_by=name):
                returned = self.runtime["functions"][name]["returned"]
                self.assertTrue(annotation_admits(node.returns, returned),
                                f"{ast.dump(node.returns)} does not admit {returned}")
        for name, annotation in self.variables.items():
            with self.subTest(attribute=name):
                value = self.runtime["values"][name]
                self.assertTrue(annotation_admits(annotation, value),
                                f"{ast.dump(annotation)} does not admit {value}")


if __name__ == "__main__":
    unittest.main()
