"""Expression texts are C: "/" of two integers truncates toward zero and "%" is its remainder.
Kernels that halve integers keep C's results as written, after simplify() and after
normalize(), for negative and odd values too."""

import numpy as np
import pytest

import _velk
from _velk import Double, Int64
from velk_kernels import Kernel, pointer, scalar, transformed


def c_div(a, b):
    """C's quotient: truncated toward zero."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def halving():
    """p = n / 2; w = 2*p; r = n % 3; return w + r, all through transitions."""
    b = _velk.StructuredVELKBuilder("halving", scalar(Int64))
    b.add_container("n", scalar(Int64), True)
    for name in ("p", "w", "r", "t"):
        b.add_container(name, scalar(Int64))
    b.add_transition("p", "n / 2")
    b.add_transition("w", "2*p")
    b.add_transition("r", "n % 3")
    b.add_transition("t", "w + r")
    b.add_return("t")
    return b.move()


def even_steps():
    """for i < n: p = i / 2; y(2*p) = y(2*p) + 1.0; then for i < n / 2: z(i) = z(i) + 1.0 and
    z(n / 2) = 7.0. Every even element of y below n gets 2 (1 for the last one when n is odd)."""
    b = _velk.StructuredVELKBuilder("even_steps")
    b.add_container("y", pointer(Double), True)
    b.add_container("z", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    for name in ("i", "p"):
        b.add_container(name, scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_transition("p", "i / 2")
    b.add_assignment("y(2*p)", "y(2*p) + 1.0")
    b.end_for()
    b.begin_for("i", "0", "n / 2", "1")
    b.add_assignment("z(i)", "z(i) + 1.0")
    b.end_for()
    b.add_assignment("z(n / 2)", "7.0")
    return b.move()


@pytest.fixture(scope="module", params=["as written", "simplify", "normalize"])
def halving_kernel(request, tmp_path_factory):
    return Kernel(transformed(halving(), request.param), tmp_path_factory.mktemp("halving"))


@pytest.fixture(scope="module", params=["as written", "simplify"])
def even_steps_kernel(request, tmp_path_factory):
    return Kernel(transformed(even_steps(), request.param), tmp_path_factory.mktemp("even"))


def test_halving_agrees_with_c(halving_kernel):
    for n in range(-7, 8):
        assert halving_kernel(n) == 2 * c_div(n, 2) + (n - 3 * c_div(n, 3)), n


@pytest.mark.parametrize("n", [0, 1, 6, 7])
def test_halved_indices_and_bounds_agree_with_c(even_steps_kernel, n):
    y = np.zeros(8)
    z = np.zeros(8)
    even_steps_kernel(y, z, n)
    expected_y = np.zeros(8)
    for i in range(n):
        expected_y[2 * (i // 2)] += 1.0
    expected_z = np.zeros(8)
    expected_z[:n // 2] = 1.0
    expected_z[n // 2] = 7.0
    np.testing.assert_array_equal(y, expected_y)
    np.testing.assert_array_equal(z, expected_z)


def test_transitions_refuse_fractions_and_take_integer_division():
    b = _velk.StructuredVELKBuilder("fractions")
    b.add_container("n", scalar(Int64), True)
    b.add_container("x", scalar(Double), True)
    b.add_container("p", scalar(Int64))
    with pytest.raises(RuntimeError, match="Unsupported transition expression: n / 2.0"):
        b.add_transition("p", "n / 2.0")
    with pytest.raises(RuntimeError, match="Unsupported transition expression: x / 2"):
        b.add_transition("p", "x / 2")
    # C's division of integers is what both take.
    b.add_transition("p", "n / 2")
    b.add_assignment("p", "n / 2")
    b.add_assignment("p", "n % 2")
    b.move().validate()
