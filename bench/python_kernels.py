"""Benchmark (not a test): kernels compiled through _velk against NumPy and against the same
loops written by hand in C and compiled with the flags the compile driver uses; and the
latency of _compile, split into the module's own time and clang-19's.

    VELK_BUILD_DIR=build .venv/bin/python bench/python_kernels.py

All figures come from one run; each time is the best of several calls.
"""

import ctypes
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python" / "lib"))
sys.path.insert(0, str(ROOT / "examples"))
import _velk  # noqa: E402
from saxpy_matmul import build_matmul, build_saxpy  # noqa: E402

FLAGS = ["-fPIC", "-O3", "-march=native", "-mtune=native", "-funroll-loops", "-fopenmp"]

HAND_WRITTEN = r"""
#include <stdint.h>
void saxpy(double a, double *x, double *y, int64_t n) {
    for (int64_t i = 0; i < n; i++) y[i] = y[i] + a * x[i];
}
void matmul(double *A, double *B, double *C, int64_t n, int64_t m, int64_t k) {
    for (int64_t i = 0; i < n; i++)
        for (int64_t j = 0; j < m; j++) {
            C[i * m + j] = 0.0;
            for (int64_t l = 0; l < k; l++)
                C[i * m + j] = C[i * m + j] + A[i * k + l] * B[l * m + j];
        }
}
"""

PTR, I64, F64 = ctypes.c_void_p, ctypes.c_int64, ctypes.c_double
SIGNATURES = {"saxpy": [F64, PTR, PTR, I64], "matmul": [PTR, PTR, PTR, I64, I64, I64]}


def entry(path, name):
    function = getattr(ctypes.CDLL(str(path)), name)
    function.argtypes = SIGNATURES[name]
    function.restype = None
    return function


def best(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def timing_clang(folder):
    """A clang-19 first on the search path that appends each run's wall time to a log."""
    real = shutil.which("clang-19")
    log = folder / "clang-times"
    wrapper = folder / "bin" / "clang-19"
    wrapper.parent.mkdir(parents=True)
    wrapper.write_text(f"""#!/bin/sh
start=$(date +%s%N)
"{real}" "$@" 2>/dev/null
status=$?
echo $(( $(date +%s%N) - start )) >> "{log}"
exit $status
""")
    wrapper.chmod(0o755)
    return wrapper.parent, log


def compile_latency(build, folder, repeats=5):
    bin_dir, log = timing_clang(folder)
    old_path = os.environ["PATH"]
    os.environ["PATH"] = f"{bin_dir}:{old_path}"
    try:
        totals, clang_times = [], []
        for run in range(repeats):
            function = build()
            if log.exists():
                log.unlink()
            start = time.perf_counter()
            function._compile(str(folder / f"latency{run}"), "sequential")
            totals.append(time.perf_counter() - start)
            clang_times.append(sum(int(t) for t in log.read_text().split()) / 1e9)
    finally:
        os.environ["PATH"] = old_path
    best_run = min(range(repeats), key=lambda r: totals[r])
    return totals[best_run], clang_times[best_run]


def main():
    rng = np.random.default_rng(0)
    with tempfile.TemporaryDirectory(prefix="velk-bench-") as tmp:
        folder = pathlib.Path(tmp)
        ours = {name: entry(build()._compile(str(folder / name), "sequential"), name)
                for name, build in (("saxpy", build_saxpy), ("matmul", build_matmul))}
        (folder / "hand.c").write_text(HAND_WRITTEN)
        subprocess.run(["clang-19", "-shared", *FLAGS, str(folder / "hand.c"), "-o",
                        str(folder / "libhand.so")], check=True, stderr=subprocess.DEVNULL)
        hand = {name: entry(folder / "libhand.so", name) for name in SIGNATURES}

        n = 1 << 24
        a, x, y = 1.5, rng.standard_normal(n), rng.standard_normal(n)
        y_ours, y_hand = y.copy(), y.copy()
        ours["saxpy"](a, x.ctypes.data, y_ours.ctypes.data, n)
        hand["saxpy"](a, x.ctypes.data, y_hand.ctypes.data, n)
        assert np.allclose(y_ours, a * x + y) and np.allclose(y_hand, a * x + y)
        scratch = np.empty(n)

        def numpy_saxpy():
            np.multiply(a, x, out=scratch)
            np.add(y, scratch, out=y)

        saxpy_times = {
            "velk": best(lambda: ours["saxpy"](a, x.ctypes.data, y_ours.ctypes.data, n), 10),
            "numpy": best(numpy_saxpy, 10),
            "hand C": best(lambda: hand["saxpy"](a, x.ctypes.data, y_hand.ctypes.data, n), 10),
        }

        size = 512
        A, B = rng.standard_normal((size, size)), rng.standard_normal((size, size))
        C_ours, C_hand = np.empty((size, size)), np.empty((size, size))
        args = lambda C: (A.ctypes.data, B.ctypes.data, C.ctypes.data, size, size, size)
        ours["matmul"](*args(C_ours))
        hand["matmul"](*args(C_hand))
        assert np.allclose(C_ours, A @ B) and np.allclose(C_hand, A @ B)
        matmul_times = {
            "velk": best(lambda: ours["matmul"](*args(C_ours)), 3),
            "numpy": best(lambda: A @ B, 3),
            "hand C": best(lambda: hand["matmul"](*args(C_hand)), 3),
        }

        for title, times in (("saxpy, 2^24 doubles", saxpy_times),
                             (f"matmul {size}x{size} doubles", matmul_times)):
            base = times["velk"]
            print(f"{title}  (ratio = velk time / other time; below 1 velk is faster)")
            for name, seconds in times.items():
                ratio = "" if name == "velk" else f"   ratio {base / seconds:6.2f}"
                print(f"  {name:7s} {seconds * 1e3:9.2f} ms{ratio}")

        print("_compile latency (best of 5):")
        for name, build in (("saxpy", build_saxpy), ("matmul", build_matmul)):
            total, clang = compile_latency(build, folder / f"latency-{name}")
            print(f"  {name:7s} total {total * 1e3:7.1f} ms = ours {(total - clang) * 1e3:6.1f} ms"
                  f" + clang-19 {clang * 1e3:7.1f} ms")


if __name__ == "__main__":
    main()
