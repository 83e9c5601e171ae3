"""Every command that the README gives is one that .ci/run runs, as written there."""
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


if __name__ == "__main__":
    unittest.main()
