"""begin_for runs as range(start, end, step): a step of unknown sign, such as s or -s, gets the
test that holds for either sign, and the loop keeps Python's iteration count and values as
written, after simplify() and normalize(), and when scheduled for OpenMP or Highway."""

import json

import numpy as np
import pytest

import _velk
from _velk import Double, Int64, UInt64
from velk_kernels import Kernel, pointer, scalar, transformed

STEPS = (1, -1, 3, -3)
BOUNDS = ((5, 0), (0, 5), (5, 5), (-3, 8), (8, -3), (0, 7), (7, 0), (1, 2))
SIZE = 16
OFFSET = 4  # every visited i is in [-4, 12)


def walks():
    """For step s and then -s from a to e: y(i + 4) += x(i + 4) (or z), and a count and a sum
    of the visited i, returned in out."""
    b = _velk.StructuredVELKBuilder("walks")
    for name in ("x", "y", "z"):
        b.add_container(name, pointer(Double), True)
    b.add_container("out", pointer(Int64), True)
    for name in ("s", "a", "e"):
        b.add_container(name, scalar(Int64), True)
    for name in ("i", "c", "t", "d", "w"):
        b.add_container(name, scalar(Int64))
    for name in ("c", "t", "d", "w"):
        b.add_transition(name, "0")
    for step, array, count, total in (("s", "y", "c", "t"), ("-s", "z", "d", "w")):
        b.begin_for("i", "a", "e", step)
        b.add_assignment(f"{array}(i + {OFFSET})", f"{array}(i + {OFFSET}) + x(i + {OFFSET})")
        b.end_for()
        b.begin_for("i", "a", "e", step)
        b.add_transition(count, f"{count} + 1")
        b.add_transition(total, f"{total} + i")
        b.end_for()
    for k, name in enumerate(("c", "t", "d", "w")):
        b.add_assignment(f"out({k})", name)
    return b.move()


@pytest.mark.parametrize("how", ["as written", "simplify", "normalize", "openmp", "highway"])
def test_symbolic_steps_run_as_python_range(how, tmp_path):
    kernel = Kernel(transformed(walks(), how), tmp_path)
    x = np.arange(1.0, SIZE + 1.0)
    for s in STEPS:
        for a, e in BOUNDS:
            y = np.zeros(SIZE)
            z = np.zeros(SIZE)
            out = np.zeros(4, dtype=np.int64)
            kernel(x, y, z, out, s, a, e)
            up, down = range(a, e, s), range(a, e, -s)
            expected_y = np.zeros(SIZE)
            expected_z = np.zeros(SIZE)
            for i in up:
                expected_y[i + OFFSET] += x[i + OFFSET]
            for i in down:
                expected_z[i + OFFSET] += x[i + OFFSET]
            case = (s, a, e)
            assert out.tolist() == [len(up), sum(up), len(down), sum(down)], case
            np.testing.assert_array_equal(y, expected_y, err_msg=str(case))
            np.testing.assert_array_equal(z, expected_z, err_msg=str(case))
