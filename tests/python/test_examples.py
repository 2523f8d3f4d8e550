"""The README's main job, run as a user runs it: it must check out against NumPy and print
nothing but its report."""

import os
import pathlib
import subprocess
import sys

import _velk

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(_velk.__file__).resolve().parents[2]


def test_saxpy_matmul_reports_the_product_as_loops_and_as_blas_node():
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "saxpy_matmul.py")],
                         capture_output=True, text=True,
                         env={**os.environ, "VELK_BUILD_DIR": str(BUILD)})
    assert (run.returncode, run.stderr) == (0, "")
    lines = run.stdout.splitlines()
    assert lines[-1] == "OK"
    assert [line.split(":")[0] for line in lines if line.startswith("matmul")] == [
        "matmul 128x128    loops", "matmul 128x128 add_gemm"]
