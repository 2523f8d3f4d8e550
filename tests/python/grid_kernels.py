"""The five-point stencil over a flattened grid of symbolic size, its rows walked upwards or
downwards, and NumPy's version of it: shared by the tests of the passes and back ends that
must turn its rows into parallel work."""

import numpy as np

import _velk
from velk_kernels import pointer, scalar

Int64, Double = _velk.Int64, _velk.Double


def stencil(name="stencil", downwards=False):
    # B = five-point average of A over the interior of an n x m grid, its rows walked upwards
    # (from 1) or downwards (from n - 2)
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("A", pointer(Double), True)
    b.add_container("B", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("m", scalar(Int64), True)
    for index in ("i", "j"):
        b.add_container(index, scalar(Int64))
    b.add_container("s", scalar(Double))
    if downwards:
        b.begin_for("i", "n - 2", "0", "-1")
        first = ["A(i*m + j)", "s + A((i - 1)*m + j)"]
    else:
        b.begin_for("i", "1", "n - 1", "1")
        first = ["A(i*m + j) + A((i - 1)*m + j)"]
    b.begin_for("j", "1", "m - 1", "1")
    for value in first + ["s + A((i + 1)*m + j)", "s + A(i*m + j - 1)", "s + A(i*m + j + 1)"]:
        b.add_assignment("s", value)
    b.add_assignment("B(i*m + j)", "s / 5")
    b.end_for()
    b.end_for()
    return b.move()


def descending_stencil(name="stencil"):
    return stencil(name, downwards=True)


def numpy_stencil(a):
    b = np.zeros_like(a)
    b[1:-1, 1:-1] = (a[1:-1, 1:-1] + a[:-2, 1:-1] + a[2:, 1:-1] + a[1:-1, :-2] + a[1:-1, 2:]) / 5
    return b
