"""simplify() makes both loops of a 2-D nest over a flattened grid of symbolic size maps, so a
parallel schedule can take the outer one, and the simplified kernel computes what NumPy does,
down to empty and single-row grids."""

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, pointer, scalar

Int64, Double = _velk.Int64, _velk.Double


def upward_stencil():
    # five-point average over the interior of an n x m grid; s is a scalar of the body
    b = _velk.StructuredVELKBuilder("stencil")
    b.add_container("A", pointer(Double), True)
    b.add_container("B", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("m", scalar(Int64), True)
    for name in ("i", "j"):
        b.add_container(name, scalar(Int64))
    b.add_container("s", scalar(Double))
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


@pytest.fixture(scope="module")
def simplified_stencil(tmp_path_factory):
    function = upward_stencil()
    function.simplify()
    function.validate()
    report = function.loop_report()
    return Kernel(function, tmp_path_factory.mktemp("stencil")), report


def test_both_loops_of_the_stencil_become_maps(simplified_stencil):
    _, report = simplified_stencil
    assert report.get("MAP") == 2


@pytest.mark.parametrize("n,m", [(1, 1), (1, 5), (5, 1), (2, 2), (3, 3), (4, 0), (37, 53)])
def test_simplified_stencil_keeps_the_results(simplified_stencil, n, m):
    kernel, _ = simplified_stencil
    A = np.random.default_rng(n * 100 + m).standard_normal((n, m))
    B = np.full((n, m), -1.0)
    kernel(A, B, n, m)
    expected = np.full((n, m), -1.0)
    if n > 2 and m > 2:
        expected[1:-1, 1:-1] = (A[1:-1, 1:-1] + A[:-2, 1:-1] + A[2:, 1:-1] + A[1:-1, :-2]
                                + A[1:-1, 2:]) / 5
    np.testing.assert_allclose(B, expected, rtol=1e-13, atol=1e-15)
