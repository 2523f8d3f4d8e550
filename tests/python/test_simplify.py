"""simplify() makes both loops of a 2-D nest over a flattened grid of symbolic size maps, so a
parallel schedule can take the outer one, and the simplified kernel computes what NumPy does,
down to empty and single-row grids, with the rows walked upwards or downwards."""

import numpy as np
import pytest

from grid_kernels import descending_stencil, stencil
from velk_kernels import Kernel


@pytest.fixture(scope="module", params=["ascending", "descending"])
def simplified_stencil(request, tmp_path_factory):
    function = stencil() if request.param == "ascending" else descending_stencil()
    function.simplify()
    function.validate()
    report = function.loop_report()
    return Kernel(function, tmp_path_factory.mktemp("stencil")), report


def test_both_loops_of_the_stencil_become_maps(simplified_stencil):
    _, report = simplified_stencil
    assert report.get("MAP") == 2


@pytest.mark.parametrize("n,m", [(0, 4), (1, 1), (1, 5), (5, 1), (2, 2), (3, 3), (3, 1), (4, 0), (37, 53)])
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


def _squaring_chain(steps):
    """k_s = k_{s-1}*(k_{s-1} + 1) over unsigned 64 bits for s <= steps, then x(0) = k_steps:
    each value reads the one before twice, so written out it doubles at every step."""
    import _velk
    b = _velk.StructuredVELKBuilder("chain")
    u64 = _velk.Scalar(_velk.UInt64)
    b.add_container("x", _velk.Pointer(_velk.Scalar(_velk.Double)), True)
    b.add_container("k0", u64, True)
    for s in range(1, steps + 1):
        b.add_container(f"k{s}", u64)
        b.add_transition(f"k{s}", f"k{s - 1}*(k{s - 1} + 1)")
    b.add_container("t", u64)
    b.add_transition("t", f"k{steps}")
    b.add_assignment("x(0)", "t")
    return b.move()


@pytest.mark.parametrize("how", ["built", "simplify", "openmp"])
def test_a_chain_of_squarings_ends_and_computes_as_written(tmp_path, how):
    function = _squaring_chain(60)
    if how != "built":
        function.simplify()
    if how == "openmp":
        function.schedule("openmp", "server")
    kernel = Kernel(function, tmp_path)
    for k0 in (0, 1, 3, 2**64 - 1):
        k = k0
        for _ in range(60):
            k = k * (k + 1) % 2**64
        x = np.zeros(1)
        kernel(x, k0)
        assert x[0] == float(k)
