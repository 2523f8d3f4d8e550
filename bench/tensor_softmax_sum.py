"""Benchmark (not a test): compiled softmax (over the last axis) and sum (over the last axis
and over both) of a 4096 x 4096 float32 array, written with the builder's add_reduce_op and
expanded into loop nests, against NumPy on the same data.

    VELK_BUILD_DIR=build .venv/bin/python bench/tensor_softmax_sum.py

All figures come from one run; each is the best of several calls, NumPy and ours taken in
turns so that both see the same machine load. The ratio is our time over NumPy's.
"""

import ctypes
import os
import pathlib
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python" / "lib"))
import _velk  # noqa: E402

PTR, I64 = ctypes.c_void_p, ctypes.c_int64
SIZE = 4096
REPEATS = 5


def build(name, op, axes):
    b = _velk.StructuredVELKBuilder(name)
    float_pointer = _velk.Pointer(_velk.Scalar(_velk.Float))
    b.add_container("x", float_pointer, True)
    b.add_container("y", float_pointer, True)
    b.add_container("n", _velk.Scalar(_velk.Int64), True)
    b.add_container("m", _velk.Scalar(_velk.Int64), True)
    b.add_reduce_op(op, "x", "y", ["n", "m"], axes, False)
    return b.move()


def kernel(function, folder):
    entry = getattr(ctypes.CDLL(function._compile(str(folder), "sequential")), function.name)
    entry.argtypes = [PTR, PTR, I64, I64]
    entry.restype = None
    return entry


def best_in_turns(calls, repeats):
    """The best time of each call, the calls taken in turns."""
    best = [float("inf")] * len(calls)
    for _ in range(repeats):
        for index, call in enumerate(calls):
            start = time.perf_counter()
            call()
            best[index] = min(best[index], time.perf_counter() - start)
    return best


def softmax(x):
    e = np.exp(x - np.max(x, axis=-1, keepdims=True))
    return e / np.sum(e, axis=-1, keepdims=True)


def main():
    n = m = SIZE
    x = np.random.default_rng(0).uniform(-10, 10, (n, m)).astype(np.float32)
    cases = [
        ("softmax, axis -1", "softmax", [-1], (n, m), softmax),
        ("sum, axis -1", "sum", [-1], (n,), lambda a: np.sum(a, axis=-1)),
        ("sum, all", "sum", [0, 1], (1,), lambda a: np.sum(a)),
    ]
    with tempfile.TemporaryDirectory(prefix="velk-bench-") as tmp:
        folder = pathlib.Path(tmp)
        print(f"float32, {n} x {m}   seconds (best of {REPEATS} calls)")
        print(f"  {'operation':<18}  {'NumPy':>8}  {'ours':>8}  {'ratio':>6}  {'deviation':>10}")
        for index, (label, op, axes, shape, reference) in enumerate(cases):
            entry = kernel(build(f"bench_{op}_{index}", op, axes), folder / str(index))
            y = np.empty(shape, np.float32)
            ours = lambda: entry(x.ctypes.data, y.ctypes.data, n, m)
            ours()
            # Against a float64 reference: a sequential float32 sum rounds more than NumPy's
            # pairwise one, so the deviation is shown, not judged.
            expected = np.ravel(reference(x.astype(np.float64)))
            deviation = np.max(np.abs(np.ravel(y) - expected)) / np.max(np.abs(expected))
            t_numpy, t_ours = best_in_turns([lambda: reference(x), ours], REPEATS)
            print(f"  {label:<18}  {t_numpy:8.4f}  {t_ours:8.4f}  {t_ours / t_numpy:6.2f}"
                  f"  {deviation:10.2e}")
        print("ratio = our time / NumPy's time (below 1: ours is faster); deviation = largest "
              "difference from a float64 reference over the largest reference value")


if __name__ == "__main__":
    main()
