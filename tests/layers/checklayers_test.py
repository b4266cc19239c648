#!/usr/bin/env python3
"""tools/checklayers.py on small trees: what passes, what fails, and that a failure names the line."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("QUELTA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "tools", "checklayers.py")

AREAS = """[areas]
low:
side: low
mid: low
high: mid low

[headers]
low: qelapilow
high: qelapihigh
"""


def write(root, path, text):
    path = os.path.join(root, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(*args, launcher=(sys.executable,)):
    done = subprocess.run([*launcher, CHECK, *args], capture_output=True, text=True)
    return done.returncode, done.stdout


class Includes(unittest.TestCase):
    def tree(self, files=None, areas=AREAS):
        root = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        write(root, "engine/areas.txt", areas)
        write(root, "engine/core/include/low/qelcorelow.hpp", "#pragma once\n")
        write(root, "engine/core/include/mid/qelcoremid.hpp", "#pragma once\n#include <low/qelcorelow.hpp>\n")
        write(root, "engine/core/include/high/qelcorehigh.hpp", "#pragma once\n")
        write(root, "engine/core/include/side/qelcoreside.hpp", "#pragma once\n")
        write(root, "shared/include/engine/qelapilow.hpp", "#pragma once\n")
        write(root, "shared/include/engine/qelapihigh.hpp", "#pragma once\n")
        write(root, "shared/include/engine/qelapiquelta.hpp", "#pragma once\n")
        for path, text in (files or {}).items():
            write(root, path, text)
        return root

    def test_includes_down_the_stack_pass(self):
        root = self.tree({"engine/core/src/high/a.cpp": """// a
#include <engine/qelapilow.hpp>
#include <engine/qelapiquelta.hpp>
#include <high/qelcorehigh.hpp>
#include <mid/qelcoremid.hpp>
#include <kesto/vstring.hpp>
#include <cstdio>
"""})
        code, out = run("--root", root)
        self.assertEqual(code, 0, out)
        self.assertIn("layer check passed", out)

    def test_each_wrong_include_fails_naming_file_and_line(self):
        cases = [
            ("engine/core/src/low/b.cpp", "#include <mid/qelcoremid.hpp>",
             "engine/core/src/low/b.cpp:2: area low includes mid/qelcoremid.hpp of area mid, up the stack"),
            ("engine/api/src/low/b.cpp", "#include <engine/qelapihigh.hpp>",
             "engine/api/src/low/b.cpp:2: area low includes engine/qelapihigh.hpp of area high, up the stack"),
            ("shared/include/engine/qelapilow.hpp", "#include <engine/qelapihigh.hpp>",
             "shared/include/engine/qelapilow.hpp:2: area low includes engine/qelapihigh.hpp of area high"),
            ("engine/core/src/mid/b.cpp", "#include <side/qelcoreside.hpp>",
             "engine/core/src/mid/b.cpp:2: area mid includes side/qelcoreside.hpp of area side, "
             "which it does not declare"),
            ("engine/core/src/high/b.cpp", "#include <qelcorelow.hpp>",
             "engine/core/src/high/b.cpp:2: includes qelcorelow.hpp without naming its area"),
            ("engine/core/src/high/b.cpp", "#include <engine/Quelta.hpp>",
             "engine/core/src/high/b.cpp:2: includes engine/Quelta.hpp, which is for hosts only"),
            ("engine/core/src/nowhere/b.cpp", "#include <low/qelcorelow.hpp>",
             "engine/core/src/nowhere/b.cpp: folder nowhere is not an area"),
        ]
        for path, line, expected in cases:
            with self.subTest(path=path, line=line):
                root = self.tree({path: f"// b\n{line}\n"})
                code, out = run("--root", root)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("layer check FAILED: 1 problem(s)", out)

    def test_the_check_runs_the_same_started_from_a_shell(self):
        good = self.tree()
        bad = self.tree({"engine/core/src/low/b.cpp": "// b\n#include <mid/qelcoremid.hpp>\n"})
        for launcher in (("sh",), ("bash",), ()):
            with self.subTest(launcher=launcher):
                self.assertEqual(run("--root", good, launcher=launcher), (0, "layer check passed\n"))
                code, out = run("--root", bad, launcher=launcher)
                self.assertEqual(code, 1, out)
                self.assertIn("engine/core/src/low/b.cpp:2:", out)

    def test_an_area_may_declare_only_areas_below_it(self):
        root = self.tree(areas=AREAS.replace("low:\n", "low: mid\n"))
        code, out = run("--root", root)
        self.assertEqual(code, 1, out)
        self.assertIn("area low declares mid, which is not an area below it", out)


@unittest.skipUnless(os.environ.get("CXX"), "no compiler given")
class DynamicInitialisers(unittest.TestCase):
    def compile(self, folder, name, text):
        source = os.path.join(folder, name)
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
        subprocess.run([os.environ["CXX"], "-c", "-O0", source, "-o", source + ".o"], check=True)

    def test_only_the_statics_unit_may_construct_at_load(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        constructed = "#include <string>\nstd::string g_name(\"built at load\");\n"
        self.compile(folder, "qelapistatics.cpp", constructed)
        self.compile(folder, "constant.cpp", "int g_count = 3;\nconstexpr int kLimit = 4;\n")
        code, out = run("--objects", folder)
        self.assertEqual(code, 0, out)
        self.compile(folder, "late.cpp", constructed)
        code, out = run("--objects", folder)
        self.assertEqual(code, 1, out)
        self.assertIn("late.cpp.o: dynamic initialiser _GLOBAL__sub_I_", out)
        self.assertNotIn("qelapistatics.cpp.o", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
