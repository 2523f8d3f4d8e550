"""Benchmark (not a test): a 2-D convolution written with the builder's add_conv, expanded and
compiled for the "sequential" target, against the NumPy reference (sliding_window_view and
einsum, with and without einsum's contraction planning), for x [8, 16, 64, 64] and 3x3
weights with 32 output channels, in single and double precision.

    VELK_BUILD_DIR=build .venv/bin/python bench/tensor_conv.py

Each figure is the best of several calls, the calls taken in turns so that all see the same
machine load. The ratio printed is NumPy's time over ours (above 1: ours is faster).
"""

import ctypes
import os
import pathlib
import sys
import tempfile
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python" / "lib"))
import _velk  # noqa: E402

X_SHAPE = (8, 16, 64, 64)
W_SHAPE = (32, 16, 3, 3)
Y_SHAPE = (8, 32, 62, 62)
REPEATS = 5


def build_conv(name, kind):
    pointer = _velk.Pointer(_velk.Scalar(kind))
    b = _velk.StructuredVELKBuilder(name)
    for arg in ("x", "w", "y"):
        b.add_container(arg, pointer, True)
    b.add_conv("x", "w", "y", [str(e) for e in X_SHAPE], ["3", "3"], [], [], [],
               str(W_SHAPE[0]), "1")
    return b.move()


def reference(x, w, optimize):
    windows = sliding_window_view(x, W_SHAPE[2:], axis=(2, 3))
    return np.einsum("ncijkl,ockl->noij", windows, w, optimize=optimize)


def best_in_turns(calls, repeats):
    best = [float("inf")] * len(calls)
    for _ in range(repeats):
        for index, call in enumerate(calls):
            start = time.perf_counter()
            call()
            best[index] = min(best[index], time.perf_counter() - start)
    return best


def main():
    for kind, dtype, tolerance in ((_velk.Float, np.float32, 1e-4), (_velk.Double, np.float64,
                                                                       1e-10)):
        with tempfile.TemporaryDirectory() as folder:
            function = build_conv(f"conv2d_{kind.name}", kind)
            path = function._compile(folder, "sequential")
            entry = getattr(ctypes.CDLL(path), function.name)
            entry.argtypes = [ctypes.c_void_p] * 3
            entry.restype = None
            rng = np.random.default_rng(0)
            x = rng.standard_normal(X_SHAPE).astype(dtype)
            w = rng.standard_normal(W_SHAPE).astype(dtype)
            y = np.zeros(Y_SHAPE, dtype)

            def ours():
                entry(x.ctypes.data, w.ctypes.data, y.ctypes.data)

            ours()
            expected = reference(x, w, True)
            np.testing.assert_allclose(y, expected, rtol=tolerance, atol=tolerance * 10)
            ours_time, planned, plain = best_in_turns(
                [ours, lambda: reference(x, w, True), lambda: reference(x, w, False)], REPEATS)
            print(f"{kind.name:6s} ours {ours_time * 1e3:8.1f} ms   "
                  f"einsum(optimize=True) {planned * 1e3:8.1f} ms "
                  f"(ratio {planned / ours_time:5.2f})"
                  f"   einsum(optimize=False) {plain * 1e3:8.1f} ms "
                  f"(ratio {plain / ours_time:5.2f})")


if __name__ == "__main__":
    main()
