#!/usr/bin/python3
"""The call table of tests/commands/cases.jsonl through the real bridge: every row that does not
depend on the headless run's fakes (fake pipelines, the FakeShell's opener, the usage record) must
answer the same through `__VISTREL_BRIDGE__.invoke` as through the headless dispatcher.

Usage: command_table_test.py <vistrel-desktop> <cases.jsonl> [unittest arguments]
"""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_test  # noqa: E402

CASES = ""
# Sections that start sources need packs and the headless run's fake pipelines.
SKIPPED_SECTIONS = {"sources"}
# Answered by the test hooks of the desktop build; a restart would end the session.
SKIPPED_CALLS = {"echo", "restart_app"}


def numbers(value):
    if isinstance(value, bool):
        return
    if isinstance(value, int):
        yield value
    elif isinstance(value, dict):
        for v in value.values():
            yield from numbers(v)
    elif isinstance(value, list):
        for v in value:
            yield from numbers(v)


def sections(path):
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith('{"section"'):
                current = (json.loads(line)["section"], [])
                yield current
                continue
            current[1].append(line)


class CommandTable(desktop_test.DriverTest):
    def run_section(self, name, lines):
        data = desktop_test.data_dir(self.home)
        checked = 0
        for raw in lines:
            row = json.loads(raw.replace("$DATA", data).replace("$MODELS", os.path.join(data, "models")))
            cmd = row["call"]
            if cmd in SKIPPED_CALLS or row.get("noanswer"):
                continue
            # open/reveal answers come from the desktop's opener here, not the FakeShell.
            if cmd in ("open_path", "reveal_path") and "answer" in row:
                continue
            # A JavaScript number cannot carry an integer beyond 2^53 to the program.
            if any(abs(n) > 2**53 for n in numbers(row.get("args", {}))):
                continue
            call = f"bridge.invoke({json.dumps(cmd)}, {json.dumps(row.get('args', {}))})"
            if "contains" in row:
                # The answer's text in the program's key order.
                call += ".then((value) => JSON.stringify(value))"
            got = self.run_async(f"outcome({call});")
            with self.subTest(section=name, row=raw.strip()):
                if row.get("unhandled"):
                    self.assertEqual(got, {"ok": False, "error": f"Command {cmd} not found", "type": "string"})
                elif "error" in row:
                    self.assertEqual(got, {"ok": False, "error": row["error"], "type": "string"})
                elif "answer" in row:
                    expected = json.loads(row["answer"])
                    if cmd == "app_info":
                        expected["cpuThreads"] = os.cpu_count()
                    self.assertEqual(got, {"ok": True, "value": expected})
                elif "contains" in row:
                    self.assertTrue(got["ok"], got)
                    for part in row["contains"]:
                        self.assertIn(part, got["value"])
            checked += 1
        return checked


def make_test(name, lines):
    def test(self):
        self.assertGreater(self.run_section(name, lines), 0)
    return test


if __name__ == "__main__":
    desktop_test.BINARY = os.path.abspath(sys.argv[1])
    CASES = sys.argv[2]
    # One program (and one fresh home) per section.
    for index, (name, lines) in enumerate(sections(CASES)):
        if name in SKIPPED_SECTIONS:
            continue
        cls = type(f"Section{index}", (CommandTable,), {"test_rows": make_test(name, lines)})
        globals()[cls.__name__] = cls
    del cls  # one name per class, or unittest runs the last one twice
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
