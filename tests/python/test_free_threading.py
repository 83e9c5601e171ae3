"""Threads that run at once (on a free-threaded CPython with the GIL off):
the import leaves the GIL as it was, and the function object's settable
fields stay whole while threads set and read them side by side. On GIL builds
the same cases run, serialised by the GIL."""
import unittest

import support


def child_gil_state():
    import sys
    before = sys._is_gil_enabled() if hasattr(sys, "_is_gil_enabled") else None
    import runlog  # noqa: F401
    after = sys._is_gil_enabled() if hasattr(sys, "_is_gil_enabled") else None
    support.report({"before": before, "after": after})


# Each field with the values its setters store, one per thread; readers check
# that every read gives one of them or the value the field had (a torn or
# freed value would be neither).
FIELD_VALUES = {
    "__qualname__": ["q0", "q1", "q2"],
    "__doc__": ["d0", None, "d2"],
    "__module__": ["m0", "m1", None],
    "__name__": ["n0", "n1", "n2"],
}


def child_fields_side_by_side(rounds):
    import pickle
    import threading
    import runlog
    f = runlog.log_Info_write
    initial = {name: getattr(f, name) for name in FIELD_VALUES}
    bad = []
    start = threading.Barrier(1 + sum(len(v) for v in FIELD_VALUES.values()))

    def setter(name, value):
        start.wait()
        for _ in range(rounds):
            setattr(f, name, value)
            vars(f)["k"] = value          # the lazily made __dict__
            f.__annotations__ = {"v": value}

    def reader():
        start.wait()
        for _ in range(rounds):
            for name, values in FIELD_VALUES.items():
                if getattr(f, name) not in values + [initial[name]]:
                    bad.append(name)
            qualnames = FIELD_VALUES["__qualname__"] + [initial["__qualname__"]]
            text = repr(f)
            if not any(f"function {q} at" in text for q in qualnames):
                bad.append("repr " + text)
            if f.__reduce__() not in qualnames:
                bad.append("reduce")
            if set(f.__annotations__) - {"v"}:
                bad.append("annotations")

    threads = [threading.Thread(target=setter, args=(name, value))
               for name, values in FIELD_VALUES.items() for value in values]
    threads.append(threading.Thread(target=reader))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    f.__qualname__ = f.__name__ = "log_Info_write"
    f.__module__ = "runlog"
    support.report({"bad": bad[:5], "pickles": pickle.loads(pickle.dumps(f)) is f})


class FreeThreadingTest(support.ChildTestCase):

    def test_import_leaves_the_gil_as_it_was(self):
        found = self.report_of("test_free_threading", "child_gil_state")
        self.assertEqual(found["after"], found["before"])

    def test_import_prints_nothing_about_the_gil(self):
        done = self.run_passing_child("import runlog")
        self.assertEqual((done.stdout, done.stderr), ("", ""))

    def test_fields_set_and_read_side_by_side(self):
        found = self.report_of("test_free_threading", "child_fields_side_by_side", 2000)
        self.assertEqual(found, {"bad": [], "pickles": True})


if __name__ == "__main__":
    unittest.main()
