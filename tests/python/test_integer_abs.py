"""abs() of an integer is an integer of the operand's width: exact for Int64 values past 2^53,
usable as an index and with "%", and kept so after simplify() (which propagates it into
indices) and normalize()."""

import numpy as np
import pytest

import _velk
from _velk import Double, Int64
from velk_kernels import Kernel, pointer, scalar, transformed

TWO_53 = 2**53


def absolutes():
    """out = [abs(n), (abs(n) / 2) * 2, abs(n) % -2, abs(n) > 2^53], through transitions and
    a condition."""
    b = _velk.StructuredVELKBuilder("absolutes")
    b.add_container("n", scalar(Int64), True)
    b.add_container("out", pointer(Int64), True)
    for name in ("p", "q", "r"):
        b.add_container(name, scalar(Int64))
    b.add_transition("p", "abs(n)")
    b.add_transition("q", "(abs(n) / 2) * 2")
    b.add_transition("r", "abs(p) % -2")
    b.add_assignment("out(0)", "p")
    b.add_assignment("out(1)", "q")
    b.add_assignment("out(2)", "r")
    b.begin_if(f"abs(n) > {TWO_53}")
    b.add_assignment("out(3)", "1")
    b.end_if()
    return b.move()


def mirror():
    """for i < n: y(abs(i - n)) = x(i); p = abs(i - m); z(p) = x(i)."""
    b = _velk.StructuredVELKBuilder("mirror")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("z", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("m", scalar(Int64), True)
    for name in ("i", "p"):
        b.add_container(name, scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("y(abs(i - n))", "x(i)")
    b.add_transition("p", "abs(i - m)")
    b.add_assignment("z(p)", "x(i)")
    b.end_for()
    return b.move()


@pytest.fixture(scope="module", params=["as written", "simplify", "normalize"])
def how(request):
    return request.param


def test_abs_of_int64_agrees_with_c(how, tmp_path):
    kernel = Kernel(transformed(absolutes(), how), tmp_path)
    for n in (TWO_53 + 1, -(TWO_53 + 1), TWO_53, -TWO_53, 2**62 + 3, -(2**62 + 3), 2**62 - 1,
              -(2**62) - 1, 5, -5, 0):
        out = np.zeros(4, dtype=np.int64)
        kernel(n, out)
        a = abs(n)
        # C's remainder has the sign of the dividend: abs(n) % -2 is abs(n) % 2.
        assert out.tolist() == [a, a // 2 * 2, a % 2, int(a > TWO_53)], n


def test_abs_indexes_an_array(how, tmp_path):
    kernel = Kernel(transformed(mirror(), how), tmp_path)
    x = np.arange(1.0, 6.0)
    y = np.zeros(6)
    z = np.zeros(6)
    kernel(x, y, z, 5, 2)
    expected_y = np.zeros(6)
    expected_z = np.zeros(6)
    for i in range(5):
        expected_y[abs(i - 5)] = x[i]
        expected_z[abs(i - 2)] = x[i]
    np.testing.assert_array_equal(y, expected_y)
    np.testing.assert_array_equal(z, expected_z)
