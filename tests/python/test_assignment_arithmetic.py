"""Assignments with constants compute what C computes, bit for bit: each accepted case runs over
many values beside the same statement compiled by clang-19 at -O0, as built, simplified,
scheduled for OpenMP, and dumped and parsed; where no single operation computes C's result,
the assignment is refused."""

import ctypes
import subprocess

import numpy as np
import pytest

import _velk
from _velk import Double, Float, Int32, Int64
from velk_kernels import Kernel, pointer, scalar, transformed

# The inputs: name, kind, C type, NumPy type.
INPUTS = [("xd", Double, "double", np.float64), ("xf", Float, "float", np.float32),
          ("xk", Int64, "long long", np.int64), ("xi", Int32, "int", np.int32)]
# One output array per target kind; case k of a kind writes elements k*n .. k*n + n - 1.
OUTPUTS = [("yd", Double, "double", np.float64), ("yf", Float, "float", np.float32)]

# Target, value as the front end writes it, and the C statement's right-hand side. A Float
# operand keeps the operation in Float (as NumPy does for a float32 array and a Python float),
# so C's side reads the constant as a float; a Double operand into a Float target computes in
# Double and rounds once when stored.
ACCEPTED = [
    ("yd", "xd(i) + 0.1", "xd[i] + 0.1"),
    ("yd", "xd(i) - 0.1", "xd[i] - 0.1"),
    ("yd", "0.1 - xd(i)", "0.1 - xd[i]"),
    ("yd", "xd(i) + 1e16", "xd[i] + 1e16"),
    ("yd", "xd(i) / 3.0", "xd[i] / 3.0"),
    ("yd", "-xd(i) / 3.0", "-xd[i] / 3.0"),
    ("yd", "xd(i) / 4.0", "xd[i] / 4.0"),
    ("yd", "xd(i) / 3", "xd[i] / 3"),
    ("yd", "xd(i) * (0.1 + 0.2)", "xd[i] * (0.1 + 0.2)"),
    ("yd", "xf(i) * 0.1", "xf[i] * 0.1f"),
    # Scalings up by powers of two are exact until they overflow, and overflow alike.
    ("yd", "xd(i) * 2.0 * 4.0", "xd[i] * 2.0 * 4.0"),
    ("yd", "xd(i) / 0.5 / 0.25", "xd[i] / 0.5 / 0.25"),
    ("yd", "2 * xd(i) * 4", "2 * xd[i] * 4"),
    ("yf", "xd(i) * 0.1", "xd[i] * 0.1"),
    ("yf", "xd(i) + 0.1", "xd[i] + 0.1"),
    ("yf", "0.1 - xd(i)", "0.1 - xd[i]"),
    ("yf", "xd(i) / 3.0", "xd[i] / 3.0"),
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
]

# Values with no single operation that computes C's result.
REFUSED = [
    # An integer operation with a floating-point constant: C computes it in floating point.
    ("xk(i) + 0.5", Int64), ("xk(i) - 0.5", Int64), ("0.5 - xk(i)", Int64),
    ("xk(i) + 1.5", Int64), ("xi(i) + 0.5", Int32), ("xi(i) - 0.5", Int32),
    ("0.5 - xi(i)", Int32), ("xi(i) + 1.5", Int32), ("xk(i) * 0.5", Int64),
    # Whole, but 2^53 + 1 plus 1.0 is 2^53 in C.
    ("xk(i) + 1.0", Int64), ("xk(i) + 0.5 + 0.5", Int64),
    # Two roundings in C, one folded operation here.
    ("xd(i) / 3.0 / 3.0", Double), ("xd(i) * 0.1 * 3.0", Double),
    ("xd(i) + 0.1 + 0.2", Double), ("xd(i) * 3.0 * 5.0", Double),
    ("xd(i) * 1e300 * 1e-300", Double), ("xd(i) + 1e16 - 1e16", Double),
    ("xd(i) * 2 / 3", Double), ("xd(i) * 3 / 4", Double), ("xd(i) * 2.0 * 0.5", Double),
    ("xd(i) / 2.0 / 2.0", Double), ("xd(i) * 0.5 * 4.0", Double),
    # The same into an integer target: C computes in floating point, then converts.
    ("xd(i) + 1e16 - 1e16", Int64), ("xd(i) - xd(i)", Int64), ("xd(i) * 0.1 * 3.0", Int32),
    (f"xf(i) * {2.0**100!r} * {2.0**100!r}", Float),
    ("xf(i) / 3.0 / 3.0", Float), ("xf(i) + 0.1 + 0.2", Float), ("xf(i) - 0.5 + 0.5", Float),
    # C rounds 1/3.0 before it multiplies or divides.
    ("xd(i) * (1/3.0)", Double), ("xd(i) / (1/3.0)", Double),
    # An operation folded away: inf - inf is NaN in C.
    ("xd(i) - xd(i)", Double), ("xd(i) * 0", Double),
]

N = 4096


def values(dtype, seed):
    """Edges (zeros, infinities, subnormals, the largest values) and random values over the
    whole range of magnitudes, without NaN."""
    rng = np.random.default_rng(seed)
    info = np.finfo(dtype)
    edges = np.array([0.0, -0.0, 1.0, -1.0, 7.0, 0.5, 1e-38, -1e-38, info.max, -info.max,
                      info.smallest_subnormal, 3 * info.smallest_subnormal, info.tiny,
                      2.0**53 + 2, np.inf, -np.inf], dtype=dtype)
    mantissas = rng.uniform(-2, 2, N - edges.size)
    exponents = rng.integers(info.minexp - 20, info.maxexp, N - edges.size)
    random = np.ldexp(mantissas, exponents).astype(dtype)
    with np.errstate(over="ignore"):
        return np.concatenate([edges, np.where(np.isfinite(random), random, 1.0).astype(dtype)])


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
    """The same statements as C, compiled by clang-19 at -O0."""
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
    subprocess.run(["clang-19", "-O0", "-shared", "-fPIC", "-o", str(library), str(source)],
                   check=True)
    return ctypes.CDLL(str(library)).assignments


def run(entry, inputs):
    outputs = {name: np.full(len(cases_of(name)) * N, 99, dtype)
               for name, _, _, dtype in OUTPUTS}
    arrays = [inputs[name] for name, _, _, _ in INPUTS] + [outputs[name] for name, *_ in OUTPUTS]
    entry(*[array.ctypes.data_as(ctypes.c_void_p) for array in arrays], ctypes.c_longlong(N))
    return outputs


@pytest.mark.parametrize("road", ["as built", "simplify", "openmp", "loaded"])
def test_assignments_with_constants_compute_what_c_computes(road, tmp_path):
    function = assignments()
    if road == "loaded":
        function.dump(str(tmp_path))
        function = _velk.StructuredVELK.parse((tmp_path / "assignments.json").read_text())
    elif road != "as built":
        function = transformed(function, road)
    kernel = Kernel(function, tmp_path)
    inputs = {name: values(dtype, seed) if dtype in (np.float32, np.float64)
              else np.arange(N, dtype=dtype)
              for seed, (name, _, _, dtype) in enumerate(INPUTS)}
    kernel.entry.argtypes = None
    got = run(kernel.entry, inputs)
    want = run(c_reference(tmp_path), inputs)
    wrong = []
    for name, _, _, dtype in OUTPUTS:
        bits = np.int64 if dtype == np.float64 else np.int32
        for k, (value, _) in enumerate(cases_of(name)):
            g, w = got[name][k * N:(k + 1) * N], want[name][k * N:(k + 1) * N]
            differ = np.flatnonzero(g.view(bits) != w.view(bits))
            x = inputs["xd" if "xd" in value else "xf"]
            if differ.size:
                wrong.append((name, value, x[differ[:3]], g[differ[:3]], w[differ[:3]]))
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
