"""Half and BFloat scalars as arguments and return values: they cross the generated function's
signature as their 16-bit patterns, which a ctypes caller passes and receives as
ctypes.c_uint16 (numpy.float16(x).view(numpy.uint16) for Half, the upper half of the float32
pattern for BFloat). The body reads and writes the values themselves."""

import numpy as np
import pytest

import _velk
from _velk import BFloat, Half
from velk_kernels import Kernel, pointer, scalar, transformed


def half_bits(x):
    return int(np.float16(x).view(np.uint16))


def bfloat_bits(x):
    return int(np.float32(x).view(np.uint32)) >> 16


KINDS = {"Half": (Half, half_bits, np.uint16), "BFloat": (BFloat, bfloat_bits, np.uint16)}


def passing(kind):
    """a(0) = h; a(1) = 2.5; return h, or the constant 0.75 where h is 1.0."""
    b = _velk.StructuredVELKBuilder(f"pass_{kind.name}", scalar(kind))
    b.add_container("a", pointer(kind), True)
    b.add_container("h", scalar(kind), True)
    b.add_assignment("a(0)", "h")
    b.add_assignment("a(1)", "2.5")
    b.begin_if("h == 1.0")
    b.add_constant_return("0.75", scalar(kind))
    b.end_if()
    b.add_return("h")
    return b.move()


@pytest.mark.parametrize("road", ["as written", "simplify", "openmp", "highway", "loaded"])
@pytest.mark.parametrize("name", list(KINDS))
def test_16_bit_floating_scalars_cross_as_their_patterns(name, road, tmp_path):
    kind, bits, dtype = KINDS[name]
    kernel = Kernel(transformed(passing(kind), road), tmp_path)
    for value in (-3.5, 0.0, 1.0, 65504.0 if kind == Half else 1.5e38):
        a = np.zeros(2, dtype)
        returned = kernel(a, bits(value))
        assert a.tolist() == [bits(value), bits(2.5)], value
        assert returned == bits(0.75 if value == 1.0 else value), value
