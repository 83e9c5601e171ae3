"""Attributes that the functions read from modules (logging.info, os.mkdir, ...)
are read afresh: whatever a host changes in such a module, or puts in its
place, is what the next read finds."""
import json

import support

CHILD = r'''
import json, sys, types
import runlog

calls = []
real_make_Log_folder = runlog.make_Log_folder
runlog.make_Log_folder = lambda: None
runlog.datetime_To_str = lambda: ["D", "M"]
sys.stdout = None

def recorder(tag):
    def record(*args, **kwargs):
        calls.append([tag, list(args), sorted(kwargs.items())])
    return record

def fake_logging(name="logging"):
    module = types.ModuleType(name)
    module.basicConfig = recorder("basicConfig")
    module.info = recorder("info")
    module.error = recorder("error")
    module.INFO, module.ERROR = 20, 40
    return module

def outcome(call):
    del calls[:]
    try:
        call()
    except Exception as exc:
        return {"raised": type(exc).__name__, "message": str(exc)}
    return list(calls)

results = {}
'''


class ModuleAttributeTest(support.ChildTestCase):
    def results(self, body):
        out = self.run_child(CHILD + body + "\nsys.__stdout__.write('RESULT ' + json.dumps(results) + '\\n')\n")
        line = [l for l in out.splitlines() if l.startswith("RESULT ")][-1]
        return json.loads(line[len("RESULT "):])

    def test_changes_to_the_module_are_seen_at_the_next_read(self):
        found = self.results('''
logging = fake_logging()
runlog.logging = logging
results["first"] = outcome(lambda: runlog.log_Info_write("a"))
logging.info = recorder("info 2")
logging.INFO = 25
results["rebound"] = outcome(lambda: runlog.log_Info_write("b"))
del logging.info
results["deleted"] = outcome(lambda: runlog.log_Info_write("c"))
logging.__getattr__ = lambda name: recorder("getattr " + name)
results["module getattr"] = outcome(lambda: runlog.log_Info_write("d"))
logging.info = recorder("info 3")
results["back"] = outcome(lambda: runlog.log_Info_write("e"))
runlog.logging = fake_logging("other")
runlog.logging.info = recorder("other info")
results["other module"] = outcome(lambda: runlog.log_Info_write("f"))
''')
        self.assertEqual([c[0] for c in found["first"]], ["basicConfig", "info"])
        self.assertEqual(found["first"][1], ["info", ["M : a"], []])
        self.assertEqual(dict(found["first"][0][2])["level"], 20)
        self.assertEqual(found["rebound"][1], ["info 2", ["M : b"], []])
        self.assertEqual(dict(found["rebound"][0][2])["level"], 25)
        self.assertEqual(found["deleted"],
                         {"raised": "AttributeError",
                          "message": "module 'logging' has no attribute 'info'"})
        self.assertEqual(found["module getattr"][1], ["getattr info", ["M : d"], []])
        self.assertEqual(found["back"][1], ["info 3", ["M : e"], []])
        self.assertEqual(found["other module"][1], ["other info", ["M : f"], []])

    def test_a_change_within_a_call_is_seen_by_its_later_reads(self):
        found = self.results('''
logging = fake_logging()
runlog.logging = logging
outcome(lambda: runlog.log_Error_write("warm"))
def configure(**kwargs):
    calls.append(["basicConfig", [], sorted(kwargs.items())])
    logging.error = recorder("error set by basicConfig")
logging.basicConfig = configure
results["within"] = outcome(lambda: runlog.log_Error_write("x"))
''')
        self.assertEqual(found["within"][1], ["error set by basicConfig", ["M : x"], []])

    def test_module_subclasses_and_other_objects_take_ordinary_access(self):
        found = self.results('''
class Shadowing(types.ModuleType):
    @property
    def info(self):
        return recorder("property info")
logging = Shadowing("logging")
vars(logging).update(vars(fake_logging()))
runlog.logging = logging
results["subclass"] = outcome(lambda: runlog.log_Info_write("s"))
runlog.logging = types.SimpleNamespace(basicConfig=recorder("ns basicConfig"),
                                       info=recorder("ns info"), INFO=20)
results["namespace"] = outcome(lambda: runlog.log_Info_write("n"))
''')
        self.assertEqual(found["subclass"][1], ["property info", ["M : s"], []])
        self.assertEqual([c[0] for c in found["namespace"]], ["ns basicConfig", "ns info"])

    def test_folder_functions_follow_a_rebound_os_path(self):
        found = self.results('''
import os, tempfile
base = tempfile.mkdtemp()
runlog.exe_dir = base
results["made"] = outcome(real_make_Log_folder) == [] and os.path.isdir(base + "/Log")
seen = []
real_isdir = os.path.isdir
os.path.isdir = lambda p: seen.append(p) or real_isdir(p)
try:
    outcome(real_make_Log_folder)
finally:
    os.path.isdir = real_isdir
results["seen"] = seen == [base + "/Log"]
''')
        self.assertEqual(found, {"made": True, "seen": True})


if __name__ == "__main__":
    import unittest
    unittest.main()
