#!/usr/bin/env python3
"""scripts/check-conventions against small trees: each convention passes when
kept and fails, naming the file, when broken."""
import importlib.machinery
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader("check_conventions", os.path.join(HERE, "check-conventions"))
_spec = importlib.util.spec_from_loader("check_conventions", _loader)
check = importlib.util.module_from_spec(_spec)
_loader.exec_module(check)


def run_on(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as fh:
                fh.write(text)
        return [f for c in check.CHECKS for f in c(root)]


def check_rows(test, rows, base=None):
    """Each row (file, text, fails): the tree base plus the file fails or
    passes, a failure naming the file."""
    for rel, text, fails in rows:
        with test.subTest(rel=rel, text=text):
            failures = run_on({**(base or {}), rel: text})
            test.assertEqual(bool(failures), fails, failures)
            if fails:
                test.assertTrue(failures[0].startswith(rel + ":"), failures)


GETENV = 'const char* v = std::getenv("VELQUOR_X");\n'


class GetenvOnlyInReaders(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (file, text, fails)
            ("platform/env_flags.h", GETENV, False),
            ("config/env_access.cpp", GETENV, False),
            ("kernel/ee_scheduler_test.cpp", GETENV, False),
            ("runtime/testing/support.h", GETENV, False),
            ("kernel/ee_scheduler.cpp", "// getenv(name) stays in comments\nint x;\n", False),
            ("kernel/ee_scheduler.cpp", GETENV, True),
            ("gs/vulkan/settings.cpp", "if (secure_getenv(\"X\")) {}\n", True),
            ("platform/paths.cpp", GETENV, True),
            ("app/main.cpp", GETENV, True),
        ]
        check_rows(self, cases)


class TestBinaryNames(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("velquor_test(kernel_tests SOURCES a_test.cpp)", False),
            ("velquor_test(\n  iop_emu_tests\n  SOURCES a_test.cpp)", False),
            ("# velquor_test(velquor_old_test) in a comment", False),
            ("velquor_test(velquor_kernel_tests SOURCES a_test.cpp)", True),
            ("velquor_test(kernel_test SOURCES a_test.cpp)", True),
            ("velquor_test(KernelTests SOURCES a_test.cpp)", True),
        ]
        check_rows(self, [("kernel/CMakeLists.txt", text + "\n", fails) for text, fails in cases])


class NamespaceNames(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("namespace halx::iop::detail {\n", False),
            ("namespace ps2_stubs {\n", False),
            ("namespace {\n", False),
            ("namespace fs = std::filesystem;\n", False),
            ("namespace IrxElf {\n", True),
            ("inline namespace Vu {\n", True),
        ]
        check_rows(self, [("iop/a.h", text, fails) for text, fails in cases])


PLATFORM_CMAKE = "velquor_library(velquor_platform SOURCES x.cpp\n  PUBLIC_HEADERS x.h)\n"
GS_CMAKE = "velquor_library(velquor_gs SOURCES p.cpp)\n"


class ExportedHeaders(unittest.TestCase):
    def test_cases(self):
        base = {
            "platform/CMakeLists.txt": PLATFORM_CMAKE, "platform/x.h": "", "platform/y.h": "",
            "platform/y_test_support.h": "", "gs/CMakeLists.txt": GS_CMAKE, "gs/p.h": "",
            "gs/cpu/CMakeLists.txt": "velquor_library(velquor_gs_cpu SOURCES a.cpp)\n",
            "kernel/CMakeLists.txt": "velquor_library(velquor_kernel SOURCES a.cpp)\n",
            "guest/CMakeLists.txt": "add_executable(g g.c)\n", "guest/g.h": "",
        }
        cases = [
            # (file, its include, fails)
            ("kernel/a.cpp", "platform/x.h", False),            # listed
            ("kernel/a.cpp", "platform/y.h", True),             # another unit's own header
            ("platform/z.cpp", "platform/y.h", False),          # its own unit
            ("platform/z.cpp", "y.h", False),                   # the same, by the file's folder
            ("kernel/a_test.cpp", "platform/y.h", True),        # tests see only their own unit's
            ("kernel/a_test.cpp", "platform/y_test_support.h", False),
            ("kernel/a.cpp", "platform/y_test_support.h", True),
            ("gs/cpu/a.cpp", "gs/p.h", True),                   # a sub-folder is a unit of its own
            ("kernel/a.cpp", "guest/g.h", False),               # a unit that builds no library
            ("kernel/a.cpp", "vulkan/vulkan.h", False),         # not in the tree
        ]
        check_rows(self, [(rel, f'#include "{include}"\n', fails) for rel, include, fails in cases], base)

    def test_a_listed_header_that_is_gone_fails(self):
        failures = run_on({"platform/CMakeLists.txt": PLATFORM_CMAKE})
        self.assertEqual(len(failures), 1, failures)
        self.assertIn("platform/x.h", failures[0])


if __name__ == "__main__":
    unittest.main()
