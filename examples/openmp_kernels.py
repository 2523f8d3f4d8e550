"""Three memory-bound kernels written with the _velk builder, each compiled twice: as written
(sequential loops) and after simplify() + schedule("openmp", category); both are run on NumPy arrays, checked
against NumPy and timed side by side with NumPy.

    y = a*x + y                (saxpy, 2^24 doubles)
    d = a*b + c                (mul_add, 2^24 doubles)
    B = 5-point average of A   (stencil, a 4096 x 4096 grid)
"""

import ctypes
import pathlib
import sys
import tempfile

import numpy as np

from saxpy_matmul import build_saxpy
from velk_example import DOUBLE, DOUBLE_PTR, INT64, _velk, best_time, load


def build_mul_add():
    b = _velk.StructuredVELKBuilder("mul_add")
    for name in "abcd":
        b.add_container(name, DOUBLE_PTR, True)
    b.add_container("n", INT64, True)
    b.add_container("i", INT64)
    b.add_container("t", DOUBLE)
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "a(i) * b(i)")
    b.add_assignment("d(i)", "t + c(i)")
    b.end_for()
    return b.move()


def build_stencil():
    b = _velk.StructuredVELKBuilder("stencil")
    b.add_container("A", DOUBLE_PTR, True)
    b.add_container("B", DOUBLE_PTR, True)
    b.add_container("n", INT64, True)
    b.add_container("m", INT64, True)
    for name in ("i", "j"):
        b.add_container(name, INT64)
    b.add_container("s", DOUBLE)
    b.begin_for("i", "1", "n - 1", "1")
    b.begin_for("j", "1", "m - 1", "1")
    b.add_assignment("s", "A(i*m + j) + A((i - 1)*m + j)")
    b.add_assignment("s", "s + A((i + 1)*m + j)")
    b.add_assignment("s", "s + A(i*m + j - 1)")
    b.add_assignment("s", "s + A(i*m + j + 1)")
    b.add_assignment("B(i*m + j)", "s / 5")
    b.end_for()
    b.end_for()
    return b.move()


def scheduled_for_openmp(function):
    """The function after simplify(), which makes its independent loops maps, and
    schedule("openmp", category), which runs the outer map of each nest on OpenMP threads."""
    function.simplify()
    function.schedule("openmp", "server")
    return function


def openmp_threads(folder):
    """The threads a parallel region of the library compiled into `folder` runs on, as the
    OpenMP runtime it loads answers: OMP_NUM_THREADS, else the cores the process may run on
    (its affinity, which may be fewer than the machine has)."""
    library = ctypes.CDLL(str(next(pathlib.Path(folder).glob("*.so"))))
    library.omp_get_max_threads.restype = ctypes.c_int
    return library.omp_get_max_threads()


SIGNATURES = {
    "saxpy": [ctypes.c_double, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64],
    "mul_add": [ctypes.c_void_p] * 4 + [ctypes.c_int64],
    "stencil": [ctypes.c_void_p] * 2 + [ctypes.c_int64] * 2,
}
BUILDERS = {"saxpy": build_saxpy, "mul_add": build_mul_add, "stencil": build_stencil}


def main():
    rng = np.random.default_rng(0)
    n, side = 1 << 24, 1 << 12
    x, y = rng.standard_normal(n), rng.standard_normal(n)
    p, q, r = (rng.standard_normal(n) for _ in range(3))
    A = rng.standard_normal((side, side))
    a = 2.5

    def numpy_stencil(out):
        out[1:-1, 1:-1] = (A[1:-1, 1:-1] + A[:-2, 1:-1] + A[2:, 1:-1] + A[1:-1, :-2]
                           + A[1:-1, 2:]) / 5

    expected_stencil = np.zeros_like(A)
    numpy_stencil(expected_stencil)
    # Each kernel: (arguments given an output array, the output, what NumPy computes, NumPy).
    cases = {
        "saxpy": (lambda out: (a, x.ctypes.data, out.ctypes.data, n),
                  lambda: y.copy(), a * x + y, lambda: a * x + y),
        "mul_add": (lambda out: (p.ctypes.data, q.ctypes.data, r.ctypes.data, out.ctypes.data, n),
                lambda: np.empty(n), p * q + r, lambda: p * q + r),
        "stencil": (lambda out: (A.ctypes.data, out.ctypes.data, side, side),
                    lambda: np.zeros_like(A), expected_stencil,
                    lambda: numpy_stencil(np.zeros_like(A))),
    }
    ok = True
    with tempfile.TemporaryDirectory(prefix="velk-openmp-") as tmp:
        folder = pathlib.Path(tmp)
        kernels = {}
        for name in cases:
            written = load(BUILDERS[name](), folder / f"{name}-written", SIGNATURES[name])
            scheduled = load(scheduled_for_openmp(BUILDERS[name]()), folder / f"{name}-scheduled",
                             SIGNATURES[name])
            kernels[name] = (written, scheduled)
        print(f"{'kernel':8s} {'as written':>12s} {'scheduled':>12s} {'numpy':>12s}   "
              f"max |velk - numpy|   ({openmp_threads(folder / 'saxpy-scheduled')} threads)")
        for name, (arguments, output, expected, numpy_call) in cases.items():
            times, error = [], 0.0
            for kernel in kernels[name]:
                out = output()
                kernel(*arguments(out))
                error = max(error, float(np.max(np.abs(out - expected))))
                times.append(best_time(lambda: kernel(*arguments(out))))
            times.append(best_time(numpy_call))
            ok = ok and error < 1e-12
            print(f"{name:8s} " + " ".join(f"{t * 1e3:9.2f} ms" for t in times) +
                  f"   {error:.1e}")
    print("OK" if ok else "MISMATCH")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
