"""End to end: kernels written with the builder object are compiled by clang-19, loaded with
ctypes and checked against NumPy."""

import pathlib

import numpy as np
import pytest

import _velk
from grid_kernels import descending_stencil
from velk_kernels import Kernel, pointer, scalar

Int64, Int32, Double, Float = _velk.Int64, _velk.Int32, _velk.Double, _velk.Float

# Every kernel here also runs simplified once and twice (conftest.py).
pytestmark = pytest.mark.usefixtures("simplified_variants")


def elementwise(kind=Double):
    # z = ((x * y + 1.5) - x) / y, one binary operation per statement, then a division by
    # a constant: w = z / 4
    b = _velk.StructuredVELKBuilder("elementwise")
    for name in "xyzw":
        b.add_container(name, pointer(kind), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("t", scalar(kind))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "x(i) * y(i)")
    b.add_assignment("t", "t + 1.5")
    b.add_assignment("t", "t - x(i)")
    b.add_assignment("z(i)", "t / y(i)")
    b.add_assignment("w(i)", "z(i) / 4")
    b.end_for()
    return b.move()


def dot_product():
    # s = sum(x * y), returned as the function's value
    b = _velk.StructuredVELKBuilder("dot_product", scalar(Double))
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("s", scalar(Double))
    b.add_container("t", scalar(Double))
    b.add_assignment("s", "0.0")
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "x(i) * y(i)")
    b.add_assignment("s", "s + t")
    b.end_for()
    b.add_return("s")
    return b.move()


def halvings():
    # out[i] = number of halvings of a[i] down to 1 for a[i] > 0, -a[i] otherwise
    b = _velk.StructuredVELKBuilder("halvings")
    b.add_container("a", pointer(Int64), True)
    b.add_container("out", pointer(Int64), True)
    b.add_container("n", scalar(Int64), True)
    for name in ("i", "v", "k"):
        b.add_container(name, scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("v", "a(i)")
    b.begin_if("v > 0")
    b.add_assignment("k", "0")
    b.begin_while("v > 1")
    b.add_assignment("v", "v / 2")
    b.add_assignment("k", "k + 1")
    b.end_while()
    b.add_assignment("out(i)", "k")
    b.begin_else()
    b.add_assignment("out(i)", "0 - v")
    b.end_if()
    b.end_for()
    return b.move()


def matmul(kind=Double):
    # C[n x m] = A[n x k] @ B[k x m], row-major
    b = _velk.StructuredVELKBuilder("matmul")
    for name in "ABC":
        b.add_container(name, pointer(kind), True)
    for name in ("n", "m", "K"):
        b.add_container(name, scalar(Int64), True)
    for name in ("i", "j", "l"):
        b.add_container(name, scalar(Int64))
    b.add_container("t", scalar(kind))
    b.begin_for("i", "0", "n", "1")
    b.begin_for("j", "0", "m", "1")
    b.add_assignment("C(i*m + j)", "0")
    b.begin_for("l", "0", "K", "1")
    b.add_assignment("t", "A(i*K + l) * B(l*m + j)")
    b.add_assignment("C(i*m + j)", "C(i*m + j) + t")
    b.end_for()
    b.end_for()
    b.end_for()
    return b.move()


def int_arithmetic(kind):
    # y = (x * 3 - 7) / 2 with C's truncating division, and r = x / d for a divisor array
    b = _velk.StructuredVELKBuilder("int_arithmetic")
    for name in "xyrd":
        b.add_container(name, pointer(kind), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("t", scalar(kind))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "x(i) * 3")
    b.add_assignment("t", "t - 7")
    b.add_assignment("y(i)", "t / 2")
    b.add_assignment("r(i)", "x(i) / d(i)")
    b.end_for()
    return b.move()


def c_division(a, b):
    return np.trunc(a / b).astype(a.dtype)


@pytest.fixture
def rng():
    return np.random.default_rng(7)


@pytest.mark.parametrize("kind,dtype", [(Double, np.float64), (Float, np.float32)])
def test_elementwise(tmp_path, rng, kind, dtype):
    kernel = Kernel(elementwise(kind), tmp_path)
    n = 1000
    x = rng.uniform(-2, 2, n).astype(dtype)
    y = rng.uniform(1, 3, n).astype(dtype)
    z, w = np.zeros(n, dtype), np.zeros(n, dtype)
    kernel(x, y, z, w, n)
    expected = ((x * y + dtype(1.5)) - x) / y
    np.testing.assert_allclose(z, expected, rtol=1e-6)
    np.testing.assert_allclose(w, expected / 4, rtol=1e-6)


def test_reduction_into_returned_scalar(tmp_path, rng):
    kernel = Kernel(dot_product(), tmp_path)
    x, y = rng.standard_normal(513), rng.standard_normal(513)
    assert kernel(x, y, 513) == pytest.approx(float(x @ y), rel=1e-12)
    assert kernel(x, y, 0) == 0.0


def test_loop_with_if_else_and_while(tmp_path):
    kernel = Kernel(halvings(), tmp_path)
    a = np.array([1, 2, 3, 8, 1000, 0, -5, 2**40], dtype=np.int64)
    out = np.full(a.size, -99, dtype=np.int64)
    kernel(a, out, a.size)
    expected = [int(v).bit_length() - 1 if v > 0 else -v for v in a]
    assert out.tolist() == expected


def test_stencil_with_descending_loop(tmp_path, rng):
    kernel = Kernel(descending_stencil(), tmp_path)
    n, m = 37, 53
    A = rng.standard_normal((n, m))
    B = np.zeros((n, m))
    kernel(A, B, n, m)
    expected = np.zeros((n, m))
    expected[1:-1, 1:-1] = (A[1:-1, 1:-1] + A[:-2, 1:-1] + A[2:, 1:-1] + A[1:-1, :-2]
                            + A[1:-1, 2:]) / 5
    np.testing.assert_allclose(B, expected, rtol=1e-13, atol=1e-15)


@pytest.mark.parametrize("kind,dtype", [(Double, np.float64), (Int32, np.int32)])
def test_matrix_product(tmp_path, rng, kind, dtype):
    kernel = Kernel(matmul(kind), tmp_path)
    n, k, m = 17, 23, 11
    A = rng.integers(-9, 10, (n, k)).astype(dtype)
    B = rng.integers(-9, 10, (k, m)).astype(dtype)
    C = np.full((n, m), 99, dtype)
    kernel(A, B, C, n, m, k)
    np.testing.assert_array_equal(C, A @ B)


@pytest.mark.parametrize("kind,dtype", [(Int64, np.int64), (Int32, np.int32)])
def test_integer_division_truncates_like_c(tmp_path, rng, kind, dtype):
    kernel = Kernel(int_arithmetic(kind), tmp_path)
    x = rng.integers(-1000, 1000, 200).astype(dtype)
    d = rng.choice([-7, -3, 2, 5, 11], 200).astype(dtype)
    y, r = np.zeros_like(x), np.zeros_like(x)
    kernel(x, y, r, d, 200)
    np.testing.assert_array_equal(y, c_division(x * 3 - 7, np.full_like(x, 2)))
    np.testing.assert_array_equal(r, c_division(x, d))


def test_division_by_constants_of_every_kind(tmp_path):
    # The simplifier turns x / c into a product with the rational 1/c for a floating x:
    # evaluated as C text that would be an integer division (0), so each case is checked
    # against NumPy. Between integers the text is C's: 1/2 is 0.
    b = _velk.StructuredVELKBuilder("constants")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("k", pointer(Int64), True)
    b.add_container("q", pointer(Int64), True)
    b.add_assignment("y(0)", "x(0) / 2")
    b.add_assignment("y(1)", "x(1) / 3")
    b.add_assignment("y(2)", "x(2) / 2.5")
    b.add_assignment("y(3)", "x(3) / 0.75")
    b.add_assignment("y(4)", "x(4) + 1/2")
    b.add_assignment("q(0)", "k(0) / 4")
    b.add_assignment("q(1)", "-k(1) / 4")
    b.add_assignment("q(2)", "k(2) / -3")
    kernel = Kernel(b.move(), tmp_path)
    x = np.array([7.0, 7.0, 7.0, 7.0, 7.0])
    y = np.zeros(5)
    k = np.array([-9, 9, 10], dtype=np.int64)
    q = np.zeros(3, dtype=np.int64)
    kernel(x, y, k, q)
    np.testing.assert_allclose(y, [3.5, 7 / 3, 2.8, 7 / 0.75, 7.0], rtol=1e-15)
    assert q.tolist() == [-2, -2, -3]


# Value texts and the quotient C computes for them; a product with a rounded reciprocal
# differs from it in the last bit for about a third of all x.
FLOATING_DIVISIONS = [
    ("x(i) / 3.0", lambda x: x / 3.0),
    ("x(i) / 10.0", lambda x: x / 10.0),
    ("x(i) / 0.1", lambda x: x / 0.1),
    ("x(i) / 1.5", lambda x: x / 1.5),
    ("x(i) / 3", lambda x: x / 3),
    ("-x(i) / 3.0", lambda x: -x / 3.0),
    ("x(i) / 4.0", lambda x: x / 4.0),
    ("7.0 / 3.0", lambda x: np.full_like(x, 7.0) / 3.0),
]


def test_division_by_a_floating_constant_is_cs_quotient(tmp_path):
    b = _velk.StructuredVELKBuilder("quotients")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    for k, (value, _) in enumerate(FLOATING_DIVISIONS):
        b.add_assignment(f"y({k}*n + i)", value)
    b.end_for()
    kernel = Kernel(b.move(), tmp_path)
    x = np.concatenate([np.arange(1.0, 101.0), np.random.default_rng(59).uniform(-1e6, 1e6, 9900)])
    y = np.zeros(len(FLOATING_DIVISIONS) * x.size)
    kernel(x, y, x.size)
    for k, (value, quotient) in enumerate(FLOATING_DIVISIONS):
        got = y[k * x.size:(k + 1) * x.size]
        differ = np.flatnonzero(got.view(np.int64) != quotient(x).view(np.int64))
        assert differ.size == 0, (value, x[differ[:3]], got[differ[:3]])


def test_integer_multiple_of_a_fraction_is_refused():
    b = _velk.StructuredVELKBuilder("f")
    b.add_container("n", scalar(Int64))
    with pytest.raises(RuntimeError, match=r"^Unsupported assignment expression: 3\*n/2$"):
        b.add_assignment("n", "3*n/2")


def test_smallest_int64_reaches_c_as_an_int64(tmp_path):
    # c counts the iterations of i from the smallest Int64 below it + n: n for n > 0. An
    # unsigned bound would make the comparisons unsigned.
    smallest = "-9223372036854775807 - 1"
    b = _velk.StructuredVELKBuilder("smallest", scalar(Int64))
    b.add_container("n", scalar(Int64), True)
    for name in ("i", "c"):
        b.add_container(name, scalar(Int64))
    b.add_transition("c", "0")
    b.begin_for("i", smallest, f"max({smallest} + n, {smallest})", "1")
    b.add_transition("c", "c + 1")
    b.end_for()
    b.begin_if(f"n > {smallest}")
    b.begin_if("c == 0")
    b.add_transition("c", smallest)
    b.end_if()
    b.end_if()
    b.add_return("c")
    (tmp_path / "dump").mkdir()
    b.move().dump(str(tmp_path / "dump"))
    function = _velk.StructuredVELK.from_file(str(tmp_path / "dump" / "smallest.json"))
    kernel = Kernel(function, tmp_path)
    assert [kernel(n) for n in (0, 1, 5)] == [-2**63, 1, 5]


def test_smallest_int64_is_assigned_as_an_int64(tmp_path):
    # Folded into one constant, it was refused as a literal out of range.
    b = _velk.StructuredVELKBuilder("smallest_stored")
    b.add_container("x", pointer(Int64), True)
    b.add_assignment("x(0)", "-9223372036854775807 - 1")
    b.add_assignment("x(1)", "x(2) - 9223372036854775807 - 1")
    (tmp_path / "dump").mkdir()
    b.move().dump(str(tmp_path / "dump"))
    kernel = Kernel(_velk.StructuredVELK.from_file(str(tmp_path / "dump" / "smallest_stored.json")),
                    tmp_path)
    x = np.array([7, 7, 5], dtype=np.int64)
    kernel(x)
    np.testing.assert_array_equal(x, [-2**63, -2**63 + 5, 5])


def test_pointer_assignments_compile(tmp_path):
    # p = x (a copy of the address), then p(i) writes through it; q = 0 clears a pointer.
    b = _velk.StructuredVELKBuilder("pointers")
    b.add_container("x", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("p", pointer(Double))
    b.add_container("q", _velk.Pointer())
    b.add_container("i", scalar(Int64))
    b.add_assignment("p", "x")
    b.add_assignment("q", "p")
    b.add_assignment("q", "0")
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("p(i)", "p(i) * 2")
    b.end_for()
    kernel = Kernel(b.move(), tmp_path)
    x = np.arange(6.0)
    kernel(x, 6)
    assert x.tolist() == [0.0, 2.0, 4.0, 6.0, 8.0, 10.0]


@pytest.mark.parametrize("value", ["x + 8", "x * 2", "n + x"])
def test_address_arithmetic_is_refused(value):
    b = _velk.StructuredVELKBuilder("f")
    b.add_container("x", pointer(Double))
    b.add_container("p", pointer(Double))
    b.add_container("n", scalar(Int64))
    for target in ("p", "n"):
        with pytest.raises(RuntimeError, match="^Unsupported assignment expression: "):
            b.add_assignment(target, value)


def test_dump_then_load_compiles_to_the_same_results(tmp_path, rng):
    function = descending_stencil()
    function.dump(str(tmp_path / "dumped"))
    reloaded = _velk.StructuredVELK.from_file(function.metadata("velk_file"))
    n, m = 9, 12
    A = rng.standard_normal((n, m))
    results = []
    for index, f in enumerate((function, reloaded)):
        B = np.zeros((n, m))
        Kernel(f, tmp_path / f"build{index}")(A, B, n, m)
        results.append(B)
    np.testing.assert_array_equal(results[0], results[1])
    assert results[0][1:-1, 1:-1].any()


def test_output_folder_with_blanks_and_shell_characters(tmp_path, rng):
    folder = tmp_path / "out dir; echo $HOME `id` 'q' \"d\" & (x) * #"
    kernel = Kernel(dot_product(), folder)
    library = pathlib.Path(kernel.path)
    assert library.parent == folder and library.name.startswith("libdot_product.")
    x = rng.standard_normal(10)
    assert kernel(x, x, 10) == pytest.approx(float(x @ x))
    assert sorted(p.name for p in folder.iterdir()) == [
        "dot_product.cpp", "dot_product.h", "dot_product.o", library.name, "libdot_product.so"]


# (literal, type of the constant, output: "i" for the Int64 results, "f" for the Double ones,
# expected value): one of each literal form the builder, validation and the reader accept.
LITERALS = [
    ("42", Int64, "i", 42),
    ("+7", Int32, "i", 7),
    ("-7", _velk.Int8, "i", -7),
    ("0x10", Int64, "i", 16),
    ("-0x10", Int32, "i", -16),
    ("0xFFu", _velk.UInt8, "i", 255),
    ("'a'", _velk.Int8, "i", 97),
    ("'\\n'", _velk.Int8, "i", 10),
    ("true", _velk.Bool, "i", 1),
    ("9223372036854775807", Int64, "i", 9223372036854775807),
    ("1.9", Int32, "i", 1),
    ("{5}", Int32, "i", 5),
    ("-2.5e3", Double, "f", -2500.0),
    ("0.125f", Float, "f", 0.125),
    (".5", Double, "f", 0.5),
    ("INFINITY", Double, "f", np.inf),
    ("-INFINITY", Float, "f", -np.inf),
]


def literal_kernel():
    b = _velk.StructuredVELKBuilder("literals")
    b.add_container("oi", pointer(Int64), True)
    b.add_container("of", pointer(Double), True)
    counts = {"i": 0, "f": 0}
    for text, kind, output, _ in LITERALS:
        block = b.add_block()
        constant = b.add_constant(block, text, scalar(kind))
        task = b.add_tasklet(block, _velk.assign, ["_in"], ["_out"])
        target = b.add_access(block, "o" + output)
        b.add_memlet(block, constant, "void", task, "_in")
        b.add_memlet(block, task, "_out", target, "void", str(counts[output]))
        counts[output] += 1
    return b.move()


def run_literals(function, folder):
    integers = np.zeros(sum(1 for row in LITERALS if row[2] == "i"), dtype=np.int64)
    floats = np.zeros(sum(1 for row in LITERALS if row[2] == "f"))
    Kernel(function, folder)(integers, floats)
    return integers, floats


def test_every_literal_form_round_trips_through_compile_and_dump(tmp_path):
    function = literal_kernel()
    first = run_literals(function, tmp_path / "built")
    function.dump(str(tmp_path / "dumped"))
    reloaded = _velk.StructuredVELK.from_file(function.metadata("velk_file"))
    second = run_literals(reloaded, tmp_path / "reloaded")
    expected_integers = [row[3] for row in LITERALS if row[2] == "i"]
    expected_floats = [row[3] for row in LITERALS if row[2] == "f"]
    for integers, floats in (first, second):
        assert integers.tolist() == expected_integers
        assert floats.tolist() == expected_floats
