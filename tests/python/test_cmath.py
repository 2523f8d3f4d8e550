"""C math nodes: every function the node can call, compiled for Double through add_cmath and for
Float through a loaded document, run and compared with the math module or NumPy; nextafter and
nexttoward also for Half and BFloat, bit for bit."""

import json
import math
from fractions import Fraction

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, pointer, scalar

Int64, Float, Double = _velk.Int64, _velk.Float, _velk.Double

DEFAULT = [-2.5, -0.7, 0.3, 0.5, 1.7, 2.5]  # halves tell the rounding functions apart
UNIT = [-0.9, -0.5, 0.0, 0.3, 0.5, 0.9]
ACOSH = [1.0, 1.5, 2.0, 3.7, 10.0, 100.0]
POSITIVE = [0.1, 0.5, 1.5, 2.0, 10.0, 1000.0]
LOG1P = [-0.5, 0.0, 0.3, 1.0, 10.0, 100.0]
GAMMA = [0.3, 0.5, 1.7, 2.5, 3.2, 5.5]
SECOND = [1.5, -0.4, 2.0, -1.1, 0.7, 3.0]
EXPONENTS = [-3.0, 0.0, 1.0, 2.0, 5.0, -1.0]
THIRD = [0.25, -1.0, 2.0, 0.5, -3.0, 1.5]
N = len(DEFAULT)


def half_away(v):
    return math.copysign(math.floor(abs(v) + 0.5), v)


def half_even(v):
    return float(np.rint(v))


def exponent(v):
    return math.frexp(v)[1] - 1


def next_toward(x, y, dtype):
    return np.nextafter(dtype(x), dtype(y))


def fused(x, y, z):
    return float(Fraction(x) * Fraction(y) + Fraction(z))


# name: (inputs, reference on Python floats; dtype-aware references take dtype last)
CASES = {
    "sin": ([DEFAULT], math.sin), "cos": ([DEFAULT], math.cos), "tan": ([DEFAULT], math.tan),
    "asin": ([UNIT], math.asin), "acos": ([UNIT], math.acos), "atan": ([DEFAULT], math.atan),
    "atan2": ([DEFAULT, SECOND], math.atan2),
    "sinh": ([DEFAULT], math.sinh), "cosh": ([DEFAULT], math.cosh),
    "tanh": ([DEFAULT], math.tanh), "asinh": ([DEFAULT], math.asinh),
    "acosh": ([ACOSH], math.acosh), "atanh": ([UNIT], math.atanh),
    "exp": ([DEFAULT], math.exp), "exp2": ([DEFAULT], lambda x: 2.0 ** x),
    "exp10": ([DEFAULT], lambda x: 10.0 ** x), "expm1": ([DEFAULT], math.expm1),
    "log": ([POSITIVE], math.log), "log10": ([POSITIVE], math.log10),
    "log2": ([POSITIVE], math.log2), "log1p": ([LOG1P], math.log1p),
    "pow": ([POSITIVE, SECOND], math.pow), "sqrt": ([POSITIVE], math.sqrt),
    "cbrt": ([DEFAULT], math.cbrt), "hypot": ([DEFAULT, SECOND], math.hypot),
    "erf": ([DEFAULT], math.erf), "erfc": ([DEFAULT], math.erfc),
    "tgamma": ([GAMMA], math.gamma), "lgamma": ([GAMMA], math.lgamma),
    "fabs": ([DEFAULT], math.fabs), "ceil": ([DEFAULT], math.ceil),
    "floor": ([DEFAULT], math.floor), "trunc": ([DEFAULT], math.trunc),
    "round": ([DEFAULT], half_away), "lround": ([DEFAULT], half_away),
    "llround": ([DEFAULT], half_away), "roundeven": ([DEFAULT], half_even),
    "nearbyint": ([DEFAULT], half_even), "rint": ([DEFAULT], half_even),
    "lrint": ([DEFAULT], half_even), "llrint": ([DEFAULT], half_even),
    "fmod": ([DEFAULT, SECOND], math.fmod), "remainder": ([DEFAULT, SECOND], math.remainder),
    "ldexp": ([DEFAULT, EXPONENTS], lambda x, e: math.ldexp(x, int(e))),
    "scalbn": ([DEFAULT, EXPONENTS], lambda x, e: math.ldexp(x, int(e))),
    "scalbln": ([DEFAULT, EXPONENTS], lambda x, e: math.ldexp(x, int(e))),
    "ilogb": ([DEFAULT], exponent), "logb": ([DEFAULT], exponent),
    "nextafter": ([DEFAULT, SECOND], next_toward), "nexttoward": ([DEFAULT, SECOND], next_toward),
    "copysign": ([DEFAULT, SECOND], math.copysign), "fmax": ([DEFAULT, SECOND], max),
    "fmin": ([DEFAULT, SECOND], min), "fdim": ([DEFAULT, SECOND], lambda x, y: max(x - y, 0.0)),
    "fma": ([DEFAULT, SECOND, THIRD], fused),
}
INTEGER_RESULTS = ("lround", "llround", "lrint", "llrint")
DTYPE_AWARE = ("nextafter", "nexttoward")


def test_every_function_but_the_pointer_ones_has_a_case():
    names = set(_velk.CMathFunction.__members__)
    assert len(names) == 57 and names - set(CASES) == {"frexp", "modf"}
    assert _velk.CMathFunction.sqrt.value == 22 and _velk.sqrt != 22
    assert _velk.fma == _velk.CMathFunction(56) and _velk.fp_fma == 7


def all_functions():
    """out[j*N + i] = f_j(x[j*N + i], y[...], z[...]) for every case j (iout for the integer
    results), through add_cmath, which makes Double nodes."""
    b = _velk.StructuredVELKBuilder("cmath_all")
    for arg in "xyz":
        b.add_container(arg, pointer(Double), True)
    b.add_container("out", pointer(Double), True)
    b.add_container("iout", pointer(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", str(N), "1")
    block = b.add_block()
    sources = [b.add_access(block, arg) for arg in "xyz"]
    integers = 0
    for j, (name, (inputs, _)) in enumerate(CASES.items()):
        node = b.add_cmath(block, _velk.CMathFunction.__members__[name])
        for k in range(len(inputs)):
            b.add_memlet(block, sources[k], "void", node, f"_in{k + 1}", f"{j * N} + i")
        if name in INTEGER_RESULTS:
            target, index = "iout", integers * N
            integers += 1
        else:
            target, index = "out", j * N
        b.add_memlet(block, node, "_out", b.add_access(block, target), "void", f"{index} + i")
    b.end_for()
    return b.move()


def narrowed(function, folder, kind):
    """The function loaded back with every Double made `kind`."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())

    def narrow(value):
        if isinstance(value, dict):
            if value.get("primitive_type") == Double.value:
                value["primitive_type"] = kind.value
            for item in value.values():
                narrow(item)
        elif isinstance(value, list):
            for item in value:
                narrow(item)

    narrow(document)
    return _velk.StructuredVELK.parse(json.dumps(document))


@pytest.mark.usefixtures("simplified_variants")
@pytest.mark.parametrize("kind, dtype, rtol", [(Double, np.float64, 1e-12),
                                               (Float, np.float32, 1e-5)])
def test_every_function_matches_the_math_module(kind, dtype, rtol, tmp_path):
    function = all_functions()
    if kind == Float:
        function = narrowed(function, tmp_path / "doc", Float)
    function.validate()
    kernel = Kernel(function, tmp_path / "lib")
    operands = np.zeros((3, len(CASES), N), dtype)
    for j, (inputs, _) in enumerate(CASES.values()):
        for k, values in enumerate(inputs):
            operands[k, j] = values
    out = np.full(len(CASES) * N, np.nan, dtype)
    iout = np.zeros(len(INTEGER_RESULTS) * N, np.int64)
    kernel(*[np.ascontiguousarray(o) for o in operands], out, iout)

    integers = 0
    for j, (name, (inputs, reference)) in enumerate(CASES.items()):
        arguments = [[float(v) for v in operands[k, j]] for k in range(len(inputs))]
        extra = (dtype,) if name in DTYPE_AWARE else ()
        expected = [reference(*values, *extra) for values in zip(*arguments)]
        if name in INTEGER_RESULTS:
            actual = iout[integers * N:(integers + 1) * N]
            integers += 1
            assert list(actual) == [int(e) for e in expected], name
        else:
            actual = out[j * N:(j + 1) * N]
            np.testing.assert_allclose(actual, np.array(expected, np.float64).astype(dtype),
                                       rtol=rtol, atol=0, err_msg=name)


def test_pointer_result_functions_are_refused_at_validation_and_generation(tmp_path):
    b = _velk.StructuredVELKBuilder("frexp_call")
    b.add_container("x", scalar(Double), True)
    b.add_container("e", scalar(Double))
    block = b.add_block()
    node = b.add_cmath(block, _velk.frexp)
    b.add_memlet(block, b.add_access(block, "x"), "void", node, "_in1")
    b.add_memlet(block, b.add_access(block, "e"), "void", node, "_in2")
    b.add_memlet(block, node, "_out", b.add_access(block, "x"), "void")
    message = ("^CMathNode: frexp stores a second result through a pointer argument, which a C "
               "math node cannot pass$")
    function = b.move()
    with pytest.raises(RuntimeError, match=message):
        function.validate()
    with pytest.raises(RuntimeError, match=message):
        function._compile(str(tmp_path), "sequential")
    assert not (tmp_path / "libfrexp_call.so").exists()


# x, y pairs for nextafter: ordinary steps up and down, from and to zero and infinity, the
# largest finite value, subnormals, equal operands and NaN.
STEPS = [(2.5, 3.0), (2.5, -1.0), (0.0, 1.0), (0.0, -1.0), (-0.0, 0.0), (np.inf, 0.0),
         (-np.inf, 0.0), (1.0, 1.0), (-1.0, 0.0), (-1.0, -2.0), (np.nan, 1.0), (1.0, np.nan)]


def bfloat_values():
    """Every BFloat pattern that is not NaN, and its value (exact in float32)."""
    patterns = np.arange(1 << 16, dtype=np.uint32).astype(np.uint16)
    values = (patterns.astype(np.uint32) << 16).view(np.float32)
    keep = ~np.isnan(values)
    return patterns[keep], values[keep]


def bfloat_next(x, y):
    """The BFloat pattern next to the value x toward y, from the sorted list of every BFloat
    value (+0 and -0 ordered as C orders them: equal; a step from either zero leaves it)."""
    patterns, values = bfloat_values()
    if np.isnan(x) or np.isnan(y):
        return None
    if x == y:
        return int(patterns[(values == y) & (np.signbit(values) == np.signbit(y))][0])
    order = np.argsort(values, kind="stable")
    ordered = values[order]
    if y > x:
        index = np.searchsorted(ordered, x, side="right")
    else:
        index = np.searchsorted(ordered, x, side="left") - 1
    return int(patterns[order][index])


@pytest.mark.parametrize("kind", [_velk.Half, _velk.BFloat], ids=lambda k: k.name)
def test_half_and_bfloat_step_to_their_own_neighbours(kind, tmp_path):
    """The call was made on the values promoted to float, whose neighbour rounds back to the
    input: Half nextafter(2.5, 3) gave 2.5. Both functions step in the element's own type, as
    NumPy's nextafter of float16 does; BFloat against the list of its values."""
    b = _velk.StructuredVELKBuilder("steps")
    for arg in ("x", "y", "after", "toward"):
        b.add_container(arg, pointer(Double), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", str(len(STEPS)), "1")
    block = b.add_block()
    sources = [b.add_access(block, arg) for arg in "xy"]
    for name in ("after", "toward"):
        node = b.add_cmath(block, _velk.CMathFunction.__members__["next" + name])
        for k, source in enumerate(sources):
            b.add_memlet(block, source, "void", node, f"_in{k + 1}", "i")
        b.add_memlet(block, node, "_out", b.add_access(block, name), "void", "i")
    b.end_for()
    function = narrowed(b.move(), tmp_path / "doc", kind)
    function.validate()
    kernel = Kernel(function, tmp_path / "lib")
    x, y = (np.array([step[k] for step in STEPS]) for k in range(2))
    if kind == _velk.Half:
        xs, ys = x.astype(np.float16), y.astype(np.float16)
        outputs = [np.zeros(len(STEPS), np.float16) for _ in range(2)]
        kernel(xs, ys, *outputs)
        want = np.nextafter(xs, ys)
        for out in outputs:
            np.testing.assert_array_equal(out.view(np.uint16)[~np.isnan(want)],
                                          want.view(np.uint16)[~np.isnan(want)])
            assert np.isnan(out[np.isnan(want)]).all()
        assert outputs[0][0] == np.float16(2.501953125) and outputs[0][5] == 65504
    else:
        to_bfloat = lambda v: (v.astype(np.float32).view(np.uint32) >> 16).astype(np.uint16)
        xs, ys = to_bfloat(x), to_bfloat(y)
        outputs = [np.zeros(len(STEPS), np.uint16) for _ in range(2)]
        kernel(xs, ys, *outputs)
        for out in outputs:
            for (a, c), got in zip(STEPS, out):
                want = bfloat_next(np.float32(a), np.float32(c))
                if want is None:  # NaN
                    assert (got & 0x7F80) == 0x7F80 and (got & 0x7F) != 0, (a, c, hex(got))
                else:
                    assert got == want, (a, c, hex(got), hex(want))
        assert outputs[0][0] == 0x4021  # 2.515625
