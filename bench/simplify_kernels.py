"""Benchmark (not a test): the time of simplify() on the sample kernels of the end-to-end tests
against the clang-19 compile of the same kernel, and whether a second simplify() still changes
the kernel. Target: simplify under 10 % of the clang-19 time.

    VELK_BUILD_DIR=build .venv/bin/python bench/simplify_kernels.py

The kernels are those the tests in tests/python build. simplify() is the best of three runs on
fresh copies; clang-19 is timed through a wrapper first on the search path, over the compile of
the simplified kernel (best of three).
"""

import os
import pathlib
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python" / "lib"))
sys.path.insert(0, str(ROOT / "tests" / "python"))
sys.path.insert(0, str(ROOT / "bench"))
import _velk  # noqa: E402
import test_cmath  # noqa: E402
import test_kernels  # noqa: E402
import test_library_nodes  # noqa: E402
import test_normalize  # noqa: E402
from python_kernels import timing_clang  # noqa: E402
from velk_kernels import _document as document  # noqa: E402

KERNELS = {
    "elementwise": test_kernels.elementwise,
    "dot_product": test_kernels.dot_product,
    "halvings": test_kernels.halvings,
    "stencil": test_kernels.stencil,
    "matmul": test_kernels.matmul,
    "int_arithmetic": lambda: test_kernels.int_arithmetic(_velk.Int64),
    "literals": test_kernels.literal_kernel,
    "fill_and_copy": test_library_nodes.fill_and_copy,
    "transposed_update": lambda: test_normalize.transposed_update(True),
    "cmath_all": test_cmath.all_functions,
}


def main():
    with tempfile.TemporaryDirectory(prefix="velk-bench-") as tmp:
        folder = pathlib.Path(tmp)
        bin_dir, log = timing_clang(folder)
        os.environ["PATH"] = f"{bin_dir}:{os.environ['PATH']}"
        print(f"{'kernel':18s} {'simplify ms':>12s} {'clang-19 ms':>12s} {'share':>7s}"
              "  second simplify()")
        for name, build in KERNELS.items():
            times = []
            for _ in range(3):
                function = build()
                start = time.perf_counter()
                function.simplify()
                times.append(time.perf_counter() - start)
            before = document(function)
            function.simplify()
            changed = document(function) != before
            clang = []
            for run in range(3):
                function = build()
                function.simplify()
                if log.exists():
                    log.unlink()
                function._compile(str(folder / f"{name}-{run}"), "sequential")
                clang.append(sum(int(t) for t in log.read_text().split()) / 1e9)
            share = min(times) / min(clang)
            print(f"{name:18s} {min(times) * 1e3:12.2f} {min(clang) * 1e3:12.1f} "
                  f"{share * 100:6.1f}%  {'changed' if changed else 'unchanged'}")


if __name__ == "__main__":
    main()
