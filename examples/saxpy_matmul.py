"""Kernels written with the _velk builder, compiled by clang-19 into shared libraries, called
on NumPy arrays and checked against NumPy:

    saxpy:   y = a * x + y                     (float64 vectors)
    matmul:  C = A @ B                         (float64 matrices, row-major), twice: as three
                                               loops, and as the BLAS node of add_gemm, which
                                               becomes a call of the installed CBLAS
"""

import ctypes
import pathlib
import sys
import tempfile
import time

import numpy as np

from velk_example import DOUBLE, DOUBLE_PTR, INT64, _velk, best_time, load


def build_saxpy():
    b = _velk.StructuredVELKBuilder("saxpy")
    b.add_container("a", DOUBLE, True)
    b.add_container("x", DOUBLE_PTR, True)
    b.add_container("y", DOUBLE_PTR, True)
    b.add_container("n", INT64, True)
    b.add_container("i", INT64)
    b.add_container("t", DOUBLE)
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "a * x(i)")
    b.add_assignment("y(i)", "y(i) + t")
    b.end_for()
    return b.move()


def build_matmul():
    b = _velk.StructuredVELKBuilder("matmul")
    for name in "ABC":
        b.add_container(name, DOUBLE_PTR, True)
    for name in ("n", "m", "k"):
        b.add_container(name, INT64, True)
    for name in ("i", "j", "l"):
        b.add_container(name, INT64)
    b.add_container("t", DOUBLE)
    b.begin_for("i", "0", "n", "1")
    b.begin_for("j", "0", "m", "1")
    b.add_assignment("C(i*m + j)", "0.0")
    b.begin_for("l", "0", "k", "1")
    b.add_assignment("t", "A(i*k + l) * B(l*m + j)")
    b.add_assignment("C(i*m + j)", "C(i*m + j) + t")
    b.end_for()
    b.end_for()
    b.end_for()
    return b.move()


def build_matmul_blas():
    b = _velk.StructuredVELKBuilder("matmul_blas")
    for name in "ABC":
        b.add_container(name, DOUBLE_PTR, True)
    for name in ("n", "m", "k"):
        b.add_container(name, INT64, True)
    # C (n x m) = 1.0 * A (n x k) @ B (k x m) + 0.0 * C
    b.add_gemm("A", "B", "C", "1.0", "0.0", "n", "m", "k")
    return b.move()


def main():
    ptr, i64, f64 = ctypes.c_void_p, ctypes.c_int64, ctypes.c_double
    rng = np.random.default_rng(0)
    with tempfile.TemporaryDirectory(prefix="velk-example-") as folder:
        start = time.perf_counter()
        saxpy = load(build_saxpy(), pathlib.Path(folder) / "saxpy", [f64, ptr, ptr, i64])
        matmuls = {
            name: load(build(), pathlib.Path(folder) / name, [ptr, ptr, ptr, i64, i64, i64])
            for name, build in (("loops", build_matmul), ("add_gemm", build_matmul_blas))}
        print(f"built and compiled the three kernels in {time.perf_counter() - start:.2f} s")

        n = 1 << 20
        a, x, y = 2.5, rng.standard_normal(n), rng.standard_normal(n)
        y_ours = y.copy()
        saxpy(a, x.ctypes.data, y_ours.ctypes.data, n)
        saxpy_error = np.max(np.abs(y_ours - (a * x + y)))
        ours = best_time(lambda: saxpy(a, x.ctypes.data, y_ours.ctypes.data, n))
        theirs = best_time(lambda: np.add(a * x, y, out=y))
        print(f"saxpy  n={n}: max |ours - numpy| = {saxpy_error:.1e}  "
              f"ours {ours * 1e3:.2f} ms, numpy {theirs * 1e3:.2f} ms")

        size = 128
        A, B = rng.standard_normal((size, size)), rng.standard_normal((size, size))
        theirs = best_time(lambda: A @ B)
        ok = saxpy_error < 1e-12
        for name, matmul in matmuls.items():
            C = np.full((size, size), np.nan)
            run = lambda: matmul(A.ctypes.data, B.ctypes.data, C.ctypes.data, size, size, size)
            run()
            matmul_error = np.max(np.abs(C - A @ B))
            ours = best_time(run)
            print(f"matmul {size}x{size} {name:>8}: max |ours - numpy| = {matmul_error:.1e}  "
                  f"ours {ours * 1e3:.2f} ms, numpy {theirs * 1e3:.2f} ms")
            ok = ok and matmul_error < 1e-9
    print("OK" if ok else "MISMATCH")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
