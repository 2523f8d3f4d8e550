"""Expression texts are C: "/" of two integers truncates toward zero and "%" is its remainder.
Kernels that halve integers keep C's results as written, after simplify() and after
normalize(), for negative and odd values too. The element-wise division of integers
truncates too, and gives 0 for a zero divisor and the minimum for the minimum over -1 (NumPy's
answers) instead of ending the process, as built, on OpenMP threads and loaded."""

import subprocess
import sys

import numpy as np
import pytest

import _velk
from _velk import Double, Int64
from velk_kernels import Kernel, parallel_writes, pointer, scalar, transformed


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


# Element-wise division of every integer kind: (kind, bits, signed, NumPy type or None for the
# 128-bit kinds, which go as little-endian bytes).
KINDS = [(_velk.Bool, 1, False, np.bool_), (_velk.Int8, 8, True, np.int8),
         (_velk.Int16, 16, True, np.int16), (_velk.Int32, 32, True, np.int32),
         (Int64, 64, True, np.int64), (_velk.Int128, 128, True, None),
         (_velk.UInt8, 8, False, np.uint8), (_velk.UInt16, 16, False, np.uint16),
         (_velk.UInt32, 32, False, np.uint32), (_velk.UInt64, 64, False, np.uint64),
         (_velk.UInt128, 128, False, None)]
# Enough elements that the OpenMP schedule starts threads.
ELEMENTS = 2**18
# Runs a compiled function in a process of its own, so that a trap fails the test and not the
# run: arrays in and out through an .npz file.
RUNNER = """
import ctypes, sys
import numpy as np
path, library, name, n, arguments = sys.argv[1:]
arrays = dict(np.load(path))
entry = getattr(ctypes.CDLL(library), name)
entry.restype = None
entry(*[ctypes.c_int64(int(n)) if a == "n" else ctypes.c_void_p(arrays[a].ctypes.data)
        for a in arguments.split(",")])
np.savez(path, **arrays)
"""


def wrapped(values, bits, signed):
    values = values % (1 << bits)
    return np.where(values >= (1 << (bits - 1)), values - (1 << bits), values) if signed else values


def random_values(rng, bits, signed):
    """Python ints of the kind, drawn over its whole range."""
    words = [rng.integers(0, 2**64, ELEMENTS, np.uint64, endpoint=False).astype(object)
             for _ in range((bits + 63) // 64)]
    value = words[0] if len(words) == 1 else words[0] + (words[1] << 64)
    return wrapped(value, bits, signed)


def encode(values, bits, signed, dtype):
    if dtype is not None:
        return values.astype(dtype)
    values = values % (1 << 128)
    words = np.stack([(values % (1 << 64)).astype(np.uint64), (values >> 64).astype(np.uint64)], 1)
    return words.reshape(-1).view(np.uint8).copy()


def decode(array, signed):
    if array.dtype != np.uint8 or array.size != 16 * ELEMENTS:
        return array.astype(object)
    words = array.view(np.uint64).reshape(-1, 2).astype(object)
    return wrapped(words[:, 0] + (words[:, 1] << 64), 128, signed)


def c_quotients(a, b, bits, signed):
    """C's truncating quotient where it exists, 0 for a zero divisor, the minimum for the
    minimum over -1 (wrapped like the quotient's two's complement)."""
    zero = b == 0
    divisor = np.where(zero, 1, b)
    q = np.abs(a) // np.abs(divisor)
    q = np.where((a < 0) != (divisor < 0), -q, q)
    return wrapped(np.where(zero, 0, q), bits, signed)


def divisions():
    b = _velk.StructuredVELKBuilder("divisions")
    b.add_container("n", scalar(Int64), True)
    for kind, _, _, _ in KINDS:
        for role in "abc":
            b.add_container(f"{role}_{kind.name}", pointer(kind), True)
        b.add_elementwise_op("div", f"a_{kind.name}", f"b_{kind.name}", f"c_{kind.name}", ["n"])
    # Literal divisors.
    for name, divisor in (("zero", "0"), ("minus", "-1")):
        b.add_container(f"c_{name}", pointer(Int64), True)
        b.add_elementwise_op("div", "a_Int64", divisor, f"c_{name}", ["n"])
    return b.move()


@pytest.fixture(scope="module")
def division_data():
    """The arguments of `divisions` by name, and the expected results with their signedness."""
    rng = np.random.default_rng(11)
    arrays, expected = {}, {}
    for kind, bits, signed, dtype in KINDS:
        lowest = -(1 << (bits - 1)) if signed else 0
        a, b = random_values(rng, bits, signed), random_values(rng, bits, signed)
        small = rng.integers(-3, 4, ELEMENTS).astype(object)
        b[::3] = wrapped(small[::3], bits, signed)  # quotients other than 0 and -1
        b[::5] = 0
        b[1::7] = wrapped(np.full(len(b[1::7]), -1, object), bits, signed)
        a[1::11] = lowest
        a[:8] = wrapped(np.array([lowest, lowest, lowest, 7, -7, 7, -7, 5], object), bits, signed)
        b[:8] = wrapped(np.array([-1, 0, 1, 2, 2, -2, -2, 0], object), bits, signed)
        arrays[f"a_{kind.name}"] = encode(a, bits, signed, dtype)
        arrays[f"b_{kind.name}"] = encode(b, bits, signed, dtype)
        arrays[f"c_{kind.name}"] = encode(a * 0 + 1, bits, signed, dtype)
        expected[f"c_{kind.name}"] = (c_quotients(a, b, bits, signed), signed)
        if kind == Int64:
            expected["c_zero"] = (a * 0, True)
            expected["c_minus"] = (c_quotients(a, a * 0 - 1, bits, signed), True)
    for name in ("c_zero", "c_minus"):
        arrays[name] = np.ones(ELEMENTS, np.int64)
    return arrays, expected


@pytest.mark.parametrize("road", ["as built", "openmp", "loaded"])
def test_elementwise_division_never_traps(division_data, road, tmp_path):
    function = divisions()
    if road == "loaded":
        function.dump(str(tmp_path))
        function = _velk.StructuredVELK.parse((tmp_path / "divisions.json").read_text())
    elif road == "openmp":
        function.expand()
        function.simplify()
        function.validate()
        function.schedule("openmp", "server")
        outputs = {f"c_{kind.name}" for kind, _, _, _ in KINDS} | {"c_zero", "c_minus"}
        assert outputs <= parallel_writes(function, tmp_path / "scheduled")
    arguments = list(function.arguments)
    kernel = Kernel(function, tmp_path / "compiled")

    arrays, expected = division_data
    np.savez(tmp_path / "arrays.npz", **arrays)
    run = subprocess.run([sys.executable, "-c", RUNNER, str(tmp_path / "arrays.npz"),
                          kernel.path, kernel.name, str(ELEMENTS), ",".join(arguments)],
                         capture_output=True, text=True)
    assert run.returncode == 0, f"the kernel ended with {run.returncode}: {run.stderr[-2000:]}"
    results = np.load(tmp_path / "arrays.npz")
    for name, (want, signed) in expected.items():
        got = decode(results[name], signed)
        wrong = np.flatnonzero(got != want)
        assert wrong.size == 0, (name, wrong[:5], got[wrong[:5]], want[wrong[:5]])
