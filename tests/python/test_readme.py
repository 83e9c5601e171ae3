"""Every command that the README gives is one that .ci/run runs, as written there,
and its Layout section names every file under src/."""
import os
import re
import unittest

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def readme_commands(text):
    """The lines of the README's sh blocks and the command column of its tables."""
    commands = []
    for block in re.findall(r"^```sh\n(.*?)^```", text, re.MULTILINE | re.DOTALL):
        commands += [line for line in block.splitlines() if line.strip()]
    for row in re.findall(r"^\|[^|\n]*\| `([^`]+)` \|$", text, re.MULTILINE):
        commands.append(row.replace("\\|", "|"))
    return commands


def ci_lines(text):
    """The lines of .ci/run, without a trailing line continuation."""
    return {re.sub(r"\s*\\$", "", line).strip() for line in text.splitlines()}


def layout_files(text):
    """The paths that the README's Layout section names: a line that starts
    with a `src/...` folder opens that folder, the names in backquotes on the
    lines after it are its files, and any other line of prose closes it."""
    section = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.MULTILINE | re.DOTALL)
    named, folder = set(), None
    for line in (section.group(1) if section else "").splitlines():
        opened = re.match(r"`(src/(?:[^`]*/)?)`", line)
        if opened:
            folder = opened.group(1)
        elif line.strip() and not line.startswith(("-", " ")):
            folder = None
        elif folder:
            named.update(folder + name for name in re.findall(r"`([^`]+)`", line))
    return named


def source_files():
    """Every file under src/, as a path from the repository's top."""
    files = set()
    for folder, _, names in os.walk(os.path.join(REPO, "src")):
        rel = os.path.relpath(folder, REPO).replace(os.sep, "/")
        files.update(f"{rel}/{name}" for name in names)
    return files


class ReadmeCommandsTest(unittest.TestCase):
    def test_ci_runs_every_readme_command(self):
        with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
            commands = readme_commands(f.read())
        with open(os.path.join(REPO, ".ci", "run"), encoding="utf-8") as f:
            lines = ci_lines(f.read())
        self.assertIn("cmake --workflow --preset default", commands)
        missing = [command for command in commands if command not in lines]
        self.assertEqual(missing, [], "README commands that .ci/run does not run as written")

    def test_reading_the_commands(self):
        text = ("```sh\na --b\n\nc\n```\n```python\nnot_a_command()\n```\n"
                "| what | command |\n|---|---|\n| x | `d 'e\\|f'` |\n")
        self.assertEqual(readme_commands(text), ["a --b", "c", "d 'e|f'"])
        self.assertEqual(ci_lines("  a --b \\\n  c\n"), {"a --b", "c"})


class ReadmeLayoutTest(unittest.TestCase):
    def test_layout_names_every_source_file(self):
        with open(os.path.join(REPO, "README.md"), encoding="utf-8") as f:
            named = layout_files(f.read())
        files = source_files()
        self.assertIn("src/ref.h", files)
        missing = sorted(files - named)
        self.assertEqual(missing, [], "files under src/ that the README's Layout section does not name")

    def test_reading_the_layout(self):
        text = ("## Layout\n\n`src/a/`, one folder:\n\n- `x.h`, `x.cpp`: the x,\n"
                "  and `y.h`.\n\n`src/` itself:\n\n- `z.h` (the z)\n\nElsewhere:\n\n"
                "- `tests/`\n\n## Next\n\n`src/b/`:\n\n- `w.h`\n")
        self.assertEqual(layout_files(text),
                         {"src/a/x.h", "src/a/x.cpp", "src/a/y.h", "src/z.h"})
        self.assertEqual(layout_files("## Other\n\n`src/`:\n\n- `z.h`\n"), set())


if __name__ == "__main__":
    unittest.main()
