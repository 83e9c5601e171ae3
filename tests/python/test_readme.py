"""The README, the changelog and the pages of docs/ hold to what the tree does.

- Every command that a page gives, in an sh block or in the command column
  of a table, is one that .ci/run runs, as the page's source writes it: a
  command copied from the source is the one that CI ran.
- A command that runs a script which installs Debian packages (apt-get
  install, in the script or in a tools/ script that it runs) comes after a
  text that says so.
- The python recipes (the blocks that import runlog) run in a fresh
  interpreter, started by the script's bare name, and log beside their
  script; the log lines that a page shows right after a recipe are the ones
  it writes, up to the stamps.
- Every relative link leads to a file of the tree, and its #anchor to a
  heading there.
- The Layout section of docs/developing.md names every file under src/.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

import support

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PAGES = ["README.md", "CHANGELOG.md"] + sorted(os.path.relpath(p, REPO).replace(os.sep, "/")
                               for p in glob.glob(os.path.join(REPO, "docs", "*.md")))
LAYOUT_PAGE = "docs/developing.md"
FENCE = re.compile(r"^\s*```(\w*)\s*$")
MINUTE = re.compile(r"\d{4}/\d\d/\d\d/\d\d:\d\d")


def read(page):
    with open(os.path.join(REPO, page), encoding="utf-8") as f:
        return f.read()


def fenced_blocks(text):
    """(language, body, introduction) of each fenced block, in order. The
    introduction is the prose since the last heading or block."""
    blocks, intro, body, language = [], [], None, None
    for line in text.splitlines():
        fence = FENCE.match(line)
        if body is None:
            if fence:
                body, language = [], fence.group(1)
            elif line.startswith("#"):
                intro = []
            else:
                intro.append(line)
        elif fence:
            # An indented block keeps its indentation on every line.
            blocks.append((language, "\n".join(body) + "\n", "\n".join(intro)))
            body, intro = None, []
        else:
            body.append(line)
    return blocks


def page_commands(text):
    """The lines of the sh blocks and the command column of the tables, as
    the source writes them."""
    commands = []
    for language, body, _ in fenced_blocks(text):
        if language == "sh":
            commands += [line for line in body.splitlines() if line.strip()]
    commands += re.findall(r"^\|[^|\n]*\| `([^`]+)` \|$", text, re.MULTILINE)
    return commands


def ci_lines(text):
    """The lines of .ci/run, without a trailing line continuation."""
    return {re.sub(r"\s*\\$", "", line).strip() for line in text.splitlines()}


APT_INSTALL = re.compile(r"^\s*(?:\w+=\S*\s+)*apt-get\s+install\b|&&\s*apt-get\s+install\b",
                         re.MULTILINE)


def installs_packages(script, seen=()):
    """Whether a script of the tree runs apt-get install, itself or through
    another script of tools/ (comments left out)."""
    with open(os.path.join(REPO, script), encoding="utf-8") as f:
        code = "\n".join(line for line in f.read().splitlines()
                         if not line.lstrip().startswith("#"))
    if APT_INSTALL.search(code):
        return True
    return any(installs_packages(other, seen + (script,))
               for other in set(re.findall(r"\btools/[\w.-]+\.sh\b", code))
               if other not in seen and os.path.isfile(os.path.join(REPO, other)))


def script_of(command):
    """The tree's script that a command line starts, if any."""
    found = re.match(r"(?:\w+=\S*\s+)*((?:tools/[\w.-]+\.sh|\.ci/run))\b", command)
    return found.group(1) if found else None


def slug(heading):
    """The anchor that GitHub gives a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(text):
    found, inside = set(), False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
        elif not inside and re.match(r"#+ ", line):
            found.add(slug(line.lstrip("#")))
    return found


def links(text):
    """The relative link targets of a page, outside its fenced blocks."""
    prose = re.sub(r"^\s*```.*?^\s*```", "", text, flags=re.MULTILINE | re.DOTALL)
    return [target for target in re.findall(r"\]\(([^)\s]+)\)", prose)
            if not re.match(r"[a-z]+:", target)]


def layout_files(text):
    """The paths that the Layout section names: a line that starts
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


class CommandsTest(unittest.TestCase):
    def test_ci_runs_every_command_of_the_pages(self):
        lines = ci_lines(read(".ci/run"))
        readme = page_commands(read("README.md"))
        self.assertIn("cmake --workflow --preset default", readme)
        self.assertIn("cmake --workflow --preset host", readme)
        for page in PAGES:
            with self.subTest(page=page):
                missing = [c for c in page_commands(read(page)) if c not in lines]
                self.assertEqual(missing, [], "commands that .ci/run does not run as written")

    def test_installing_scripts_are_introduced_as_such(self):
        named = set()
        for page in PAGES:
            for language, body, intro in fenced_blocks(read(page)):
                for command in body.splitlines() if language == "sh" else ():
                    script = script_of(command)
                    if script and installs_packages(script):
                        named.add(script)
                        with self.subTest(page=page, command=command):
                            self.assertIn("apt-get", intro,
                                          "the text before the command does not say that it "
                                          "installs packages")
        self.assertIn("tools/windows-cross.sh", named)

    def test_reading_the_commands(self):
        text = ("```sh\na --b\n\nc\n```\n```python\nnot_a_command()\n```\n"
                "| what | command |\n|---|---|\n| x | `d 'e\\|f'` |\n")
        self.assertEqual(page_commands(text), ["a --b", "c", "d 'e\\|f'"])
        # Copied from a table's source, `\|` is not the `|` that CI runs.
        self.assertNotIn("d 'e\\|f'", ci_lines("d 'e|f'\n"))
        self.assertEqual(ci_lines("  a --b \\\n  c\n"), {"a --b", "c"})
        self.assertEqual([intro.split() for _, _, intro in fenced_blocks(
            "# A\none\n```sh\nx\n```\ntwo\n## B\nthree\n```\ny\n```\n")], [["one"], ["three"]])
        self.assertEqual([script_of(c) for c in ("tools/a.sh x", "V=1 tools/b.sh", "cmake -S .")],
                         ["tools/a.sh", "tools/b.sh", None])
        self.assertTrue(installs_packages("tools/windows-cross.sh"))
        self.assertFalse(installs_packages("tools/clang-tidy.sh"))   # it only names the package


class RecipesTest(unittest.TestCase):
    """The python blocks that import runlog, each in a fresh interpreter."""

    def test_recipes_run_and_log_beside_their_script(self):
        ran = 0
        for page in PAGES:
            blocks = fenced_blocks(read(page))
            for n, (language, body, _) in enumerate(blocks):
                if language != "python" or "import runlog" not in body:
                    continue
                shown = blocks[n + 1][1] if n + 1 < len(blocks) and not blocks[n + 1][0] else None
                with self.subTest(page=page, recipe=n):
                    self.check_recipe(body, shown)
                    ran += 1
        self.assertGreaterEqual(ran, 1)

    def check_recipe(self, code, shown):
        with tempfile.TemporaryDirectory() as scratch:
            host = os.path.join(scratch, "host")
            os.makedirs(host)
            with open(os.path.join(host, "recipe.py"), "w", encoding="utf-8") as f:
                f.write(code)
            # Started by its bare name, the case that would log to /Log.
            done = subprocess.run([sys.executable, "recipe.py"], cwd=host,
                                  env=support.child_env(), stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual((done.returncode, done.stderr), (0, ""), done.stdout)
            logs = glob.glob(os.path.join(scratch, "**", "Log_*.log"), recursive=True)
            writes = len(re.findall(r"\blog_\w+_write\(", code))
            if not writes:
                self.assertEqual(logs, [])
                return
            self.assertEqual([os.path.dirname(p) for p in logs], [os.path.join(host, "Log")])
            with open(logs[0], encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertEqual(len(lines), writes, lines)
            if shown is not None:
                self.assertEqual([MINUTE.sub("<minute>", line) for line in lines],
                                 [MINUTE.sub("<minute>", line) for line in shown.splitlines()])


class LinksTest(unittest.TestCase):
    def test_relative_links_lead_somewhere(self):
        for page in PAGES:
            for target in links(read(page)):
                with self.subTest(page=page, link=target):
                    path, _, anchor = target.partition("#")
                    linked = os.path.normpath(os.path.join(REPO, os.path.dirname(page), path))
                    self.assertTrue(os.path.exists(linked), linked)
                    if anchor:
                        self.assertTrue(linked.endswith(".md"), "an anchor into a non-page")
                        with open(linked, encoding="utf-8") as f:
                            self.assertIn(anchor, anchors(f.read()))

    def test_reading_the_links(self):
        text = ("# The five functions\n[a](docs/x.md#b-c) [w](https://e.org) [s](#the-five-functions)\n"
                "```\n[not](a.md)\n# not a heading\n```\n## `Tools`, with x64!\n")
        self.assertEqual(links(text), ["docs/x.md#b-c", "#the-five-functions"])
        self.assertEqual(anchors(text), {"the-five-functions", "tools-with-x64"})


class LayoutTest(unittest.TestCase):
    def test_layout_names_every_source_file(self):
        named = layout_files(read(LAYOUT_PAGE))
        files = source_files()
        self.assertIn("src/ref.h", files)
        missing = sorted(files - named)
        self.assertEqual(missing, [], f"files under src/ that {LAYOUT_PAGE}'s Layout section "
                                      "does not name")

    def test_reading_the_layout(self):
        text = ("## Layout\n\n`src/a/`, one folder:\n\n- `x.h`, `x.cpp`: the x,\n"
                "  and `y.h`.\n\n`src/` itself:\n\n- `z.h` (the z)\n\nElsewhere:\n\n"
                "- `tests/`\n\n## Next\n\n`src/b/`:\n\n- `w.h`\n")
        self.assertEqual(layout_files(text),
                         {"src/a/x.h", "src/a/x.cpp", "src/a/y.h", "src/z.h"})
        self.assertEqual(layout_files("## Other\n\n`src/`:\n\n- `z.h`\n"), set())


if __name__ == "__main__":
    unittest.main()
