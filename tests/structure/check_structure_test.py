#!/usr/bin/env python3
"""scripts/check_structure on small trees: each case writes a few source files into an empty
checkout and states whether the check passes and which lines its findings must name."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check_structure"

# (name, {path: text}, passes, lines the output must hold)
CASES = [
    ("one-way folders pass",
     {"core/a/a.hpp": '#include "b/b.hpp"\n', "core/b/b.hpp": '#include "platform/p.hpp"\n',
      "core/platform/p.hpp": ""},
     True, []),
    ("two folders that include each other fail, naming both lines",
     {"core/a/a.hpp": '#pragma once\n\n#include "b/b.hpp"\n', "core/b/b.cpp": '#include "a/a.hpp"\n',
      "core/b/b.hpp": ""},
     False, ["folder cycle among 2 folders: core/a, core/b",
             "closed by core/a -> core/b -> core/a:",
             'core/a -> core/b: core/a/a.hpp:3: #include "b/b.hpp"',
             'core/b -> core/a: core/b/b.cpp:1: #include "a/a.hpp"']),
    ("a longer cycle across core and app is named whole",
     {"core/a/a.hpp": '#include "b/b.hpp"\n', "core/b/b.hpp": '#include "app/x/x.hpp"\n',
      "app/x/x.hpp": '#include "a/a.hpp"\n'},
     False, ["folder cycle among 3 folders: app/x, core/a, core/b",
             "closed by app/x -> core/a -> core/b -> app/x:",
             'core/b -> app/x: core/b/b.hpp:1: #include "app/x/x.hpp"']),
    ("in a larger group the shortest cycle is named, with how many lines make each step",
     {"core/a/a.hpp": '#include "b/b.hpp"\n', "core/b/b.hpp": '#include "c/c.hpp"\n',
      "core/c/c.hpp": '#include "a/a.hpp"\n#include "b/b.hpp"\n', "core/c/d.hpp": '#include "b/b.hpp"\n'},
     False, ["folder cycle among 3 folders: core/a, core/b, core/c",
             "closed by core/b -> core/c -> core/b:",
             'core/c -> core/b: core/c/c.hpp:2: #include "b/b.hpp" (and 1 more)']),
    ("a test that reaches back is not a cycle",
     {"core/a/a.hpp": '#include "b/b.hpp"\n', "core/b/b.hpp": "",
      "core/b/b_test.cpp": '#include "a/a.hpp"\n'},
     True, []),
    ("SQL outside the store fails with file and line",
     {"core/pipeline/p.cpp": 'int x;\nauto s = conn.prepare("UPDATE events SET clip = ?2 WHERE id = ?1");\n'},
     False, ['SQL outside core/db: core/pipeline/p.cpp:2: "UPDATE events SET clip = ?2 WHERE id = ?1"']),
    ("a statement over several raw lines is found",
     {"app/c/c.cpp": 'const char* k = R"sql(\n  SELECT id\n  FROM rules)sql";\n'},
     False, ["SQL outside core/db: app/c/c.cpp:1:"]),
    ("SQL in the store, in tests, in comments and in prose passes",
     {"core/db/t.cpp": 'auto s = "DELETE FROM rules WHERE id = ?1";\n',
      "core/a/a_test.cpp": 'auto s = "INSERT INTO rules (name) VALUES (1)";\n',
      "agent-server/testing/make.cpp": 'auto s = "UPDATE events SET clip = 1";\n',
      "core/a/a.cpp": '// DELETE FROM rules when the source goes\nauto t = "Select a source from the list";\n'},
     True, []),
]


class CheckStructure(unittest.TestCase):
    def test_cases(self):
        for name, files, passes, lines in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    (Path(root) / path).parent.mkdir(parents=True, exist_ok=True)
                    (Path(root) / path).write_text(text)
                run = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True,
                                     check=False)
                self.assertEqual(run.returncode == 0, passes, run.stdout + run.stderr)
                for line in lines:
                    self.assertIn(line, run.stdout)


if __name__ == "__main__":
    unittest.main()
