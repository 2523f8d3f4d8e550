"""Which loops of the classic kernels run on threads after simplify() + schedule("openmp"): the
kernels of bench/classic_kernels.py, written as a front end emits them (loop variables and
temporaries shared by every nest, triangular bounds, time loops around stencils), and the loop
report of bench/parallel_kernels.py ("variable@depth" of every CPU_PARALLEL map). The report
is deterministic; a change in the dependence analysis, the outer-map rewrite or stride
minimisation that loses a parallel loop, moves the threads to another loop or puts a loop that
carries a value on threads changes it. Sizes stay symbols here: nothing is timed or run."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
from classic_kernels import KERNELS  # noqa: E402
from loop_frontend import Frontend  # noqa: E402
from parallel_kernels import parallel_loops  # noqa: E402


def jacobi_1d():
    f = Frontend("jacobi_1d", ["A", "B"], ["n", "tsteps"])
    with f.loop("t", "0", "tsteps"):
        with f.loop("i", "1", "n - 1"):
            f.let("B[i]", "0.33333 * (A[i - 1] + A[i] + A[i + 1])")
        with f.loop("i", "1", "n - 1"):
            f.let("A[i]", "0.33333 * (B[i - 1] + B[i] + B[i + 1])")
    return f.move()


BUILDERS = dict(KERNELS, jacobi_1d=jacobi_1d)

# The outer loop of each nest that has independent iterations; the time loops of the stencils
# and every loop that carries a value (a triangular solve, Gauss-Seidel, Floyd-Warshall, the
# dynamic programme) stay sequential. A map too small to pay gets its threads only at run time.
ON_THREADS = {
    "gemm": ["i@1"],
    "two_mm": ["i@1", "i@1"],
    "atax": ["i@1", "j@2"],
    "bicg": ["i@1", "i@1", "j_tile0@1", "i@1"],
    "mvt": ["i@1", "i@1"],
    "gesummv": ["i@1"],
    "gemver": ["i@1", "i@1", "i@1", "i@1"],
    "syrk": ["i@1"],
    "trmm": ["j@1"],
    "trisolv": [],
    "lu": ["j@2"],
    "cholesky": [],
    "durbin": ["i@2", "i@2"],
    "correlation": ["j@1", "j@1", "i@1", "i@1"],
    "jacobi_1d": ["i@2", "i@2"],
    "jacobi_2d": ["i@2", "i@2"],
    "seidel_2d": [],
    "heat_3d": ["i@2", "i@2"],
    "fdtd_2d": ["j@2", "i@2", "i@2", "i@2"],
    "floyd_warshall": [],
    "nussinov": [],
}


def test_every_kernel_is_pinned():
    assert set(ON_THREADS) == set(BUILDERS)


@pytest.mark.parametrize("name", sorted(ON_THREADS))
def test_loops_on_threads_after_simplify_and_schedule(name, tmp_path):
    function = BUILDERS[name]()
    function.simplify()
    function.schedule("openmp", "server")
    assert parallel_loops(function, tmp_path) == ON_THREADS[name]
