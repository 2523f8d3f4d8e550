"""Assignments compute what C computes, bit for bit: each accepted case runs over many values
beside the same statement compiled by clang-19 at -O0, as built, simplified, normalized,
scheduled for OpenMP and for Highway, and dumped and parsed; where no single operation
computes C's result, the assignment is refused. Half is C's _Float16 and BFloat its __bf16:
an operation on them rounds to their type, as on every other floating-point type."""

import ctypes
import subprocess

import numpy as np
import pytest

import _velk
from _velk import BFloat, Double, Float, Half, Int32, Int64, UInt8, UInt32, UInt64
from velk_kernels import Kernel, pointer, scalar, transformed

# NumPy has no BFloat: its arrays hold the 16-bit patterns.
bfloat16 = np.uint16

# The inputs: name, kind, C type, NumPy type.
INPUTS = [("xd", Double, "double", np.float64), ("xf", Float, "float", np.float32),
          ("xk", Int64, "long long", np.int64), ("xi", Int32, "int", np.int32),
          ("xb", UInt8, "unsigned char", np.uint8), ("xu", UInt32, "unsigned int", np.uint32),
          ("xq", UInt64, "unsigned long long", np.uint64),
          ("xh", Half, "_Float16", np.float16), ("xg", BFloat, "__bf16", bfloat16)]
# One output array per target kind; case k of a kind writes elements k*n .. k*n + n - 1.
OUTPUTS = [("yd", Double, "double", np.float64), ("yf", Float, "float", np.float32),
           ("yk", Int64, "long long", np.int64), ("yu", UInt32, "unsigned int", np.uint32),
           ("yb", UInt8, "unsigned char", np.uint8), ("yh", Half, "_Float16", np.float16),
           ("yg", BFloat, "__bf16", bfloat16)]

# One table per rule: target, value as the front end writes it, and the C statement's
# right-hand side where it is not the value with x(i) written x[i].

# A floating-point constant beside a floating-point operand takes the operand's type where
# that holds it (as NumPy does for a float32 array and a Python float; 2^130 stays Double), so
# C's side writes it in that type; a Double operand into a Float target computes in Double and
# rounds once when stored. One operation rounds once: constants fold only where C folds them,
# or into exact scalings.
FLOATING = [
    ("yd", "xd(i) + 0.1", None),
    ("yd", "xd(i) - 0.1", None),
    ("yd", "0.1 - xd(i)", None),
    ("yd", "xd(i) + 1e16", None),
    ("yd", "xd(i) / 3.0", None),
    ("yd", "-xd(i) / 3.0", None),
    ("yd", "xd(i) / 4.0", None),
    ("yd", "xd(i) / 3", None),
    ("yd", "xd(i) * (0.1 + 0.2)", None),
    ("yd", "xf(i) * 0.1", "xf[i] * 0.1f"),
    # Scalings up by powers of two are exact until they overflow, and overflow alike.
    ("yd", "xd(i) * 2.0 * 4.0", None),
    ("yd", "xd(i) / 0.5 / 0.25", None),
    ("yd", "2 * xd(i) * 4", None),
    ("yf", "xd(i) * 0.1", None),
    ("yf", "xd(i) + 0.1", None),
    ("yf", "0.1 - xd(i)", None),
    ("yf", "xd(i) / 3.0", None),
    ("yf", "xf(i) * 0.1", "xf[i] * 0.1f"),
    ("yf", "xf(i) + 0.1", "xf[i] + 0.1f"),
    ("yf", "xf(i) / 3.0", "xf[i] / 3.0f"),
    ("yf", "xf(i) / 4.0", "xf[i] / 4.0f"),
    ("yf", "xf(i) * 2.0 * 4.0", "xf[i] * 2.0f * 4.0f"),
    # 2^-140 is a subnormal Float; its reciprocal is beyond the largest one.
    ("yf", f"xf(i) / {2.0**-140!r}", "xf[i] / 0x1p-140f"),
    ("yf", f"-xf(i) / {2.0**-140!r}", "-xf[i] / 0x1p-140f"),
    ("yf", f"xf(i) / {2.0**130!r}", "xf[i] / 0x1p130"),
    ("yf", f"xd(i) / {2.0**-140!r}", "xd[i] / 0x1p-140"),
    # Written operations are kept: inf - inf and inf * 0 are NaN, -0.0 + 0.0 is 0.0.
    ("yd", "xd(i) - xd(i)", None),
    ("yd", "xd(i) * 0", None),
    ("yd", "xd(i) + 0.0", None),
    ("yd", "0.0 - xd(i)", None),
    ("yd", "-xd(i) + 1.5", None),
    ("yd", "xd(i) - -2.5", None),
    ("yd", "1 / xd(i)", None),
    ("yf", "1 / xf(i)", None),
]

# Constants between literals fold as C folds them: each literal converted to the
# operation's type first (2^53 + 1 is 2^53 in Double), the quotient rounded once.
FOLDED = [
    ("yd", "9007199254740993.0 / 9007199254740993", None),
    ("yd", "1.0 / 9007199254740993", None),
    ("yd", "xd(i) * (1.0 / 9007199254740993)", None),
    ("yd", "xd(i) * (1.0 / 3.0)", None),
    ("yd", "xd(i) * (1/3.0)", None),
    ("yd", "xd(i) / (1/3.0)", None),
    ("yf", "xf(i) * (1.0 / 3.0)", "xf[i] * (float)(1.0 / 3.0)"),
    ("yd", "xd(i) + 1/2", None),
    ("yk", "-9223372036854775807 - 1", None),
]

# Each integer literal has the type C gives it (int, long long, unsigned long long beyond
# 2^63 - 1) and the operation C's usual conversions: unsigned values wrap, negation too.
LITERAL_TYPES = [
    ("yd", "xd(i) - 18446744073709551615", None),
    ("yd", "xd(i) - 9223372036854775809", None),
    ("yd", "-9223372036854775809", None),
    ("yk", "-9223372036854775809", None),
    ("yd", "xk(i) - 18446744073709551615", None),
    ("yk", "xu(i) + 4294967296 - 2", None),
    ("yd", "xu(i) + 4294967296 - 2", None),
    ("yk", "xi(i) - 2147483648", None),
    ("yk", "xu(i) * 2147483648", None),
    ("yu", "xu(i) * 65537", None),
    ("yu", "xu(i) - 1", None),
    ("yd", "xu(i) - 1", None),
    ("yd", "xq(i) - 1", None),
    ("yk", "xq(i) - 1", None),
    ("yb", "xb(i) - 1", None),
    ("yk", "xb(i) - 128", None),
    ("yu", "0 - xu(i)", None),
    ("yu", "-xu(i)", None),
    ("yd", "-xq(i)", None),
    ("yk", "-xb(i)", None),
    ("yk", "-xk(i) / -7", None),
    ("yk", "-xb(i) / -7", None),
    ("yu", "xu(i) / 7", None),
    ("yu", "xu(i) % 7", None),
    ("yk", "xq(i) / 3", None),
    ("yk", "xk(i) % -3", None),
    ("yd", "xi(i) / 2", None),
    ("yd", "xu(i) - 4294967295", None),
]

# Half and BFloat: an operation on them is rounded to their type whatever the target, and
# either converts to the other through Float, which holds both.
HALF_AND_BFLOAT = [
    ("yd", "xh(i) * 0.1", "xh[i] * (_Float16)0.1"),
    ("yf", "xh(i) + 1", None),
    ("yd", "xh(i) / 3", None),
    ("yd", "xg(i) * 0.1", "xg[i] * (__bf16)0.1"),
    ("yf", "xg(i) + 1", None),
    ("yd", "xh(i) + xg(i)", "(float)xh[i] + (float)xg[i]"),
    ("yf", "xd(i) * xh(i)", None),
    ("yg", "xh(i)", "(float)xh[i]"),
    ("yh", "xg(i)", "(float)xg[i]"),
    ("yg", "xh(i) * 3.0", "(float)(_Float16)(xh[i] * (_Float16)3.0)"),
    ("yh", "-xh(i)", None),
    ("yh", "xd(i)", None),
    ("yg", "xd(i)", None),
    ("yh", "xf(i) * 0.1", "xf[i] * 0.1f"),
    ("yg", "xg(i) - 0.5", "xg[i] - (__bf16)0.5"),
]

ACCEPTED = [(target, value, c if c is not None else value.replace("(i)", "[i]"))
            for target, value, c in FLOATING + FOLDED + LITERAL_TYPES + HALF_AND_BFLOAT]

# Values with no single operation that computes C's result.
REFUSED = [
    # An integer operation with a floating-point constant: C computes it in floating point.
    ("xk(i) + 0.5", Int64), ("xk(i) - 0.5", Int64), ("0.5 - xk(i)", Int64),
    ("xk(i) + 1.5", Int64), ("xi(i) + 0.5", Int32), ("xi(i) - 0.5", Int32),
    ("0.5 - xi(i)", Int32), ("xi(i) + 1.5", Int32), ("xk(i) * 0.5", Int64),
    # Whole, but 2^53 + 1 plus 1.0 (or 0.0) is 2^53 in C.
    ("xk(i) + 1.0", Int64), ("xk(i) + 0.5 + 0.5", Int64), ("xk(i) + 0.0", Int64),
    ("xk(i) - 0.0", Int64), ("0.0 + xk(i)", Int64), ("xk(i) + 0.0", Float),
    # Two roundings in C, one folded operation here.
    ("xd(i) / 3.0 / 3.0", Double), ("xd(i) * 0.1 * 3.0", Double),
    ("xd(i) + 0.1 + 0.2", Double), ("xd(i) * 3.0 * 5.0", Double),
    ("xd(i) * 1e300 * 1e-300", Double), ("xd(i) + 1e16 - 1e16", Double),
    ("xd(i) * 2 / 3", Double), ("xd(i) * 3 / 4", Double), ("xd(i) * 2.0 * 0.5", Double),
    ("xd(i) / 2.0 / 2.0", Double), ("xd(i) * 0.5 * 4.0", Double),
    # The same into an integer target: C computes in floating point, then converts.
    ("xd(i) + 1e16 - 1e16", Int64), ("xd(i) * 0.1 * 3.0", Int32),
    (f"xf(i) * {2.0**100!r} * {2.0**100!r}", Float),
    ("xf(i) / 3.0 / 3.0", Float), ("xf(i) + 0.1 + 0.2", Float), ("xf(i) - 0.5 + 0.5", Float),
    # The negation of an unsigned value wraps before the division.
    ("-xq(i) / -7", UInt64), ("-xu(i) / -7", UInt32),
    # Two integer operations in different types: the first wraps in 32 bits.
    ("xu(i) + 1 + 4294967296", Int64),
    ("xk(i) / 0", Int64), ("xk(i) % (2 - 2)", Int64),
]

N = 4096


def floating_values(dtype, seed):
    """Edges (zeros, infinities, subnormals, the largest values) and random values over the
    whole range of magnitudes, without NaN."""
    rng = np.random.default_rng(seed)
    info = np.finfo(dtype)
    with np.errstate(over="ignore"):
        edges = np.array([0.0, -0.0, 1.0, -1.0, 7.0, 0.5, 1e-38, -1e-38, info.max, -info.max,
                          info.smallest_subnormal, 3 * info.smallest_subnormal, info.tiny,
                          2.0**53 + 2, np.inf, -np.inf], dtype=dtype)
    mantissas = rng.uniform(-2, 2, N - edges.size)
    exponents = rng.integers(info.minexp - 20, info.maxexp, N - edges.size)
    random = np.ldexp(mantissas, exponents).astype(dtype)
    with np.errstate(over="ignore"):
        return np.concatenate([edges, np.where(np.isfinite(random), random, 1.0).astype(dtype)])


def bfloat_values(seed):
    """BFloat patterns: zeros, infinities, 1 and random patterns over every exponent, no NaN."""
    patterns = np.random.default_rng(seed).integers(0, 1 << 16, N, dtype=np.uint16)
    nan = ((patterns & 0x7F80) == 0x7F80) & ((patterns & 0x7F) != 0)
    patterns[nan] ^= 0x0100
    patterns[:5] = [0x0000, 0x8000, 0x7F80, 0xFF80, 0x3F80]
    return patterns


def integer_values(dtype, seed):
    """Edges of the type and random values over its whole range; not the smallest signed
    value, whose negation C leaves undefined."""
    info = np.iinfo(dtype)
    low = info.min + 1 if info.min < 0 else 0
    edges = np.array([0, 1, 7, low, info.max, info.max - 1, info.max // 2 + 1] +
                     ([-1, -7, 2**53 + 1, -2**53 - 1] if info.bits == 64 and low < 0 else []) +
                     ([2**53 + 1, 2**63] if info.bits == 64 and low == 0 else []), dtype=dtype)
    random = np.random.default_rng(seed).integers(low, info.max, N - edges.size, dtype=dtype,
                                                  endpoint=True)
    return np.concatenate([edges, random])


def inputs():
    values = {}
    for seed, (name, _, _, dtype) in enumerate(INPUTS):
        if name == "xg":
            values[name] = bfloat_values(seed)
        elif np.issubdtype(dtype, np.floating):
            values[name] = floating_values(dtype, seed)
        else:
            values[name] = integer_values(dtype, seed)
    return values


def cases_of(target):
    return [(value, c) for t, value, c in ACCEPTED if t == target]


def assignments():
    b = _velk.StructuredVELKBuilder("assignments")
    for name, kind, _, _ in INPUTS + OUTPUTS:
        b.add_container(name, pointer(kind), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    for target, _, _, _ in OUTPUTS:
        for k, (value, _) in enumerate(cases_of(target)):
            b.add_assignment(f"{target}({k}*n + i)", value)
    b.end_for()
    return b.move()


def c_reference(folder):
    """The same statements as C, compiled by clang-19 at -O0 (BFloat conversions live in the
    compiler's runtime)."""
    parameters = [f"{c} *{name}" for name, _, c, _ in INPUTS + OUTPUTS]
    lines = [f"void assignments({', '.join(parameters)}, long long n) {{",
             "    for (long long i = 0; i < n; ++i) {"]
    for target, _, _, _ in OUTPUTS:
        for k, (_, c) in enumerate(cases_of(target)):
            lines.append(f"        {target}[{k}*n + i] = {c};")
    lines += ["    }", "}"]
    source = folder / "reference.c"
    source.write_text("\n".join(lines) + "\n")
    library = folder / "reference.so"
    subprocess.run(["clang-19", "-O0", "-shared", "-fPIC", "--rtlib=compiler-rt", "-w", "-o",
                    str(library), str(source)], check=True)
    return ctypes.CDLL(str(library)).assignments


def run(entry, values):
    outputs = {name: np.full(len(cases_of(name)) * N, 99, dtype)
               for name, _, _, dtype in OUTPUTS}
    arrays = [values[name] for name, *_ in INPUTS] + [outputs[name] for name, *_ in OUTPUTS]
    entry(*[array.ctypes.data_as(ctypes.c_void_p) for array in arrays], ctypes.c_longlong(N))
    return outputs


@pytest.mark.parametrize("road", ["as built", "simplify", "normalize", "openmp", "highway",
                                  "loaded"])
def test_assignments_compute_what_c_computes(road, tmp_path):
    function = assignments()
    if road == "loaded":
        function.dump(str(tmp_path))
        function = _velk.StructuredVELK.parse((tmp_path / "assignments.json").read_text())
    elif road != "as built":
        function = transformed(function, road)
    kernel = Kernel(function, tmp_path)
    values = inputs()
    kernel.entry.argtypes = None
    got = run(kernel.entry, values)
    want = run(c_reference(tmp_path), values)
    wrong = []
    for name, _, _, dtype in OUTPUTS:
        bits = np.dtype(f"u{np.dtype(dtype).itemsize}")
        for k, (value, _) in enumerate(cases_of(name)):
            g, w = got[name][k * N:(k + 1) * N], want[name][k * N:(k + 1) * N]
            differ = np.flatnonzero(g.view(bits) != w.view(bits))
            if differ.size:
                wrong.append((name, value, differ[:3], g[differ[:3]], w[differ[:3]]))
    assert wrong == []


@pytest.mark.parametrize("value,kind", REFUSED)
def test_assignments_no_single_operation_computes_are_refused(value, kind):
    b = _velk.StructuredVELKBuilder("refused")
    for name, input_kind, _, _ in INPUTS:
        b.add_container(name, pointer(input_kind), True)
    b.add_container("y", pointer(kind), True)
    b.add_container("i", scalar(Int64))
    with pytest.raises(RuntimeError, match=r"^Unsupported assignment expression: "):
        b.add_assignment("y(i)", value)
