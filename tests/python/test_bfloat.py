"""BFloat kernels load and run: the conversions into BFloat live in the compiler's runtime, not
in the system's libgcc, and a library that lacked them linked but could not be loaded. Each
kind runs against a float32 reference rounded to BFloat (to nearest, ties to even), computed
here with integer operations on the bits; NumPy has no BFloat type, so BFloat arrays are their
16-bit patterns."""

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, pointer, scalar, transformed

BFloat, Float, Double, Int64 = _velk.BFloat, _velk.Float, _velk.Double, _velk.Int64


def bfloat_of_float32(values):
    """The BFloat patterns nearest the float32 values (ties to even; NaN not handled)."""
    bits = np.asarray(values, np.float32).view(np.uint32).astype(np.uint64)
    return ((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16).astype(np.uint16)


def bfloat_of_double(values):
    """The BFloat patterns nearest the doubles, rounded once (normal results only): sign,
    exponent and 7 fraction bits of the double rounded at bit 45, the exponent rebiased."""
    bits = np.asarray(values, np.float64).view(np.uint64)
    kept = (bits + np.uint64((1 << 44) - 1) + ((bits >> np.uint64(45)) & np.uint64(1))) \
        >> np.uint64(45)
    sign = kept >> np.uint64(18)
    exponent = ((kept >> np.uint64(7)) & np.uint64(0x7FF)).astype(np.int64) - 1023 + 127
    assert (exponent > 0).all() and (exponent < 255).all()
    return ((sign << np.uint64(15)) | (exponent.astype(np.uint64) << np.uint64(7))
            | (kept & np.uint64(0x7F))).astype(np.uint16)


def float32_of_bfloat(patterns):
    return (patterns.astype(np.uint32) << 16).view(np.float32)


ROWS, COLUMNS = 3, 86
COUNT = ROWS * COLUMNS
SHAPE = ["n", "m"]
FLAT = ["k"]


# The outputs, in the order of the function's arguments, and how many elements each holds.
OUTPUTS = ("add", "abs", "exp", "softmax", "from_float", "from_double", "doubled", "sum", "max")


def every_kind():
    b = _velk.StructuredVELKBuilder("bfloat_kinds")
    for name in ("n", "m", "k"):
        b.add_container(name, scalar(Int64), True)
    for name in ("a", "b", *(f"y_{output}" for output in OUTPUTS)):
        b.add_container(name, pointer(BFloat), True)
    b.add_container("f", pointer(Float), True)
    b.add_container("d", pointer(Double), True)
    b.add_elementwise_op("add", "a", "b", "y_add", SHAPE)
    b.add_elementwise_unary_op("abs", "a", "y_abs", SHAPE)
    b.add_elementwise_unary_op("exp", "a", "y_exp", SHAPE)
    b.add_reduce_op("sum", "a", "y_sum", SHAPE, [1], False)
    b.add_reduce_op("max", "a", "y_max", SHAPE, [1], False)
    b.add_reduce_op("softmax", "a", "y_softmax", SHAPE, [1], False)
    b.add_cast_op("f", "y_from_float", FLAT, BFloat)
    b.add_cast_op("d", "y_from_double", FLAT, BFloat)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", "n*m", "1")
    b.add_assignment("y_doubled(i)", "a(i) * 2")
    b.end_for()
    return b.move()


def float_inputs(rng):
    """float32 values with every rounding case: random ones, ties that go down and up, the
    patterns next to them, and values that round to infinity."""
    high = rng.integers(0x3C00, 0x4400, 64, dtype=np.uint32) << 16
    cases = np.concatenate([high | 0x8000, (high | 0x10000) | 0x8000, high | 0x7FFF,
                            high | 0x8001, [0x7F7FFFFF, 0xFF7FFFFF, 0x7F7F7FFF, 0]])
    values = np.concatenate([cases.astype(np.uint32).view(np.float32),
                             rng.uniform(-1e4, 1e4, 64).astype(np.float32)])
    return values


def double_inputs(rng):
    """Doubles, among them ties between two BFloat values that float32 would round to a tie
    first (1 + 2^-8 + 2^-30 rounds up, not to 1)."""
    one = 1 + 2.0**-8
    return np.concatenate([[one + 2.0**-30, -(one + 2.0**-30), one, 3 * one, 1e30, -2.5e-30],
                           rng.uniform(-1e6, 1e6, 100)])


def assert_within(got, want, steps, what):
    """got and want as BFloat patterns of finite values of one sign each: at most `steps`
    representable values apart."""
    signed = lambda p: np.where(p & 0x8000, -(p.astype(np.int64) & 0x7FFF), p.astype(np.int64))
    apart = np.abs(signed(got) - signed(want))
    assert apart.max() <= steps, (what, np.flatnonzero(apart > steps)[:5])


@pytest.mark.parametrize("target, how", [("sequential", "as built"), ("sequential", "openmp"),
                                         ("sequential", "highway"), ("cuda", "as built")])
def test_bfloat_kinds_load_and_run(tmp_path, target, how):
    function = every_kind()
    if how != "as built":
        function.expand()
        transformed(function, how)
    kernel = Kernel(function, tmp_path, target)

    rng = np.random.default_rng(3)
    a = bfloat_of_float32(rng.uniform(-4, 4, COUNT))
    b = bfloat_of_float32(rng.uniform(-4, 4, COUNT))
    f = float_inputs(rng)
    d = double_inputs(rng)
    length = max(len(f), len(d))
    f = np.resize(f, length)
    d = np.resize(d, length)
    sizes = {"from_float": length, "from_double": length, "sum": ROWS, "max": ROWS}
    out = {name: np.zeros(sizes.get(name, COUNT), np.uint16) for name in OUTPUTS}
    kernel(ROWS, COLUMNS, length, a, b, *out.values(), f, d)

    x, y = float32_of_bfloat(a), float32_of_bfloat(b)
    rows = x.reshape(ROWS, COLUMNS)
    # Exact: one float32 operation rounded to BFloat, or a sum in Double rounded once.
    exact = {
        "add": bfloat_of_float32(x + y),
        "abs": bfloat_of_float32(np.abs(x)),
        "doubled": bfloat_of_float32(x * 2),
        "max": bfloat_of_float32(rows.max(axis=1)),
        "sum": bfloat_of_double(rows.astype(np.float64).sum(axis=1)),
        "from_float": bfloat_of_float32(f),
        "from_double": bfloat_of_double(d),
    }
    for name, want in exact.items():
        np.testing.assert_array_equal(out[name], want, err_msg=name)
    # The C library's expf may differ from NumPy's in the last float32 bit.
    assert_within(out["exp"], bfloat_of_float32(np.exp(x)), 1, "exp")
    # Softmax keeps each step in BFloat: the difference from the maximum, its exponential,
    # their sum (added in Double) and the quotient are each rounded.
    rounded = lambda v: float32_of_bfloat(bfloat_of_float32(v))
    exps = rounded(np.exp(rounded(rows - rows.max(axis=1, keepdims=True))))
    sums = float32_of_bfloat(bfloat_of_double(exps.astype(np.float64).sum(axis=1)))
    assert_within(out["softmax"], bfloat_of_float32(exps / sums[:, None]).ravel(), 1, "softmax")


# Half and BFloat convert into each other through float32, which holds both exactly, so the
# one rounding is float32's to the target type.
@pytest.mark.parametrize("how", ["as built", "openmp"])
def test_half_and_bfloat_cast_into_each_other(tmp_path, how):
    b = _velk.StructuredVELKBuilder("half_and_bfloat")
    b.add_container("k", scalar(Int64), True)
    for name, kind in (("h", _velk.Half), ("g", BFloat), ("hg", BFloat), ("gh", _velk.Half)):
        b.add_container(name, pointer(kind), True)
    b.add_cast_op("h", "hg", FLAT, BFloat)
    b.add_cast_op("g", "gh", FLAT, _velk.Half)
    function = b.move()
    if how != "as built":
        function.expand()
        transformed(function, how)
    kernel = Kernel(function, tmp_path)
    rng = np.random.default_rng(5)
    with np.errstate(over="ignore"):
        h = rng.uniform(-7e4, 7e4, COUNT).astype(np.float16)
    g = bfloat_of_float32(rng.uniform(-7e4, 7e4, COUNT))
    hg, gh = np.zeros(COUNT, np.uint16), np.zeros(COUNT, np.float16)
    kernel(COUNT, h, g, hg, gh)
    finite = np.isfinite(h)
    np.testing.assert_array_equal(hg[finite], bfloat_of_float32(h[finite].astype(np.float32)))
    with np.errstate(over="ignore"):
        np.testing.assert_array_equal(gh, float32_of_bfloat(g).astype(np.float16))


# Sources whose conversion to BFloat the compiler takes through float32, each with values exact
# in float64 that float32 rounds to a tie between two BFloat values (2^24 + 2^16 + 1 became 2^24
# where one rounding gives 2^24 + 2^17, as the Double path does); long double did not compile.
WIDE_SOURCES = [
    (_velk.Int32, np.int32, [16842753, -16842753, 2**31 - 1, -2**31, 7, -3]),
    (_velk.UInt32, np.uint32, [16842753, 2**32 - 1, 2**24 + 2**16, 1, 255, 2**24 + 3 * 2**16]),
    (Int64, np.int64, [2**62 + 2**54 + 2**10, -(2**62 + 2**54 + 2**10), 2**62 + 2**54,
                       16842753, 2**63 - 2**10, -2**63]),
    (_velk.UInt64, np.uint64, [2**63 + 2**55 + 2**11, 2**63 + 2**55, 16842753, 2**64 - 2**11,
                               3, 2**40 + 1]),
    (_velk.X86_FP80, np.longdouble, [1 + 2**-8 + 2**-30, -(1 + 2**-8 + 2**-30), 1 + 2**-8,
                                     3 * (1 + 2**-8), 1e30, -2.5e-30]),
]


@pytest.mark.parametrize("how", ["cast", "assignment", "openmp"])
def test_wide_sources_convert_to_bfloat_rounding_once(tmp_path, how):
    b = _velk.StructuredVELKBuilder("to_bfloat")
    b.add_container("k", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    for kind, _, _ in WIDE_SOURCES:
        b.add_container(f"x_{kind.name}", pointer(kind), True)
        b.add_container(f"y_{kind.name}", pointer(BFloat), True)
    for kind, _, _ in WIDE_SOURCES:
        if how == "assignment":
            b.begin_for("i", "0", "k", "1")
            b.add_assignment(f"y_{kind.name}(i)", f"x_{kind.name}(i)")
            b.end_for()
        else:
            b.add_cast_op(f"x_{kind.name}", f"y_{kind.name}", FLAT, BFloat)
    function = b.move()
    if how == "openmp":
        function.expand()
        transformed(function, how)
    kernel = Kernel(function, tmp_path)
    arguments, outputs = [], []
    for _, dtype, values in WIDE_SOURCES:
        arguments += [np.array(values, dtype), np.zeros(len(values), np.uint16)]
        outputs.append(arguments[-1])
    kernel(len(WIDE_SOURCES[0][2]), *arguments)
    for (kind, _, values), out in zip(WIDE_SOURCES, outputs):
        # Every value is exact in float64, the reference rounds it once from there.
        assert all(float(v) == v for v in values)
        np.testing.assert_array_equal(out, bfloat_of_double(np.array(values, np.float64)),
                                      err_msg=kind.name)
