"""Benchmark (not a test): GFLOP/s of a double-precision matrix product C = A @ B written with
the builder's add_gemm, compiled as our CBLAS call and as the expanded loop nest, against a
direct cblas_dgemm call into the same BLAS library, at 256, 512 and 1024.

    VELK_BUILD_DIR=build .venv/bin/python bench/blas_gemm.py

All figures come from one run; each is the best of several calls, the CBLAS call and ours
taken in turns so that both see the same machine load. The target: our CBLAS path within 3 %
of the direct call. On a busy machine OPENBLAS_NUM_THREADS=1 gives steadier figures.

A second table times the main job's 128x128 product (examples/saxpy_matmul.py) in fresh
processes: ours alone, NumPy's alone, ours right after NumPy's (the main job's order) and the
two in turns, each with the threads as installed and with OPENBLAS_NUM_THREADS=1. NumPy brings an OpenBLAS of its own, and the kernel calls the
system's, so a process that uses both has two thread pools; a pool's threads keep spinning for
a while after each call, and the other pool's threads then wait for scheduler ticks.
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
import _velk  # noqa: E402

PTR, I64, INT, F64 = ctypes.c_void_p, ctypes.c_int64, ctypes.c_int, ctypes.c_double
SIZES = (256, 512, 1024)
SMALL = 128  # the main job's size
SMALL_CALLS = 40


def build_gemm(name):
    double_pointer = _velk.Pointer(_velk.Scalar(_velk.Double))
    b = _velk.StructuredVELKBuilder(name)
    for arg in "ABC":
        b.add_container(arg, double_pointer, True)
    b.add_container("n", _velk.Scalar(_velk.Int64), True)
    b.add_gemm("A", "B", "C", "1.0", "0.0", "n", "n", "n")
    return b.move()


def without_implementation(function, folder):
    """The function loaded back with its library nodes left to the expansion."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())

    def clear(value):
        if isinstance(value, dict):
            if value.get("type") == "library_node":
                value["implementation_type"] = ""
            for item in value.values():
                clear(item)
        elif isinstance(value, list):
            for item in value:
                clear(item)

    clear(document)
    return _velk.StructuredVELK.parse(json.dumps(document))


def kernel(function, folder):
    library = function._compile(str(folder), "sequential")
    entry = getattr(ctypes.CDLL(library), function.name)
    entry.argtypes = [PTR, PTR, PTR, I64]
    entry.restype = None
    return entry, library


def best_in_turns(calls, repeats):
    """The best time of each call, the calls taken in turns."""
    best = [float("inf")] * len(calls)
    for _ in range(repeats):
        for index, call in enumerate(calls):
            start = time.perf_counter()
            call()
            best[index] = min(best[index], time.perf_counter() - start)
    return best


def small_product_child(library, mode):
    """In a fresh process: the per-call times in ms of our 128x128 product and NumPy's, as
    `mode` says: only ours, only NumPy's, ours after a few of NumPy's, or one of each in
    turns."""
    entry = getattr(ctypes.CDLL(library), "gemm_cblas")
    entry.argtypes = [PTR, PTR, PTR, I64]
    entry.restype = None
    rng = np.random.default_rng(1)
    A, B = rng.standard_normal((SMALL, SMALL)), rng.standard_normal((SMALL, SMALL))
    C = np.empty((SMALL, SMALL))
    calls = {"ours": lambda: entry(A.ctypes.data, B.ctypes.data, C.ctypes.data, SMALL),
             "numpy": lambda: A @ B}
    if mode == "after":
        for _ in range(6):  # what the main job times just before ours
            A @ B
    used = {"turns": ["numpy", "ours"], "after": ["ours"]}.get(mode, [mode])
    times = {name: [] for name in used}
    for _ in range(SMALL_CALLS + 1):
        for name in used:
            start = time.perf_counter()
            calls[name]()
            times[name].append((time.perf_counter() - start) * 1e3)
    assert np.allclose(C, A @ B) or mode == "numpy"
    print(json.dumps({name: values[1:] for name, values in times.items()}))  # first call warms


def small_product_table(library):
    print(f"\n{SMALL}x{SMALL} as the main job multiplies, ms per call: median of {SMALL_CALLS}"
          " (best), one fresh process per row")
    print(f"  {'threads':<24}{'calls':<18}{'ours, CBLAS':>16}{'numpy':>16}")
    for threads in ("as installed", "1"):
        environment = dict(os.environ)
        if threads == "1":
            environment["OPENBLAS_NUM_THREADS"] = "1"
        label = threads if threads != "1" else "OPENBLAS_NUM_THREADS=1"
        for mode, text in (("ours", "ours alone"), ("numpy", "numpy alone"),
                           ("after", "ours after numpy"), ("turns", "in turns")):
            run = subprocess.run([sys.executable, __file__, "--small", library, mode],
                                 env=environment, capture_output=True, text=True, check=True)
            times = json.loads(run.stdout)
            cell = lambda name: (f"{np.median(times[name]):7.2f} ({min(times[name]):5.2f})"
                                 if name in times else "")
            print(f"  {label:<24}{text:<18}{cell('ours'):>16}{cell('numpy'):>16}")
            label = ""


def main():
    blas = ctypes.CDLL("libblas.so.3")
    dgemm = blas.cblas_dgemm
    dgemm.argtypes = [INT, INT, INT, INT, INT, INT, F64, PTR, INT, PTR, INT, F64, PTR, INT]
    dgemm.restype = None
    rng = np.random.default_rng(0)
    with tempfile.TemporaryDirectory(prefix="velk-bench-") as tmp:
        folder = pathlib.Path(tmp)
        ours, ours_library = kernel(build_gemm("gemm_cblas"), folder / "cblas")
        expanded, _ = kernel(without_implementation(build_gemm("gemm_loops"), folder / "doc"),
                             folder / "loops")
        print("C = A @ B, double, n x n   GFLOP/s (best of several calls)")
        print(f"  {'n':>5}  {'direct cblas':>12}  {'ours, CBLAS':>11}  {'ratio':>6}  "
              f"{'ours, expanded':>14}")
        for n in SIZES:
            A, B = rng.standard_normal((n, n)), rng.standard_normal((n, n))
            C_ours, C_direct, C_loops = np.empty((n, n)), np.empty((n, n)), np.empty((n, n))
            args = lambda C: (A.ctypes.data, B.ctypes.data, C.ctypes.data, n)
            direct = lambda: dgemm(101, 111, 111, n, n, n, 1.0, A.ctypes.data, n, B.ctypes.data,
                                   n, 0.0, C_direct.ctypes.data, n)
            ours(*args(C_ours))
            expanded(*args(C_loops))
            direct()
            expected = A @ B
            for C in (C_ours, C_loops, C_direct):
                assert np.allclose(C, expected)
            t_direct, t_ours = best_in_turns([direct, lambda: ours(*args(C_ours))],
                                             20 if n < 1024 else 10)
            (t_loops,) = best_in_turns([lambda: expanded(*args(C_loops))], 3 if n < 1024 else 1)
            flops = 2.0 * n ** 3
            print(f"  {n:>5}  {flops / t_direct / 1e9:12.2f}  {flops / t_ours / 1e9:11.2f}  "
                  f"{t_ours / t_direct:6.3f}  {flops / t_loops / 1e9:14.2f}")
        print("ratio = our CBLAS time / direct time; the target is at most 1.03")
        small_product_table(ours_library)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--small"]:
        small_product_child(sys.argv[2], sys.argv[3])
    else:
        main()
