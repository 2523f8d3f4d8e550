"""Benchmark (not a test): three memory-bound kernels on 2^24 doubles, compiled through _velk
with their loops scheduled for OpenMP, beside the same loops written by hand in C with OpenMP
pragmas (compiled with the compile driver's flags) and beside NumPy, on 1, 2, 4 and all cores
the process may run on (its affinity, as the OpenMP runtime counts them: pin it with taskset).

    VELK_BUILD_DIR=build .venv/bin/python bench/openmp_kernels.py

    saxpy    y = a*x + y                    (reads 2, writes 1 array)
    mul_add  d = a*b + c                    (reads 3, writes 1 array)
    stencil  B = five-point average of A    (a 4096 x 4096 grid: reads 1, writes 1 array)

The OpenMP runtime reads OMP_NUM_THREADS once per process, so each thread count runs in a child
process of its own; the libraries are compiled once, in the parent. Figures are the best of
several calls, in GB/s of array traffic (each array read or written once), and the ratio
velk / hand-written at each thread count (the target is at least 0.9). The thread count shown
is the one the OpenMP runtime of the compiled kernels reports in the child.
"""

import ctypes
import json
import os
import pathlib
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
from openmp_kernels import (build_mul_add, build_saxpy, build_stencil,  # noqa: E402
                            openmp_threads, scheduled_for_openmp)

FLAGS = ["-fPIC", "-O3", "-march=native", "-mtune=native", "-funroll-loops", "-fopenmp"]

HAND_WRITTEN = r"""
#include <stdint.h>
void saxpy(double a, double *x, double *y, int64_t n) {
    #pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) y[i] = a * x[i] + y[i];
}
void mul_add(double *a, double *b, double *c, double *d, int64_t n) {
    #pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) d[i] = a[i] * b[i] + c[i];
}
void stencil(double *A, double *B, int64_t n, int64_t m) {
    #pragma omp parallel for schedule(static)
    for (int64_t i = 1; i < n - 1; i++)
        for (int64_t j = 1; j < m - 1; j++)
            B[i * m + j] = (A[i * m + j] + A[(i - 1) * m + j] + A[(i + 1) * m + j]
                            + A[i * m + j - 1] + A[i * m + j + 1]) / 5;
}
"""

PTR, I64, F64 = ctypes.c_void_p, ctypes.c_int64, ctypes.c_double
SIGNATURES = {"saxpy": [F64, PTR, PTR, I64], "mul_add": [PTR, PTR, PTR, PTR, I64],
              "stencil": [PTR, PTR, I64, I64]}
N = 1 << 24
SIDE = 1 << 12
REPEATS = 15


def entry(path, name):
    function = getattr(ctypes.CDLL(str(path)), name)
    function.argtypes = SIGNATURES[name]
    function.restype = None
    return function


def rates(traffic, calls):
    """Bytes per second of each call, best of REPEATS; the calls take turns, so that a busy
    moment of the machine does not fall on one of them only."""
    for call in calls.values():
        call()  # threads started, pages touched
    best = {name: float("inf") for name in calls}
    for _ in range(REPEATS):
        for name, call in calls.items():
            start = time.perf_counter()
            call()
            best[name] = min(best[name], time.perf_counter() - start)
    return {name: traffic / seconds for name, seconds in best.items()}


def measure(folder):
    """One thread count (the child's OMP_NUM_THREADS): GB/s per kernel and implementation."""
    rng = np.random.default_rng(0)
    libraries = json.loads((folder / "libraries.json").read_text())
    ours = {name: entry(path, name) for name, path in libraries.items()}
    hand = {name: entry(folder / "libhand.so", name) for name in SIGNATURES}
    results = {"threads": openmp_threads(folder / "saxpy")}

    a = 1.5
    x, y = rng.standard_normal(N), rng.standard_normal(N)
    y_ours, y_hand, scratch = y.copy(), y.copy(), np.empty(N)
    ours["saxpy"](a, x.ctypes.data, y_ours.ctypes.data, N)
    hand["saxpy"](a, x.ctypes.data, y_hand.ctypes.data, N)
    assert np.allclose(y_ours, a * x + y) and np.allclose(y_hand, a * x + y)

    def numpy_saxpy():
        np.multiply(a, x, out=scratch)
        np.add(scratch, y_ours, out=y_ours)

    results["saxpy"] = rates(3 * 8 * N, {
        "velk": lambda: ours["saxpy"](a, x.ctypes.data, y_ours.ctypes.data, N),
        "hand C": lambda: hand["saxpy"](a, x.ctypes.data, y_hand.ctypes.data, N),
        "numpy": numpy_saxpy,
    })
    del x, y, y_ours, y_hand

    p, q, r = (rng.standard_normal(N) for _ in range(3))
    d_ours, d_hand = np.empty(N), np.empty(N)
    args = lambda d: (p.ctypes.data, q.ctypes.data, r.ctypes.data, d.ctypes.data, N)
    ours["mul_add"](*args(d_ours))
    hand["mul_add"](*args(d_hand))
    assert np.allclose(d_ours, p * q + r) and np.allclose(d_hand, p * q + r)

    def numpy_mul_add():
        np.multiply(p, q, out=scratch)
        np.add(scratch, r, out=d_ours)

    results["mul_add"] = rates(4 * 8 * N, {
        "velk": lambda: ours["mul_add"](*args(d_ours)),
        "hand C": lambda: hand["mul_add"](*args(d_hand)),
        "numpy": numpy_mul_add,
    })
    del p, q, r, d_ours, d_hand

    A = rng.standard_normal((SIDE, SIDE))
    B_ours, B_hand, B_numpy = np.zeros_like(A), np.zeros_like(A), np.zeros_like(A)
    ours["stencil"](A.ctypes.data, B_ours.ctypes.data, SIDE, SIDE)
    hand["stencil"](A.ctypes.data, B_hand.ctypes.data, SIDE, SIDE)

    def numpy_stencil():
        inner = B_numpy[1:-1, 1:-1]
        np.add(A[1:-1, 1:-1], A[:-2, 1:-1], out=inner)
        np.add(inner, A[2:, 1:-1], out=inner)
        np.add(inner, A[1:-1, :-2], out=inner)
        np.add(inner, A[1:-1, 2:], out=inner)
        np.divide(inner, 5, out=inner)

    numpy_stencil()
    assert np.allclose(B_ours, B_numpy) and np.allclose(B_hand, B_numpy)
    results["stencil"] = rates(2 * 8 * N, {
        "velk": lambda: ours["stencil"](A.ctypes.data, B_ours.ctypes.data, SIDE, SIDE),
        "hand C": lambda: hand["stencil"](A.ctypes.data, B_hand.ctypes.data, SIDE, SIDE),
        "numpy": numpy_stencil,
    })
    return results


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        print(json.dumps(measure(pathlib.Path(sys.argv[2]))))
        return

    with tempfile.TemporaryDirectory(prefix="velk-omp-bench-") as tmp:
        folder = pathlib.Path(tmp)
        libraries = {}
        for name, build in (("saxpy", build_saxpy), ("mul_add", build_mul_add),
                            ("stencil", build_stencil)):
            function = scheduled_for_openmp(build())
            libraries[name] = function._compile(str(folder / name), "openmp")
        (folder / "libraries.json").write_text(json.dumps(libraries))
        (folder / "hand.c").write_text(HAND_WRITTEN)
        subprocess.run(["clang-19", "-shared", *FLAGS, str(folder / "hand.c"), "-o",
                        str(folder / "libhand.so")], check=True, stderr=subprocess.DEVNULL)

        cores = len(os.sched_getaffinity(0))
        counts = sorted({count for count in (1, 2, 4) if count < cores} | {cores})
        table = {}
        for threads in counts:
            env = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_PROC_BIND="false")
            child = subprocess.run([sys.executable, __file__, "--child", str(folder)], env=env,
                                   check=True, capture_output=True, text=True)
            table[threads] = json.loads(child.stdout)

    print(f"GB/s of array traffic, best of {REPEATS}; ratio = velk / hand-written OpenMP C")
    for kernel in ("saxpy", "mul_add", "stencil"):
        print(f"{kernel}:")
        print(f"  {'threads':>7}  {'velk':>8}  {'hand C':>8}  {'numpy':>8}  {'ratio':>6}")
        for threads in counts:
            row, ran_with = table[threads][kernel], table[threads]["threads"]
            print(f"  {ran_with:>7}  {row['velk'] / 1e9:8.2f}  {row['hand C'] / 1e9:8.2f}"
                  f"  {row['numpy'] / 1e9:8.2f}  {row['velk'] / row['hand C']:6.2f}")


if __name__ == "__main__":
    main()
