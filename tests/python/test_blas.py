"""The BLAS operations of the builder: matrix products and dot products compiled as CBLAS calls
and, loaded from a document without an implementation type, as expanded loops; both checked
against NumPy."""

import json
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, pointer, scalar, transformed

Int64, Float, Double = _velk.Int64, _velk.Float, _velk.Double
DTYPES = {Float: np.float32, Double: np.float64}
RTOL = {Float: 1e-5, Double: 1e-12}
SIZES = [(5, 7, 3), (0, 4, 3), (4, 5, 0)]  # (m, n, k)


def close(actual, expected, kind):
    # k = 0 leaves products of nothing; an absolute floor keeps tiny sums from failing rtol.
    np.testing.assert_allclose(actual, expected, rtol=RTOL[kind], atol=RTOL[kind])


def gemm_builder(name, kind, sizes=("m", "n", "k")):
    b = _velk.StructuredVELKBuilder(name)
    for arg in ("A", "B", "At", "Bt", "C0", "C1", "C2", "C3", "Cv"):
        b.add_container(arg, pointer(kind), True)
    for arg in sizes:
        b.add_container(arg, scalar(Int64), True)
    b.add_container("alpha", scalar(kind), True)
    return b


def gemm_cases(kind):
    """Every transposition once, alpha and beta as constants and as a container, beta 0 over a
    NaN-filled C, and C written through a view into a wider matrix with an explicit ldc."""
    b = gemm_builder(f"gemm_{kind.name}", kind)
    b.add_gemm("A", "B", "C0", "alpha", "0.5", "m", "n", "k")
    b.add_gemm("A", "Bt", "C1", "1.5", "2.0", "m", "n", "k", trans_b=True)
    b.add_gemm("At", "B", "C2", "1.0", "0.0", "m", "n", "k", trans_a=True)
    b.add_gemm("At", "Bt", "C3", "-2.0", "1.0", "m", "n", "k", trans_a=True, trans_b=True)
    b.add_gemm("A", "B", "Cv", "alpha", "1.0", "m", "n", "k", c_subset=["n + 3"],
               ldc="n + 2")
    return b.move()


def gemm_arguments(kind, m, n, k, rng):
    dtype = DTYPES[kind]
    A, B = rng.standard_normal((m, k)).astype(dtype), rng.standard_normal((k, n)).astype(dtype)
    C = [rng.standard_normal((m, n)).astype(dtype) for _ in range(4)]
    C[2][:] = np.nan  # beta = 0: never read
    Cv = rng.standard_normal((m + 1, n + 2)).astype(dtype)
    return A, B, C, Cv


def gemm_expected(kind, A, B, C, Cv, alpha):
    wide = lambda x: x.astype(np.float64)
    A, B = wide(A), wide(B)
    view = wide(Cv)
    view[1:, 1:-1] += alpha * A @ B
    return [alpha * A @ B + 0.5 * wide(C[0]), 1.5 * A @ B + 2.0 * wide(C[1]), A @ B,
            -2.0 * A @ B + wide(C[3])], view


@pytest.mark.usefixtures("simplified_variants")
@pytest.mark.parametrize("kind", [Float, Double])
def test_gemm_through_cblas_matches_numpy(kind, tmp_path):
    function = gemm_cases(kind)
    function.validate()
    # C's subset gives a view for reading and one for writing.
    assert function.exists("Cv_view_0") and function.exists("Cv_view_1")
    assert function.is_transient("Cv_view_1")
    kernel = Kernel(function, tmp_path)
    rng = np.random.default_rng(1)
    for m, n, k in SIZES:
        A, B, C, Cv = gemm_arguments(kind, m, n, k, rng)
        expected, expected_view = gemm_expected(kind, A, B, C, Cv, 0.75)
        At, Bt = np.ascontiguousarray(A.T), np.ascontiguousarray(B.T)
        kernel(A, B, At, Bt, *C, Cv, m, n, k, 0.75)
        for actual, wanted in zip(C, expected):
            close(actual, wanted, kind)
        close(Cv, expected_view, kind)


@pytest.mark.usefixtures("simplified_variants")
def test_product_of_a_matrix_with_itself(tmp_path):
    """A * A with A given once, through one view for both operands, through two views of one
    place and through views inside a wider array; simplify() makes the views plain reads of A
    and must leave a function that compiles, as CBLAS calls and as expanded loops."""
    def squares(name):
        b = _velk.StructuredVELKBuilder(name)
        for arg in ("A", "W", "C0", "C1", "C2"):
            b.add_container(arg, pointer(Double), True)
        b.add_container("n", scalar(Int64), True)
        b.add_gemm("A", "A", "C0", "1.0", "0.0", "n", "n", "n")
        b.add_gemm("A", "A", "C1", "1.0", "0.0", "n", "n", "n", a_subset=["0"], b_subset=["0"])
        b.add_gemm("W", "W", "C2", "1.0", "0.0", "n", "n", "n", a_subset=["1"], b_subset=["1"],
                   lda="n + 1", ldb="n + 1")
        return b.move()

    cblas = Kernel(squares("squares"), tmp_path / "cblas")
    expanded = reloaded(squares("squares_expanded"), tmp_path / "doc",
                        set_all(implementation_type=""))
    loops = Kernel(expanded, tmp_path / "loops")
    assert "cblas_" not in (tmp_path / "loops" / "squares_expanded.cpp").read_text()
    rng = np.random.default_rng(6)
    for n in (4, 1, 0):
        A = rng.standard_normal((n, n))
        W = rng.standard_normal(n * (n + 1) + 1)
        Wn = W[1:].reshape(n, n + 1)[:, :n] if n else np.zeros((0, 0))
        for kernel in (cblas, loops):
            C = [np.full((n, n), np.nan) for _ in range(3)]
            kernel(A, W, *C, n)
            for c, square in zip(C, (A @ A, A @ A, Wn @ Wn)):
                close(c, square, Double)


# The reference CBLAS stops the process on a leading dimension below 1, which an empty
# dimension would give without the max(1, ...) of the defaults.
REFERENCE_BLAS = pathlib.Path("/usr/lib/x86_64-linux-gnu/blas")
CHECK_WITH_REFERENCE_BLAS = r"""
import ctypes, sys
import numpy as np
kernel = getattr(ctypes.CDLL(sys.argv[1]), "transpositions")
rng = np.random.default_rng(4)
for m, n, k in [(4, 5, 0), (0, 4, 3), (4, 0, 3), (3, 2, 4)]:
    A, B = rng.standard_normal((m, k)), rng.standard_normal((k, n))
    C = [rng.standard_normal((m, n)) for _ in range(4)]
    before = [c.copy() for c in C]
    operands = [A, B, np.ascontiguousarray(A.T), np.ascontiguousarray(B.T), *C]
    kernel(*[ctypes.c_void_p(x.ctypes.data) for x in operands],
           ctypes.c_int64(m), ctypes.c_int64(n), ctypes.c_int64(k))
    for c, b in zip(C, before):
        np.testing.assert_allclose(c, A @ B + 0.5 * b, rtol=1e-12, atol=1e-12)
print("ok")
"""


@pytest.mark.skipif(not (REFERENCE_BLAS / "libblas.so.3").exists(),
                    reason="the reference BLAS is not installed")
def test_default_leading_dimensions_suit_a_blas_that_checks_them(tmp_path):
    b = _velk.StructuredVELKBuilder("transpositions")
    for arg in ("A", "B", "At", "Bt", "C0", "C1", "C2", "C3"):
        b.add_container(arg, pointer(Double), True)
    for arg in ("m", "n", "k"):
        b.add_container(arg, scalar(Int64), True)
    b.add_gemm("A", "B", "C0", "1.0", "0.5", "m", "n", "k")
    b.add_gemm("A", "Bt", "C1", "1.0", "0.5", "m", "n", "k", trans_b=True)
    b.add_gemm("At", "B", "C2", "1.0", "0.5", "m", "n", "k", trans_a=True)
    b.add_gemm("At", "Bt", "C3", "1.0", "0.5", "m", "n", "k", trans_a=True, trans_b=True)
    library = b.move()._compile(str(tmp_path), "sequential")
    environment = dict(os.environ, LD_LIBRARY_PATH=str(REFERENCE_BLAS))
    run = subprocess.run([sys.executable, "-c", CHECK_WITH_REFERENCE_BLAS, library],
                         env=environment, capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout == "ok\n", run.stdout + run.stderr


# Sizes below 1 given at run time: BLAS refuses them (the reference library ends the process,
# OpenBLAS prints "illegal value" and, for k < 0, leaves C as it was), while the expanded loops
# leave C alone where m or n is not positive and give beta * C where k is not. Both compiled
# kernels run in a child process on the BLAS given and must give the loops' numbers, silently.
CHECK_SIZES_BELOW_ONE = r"""
import ctypes, sys
import numpy as np
rng = np.random.default_rng(7)
for name, path in zip(sys.argv[1::2], sys.argv[2::2]):
    kernel = getattr(ctypes.CDLL(path), name)
    kernel.argtypes = [ctypes.c_void_p] * 5 + [ctypes.c_int64] * 3 + [ctypes.c_double] * 2
    for m, n, k, beta in [(-1, 4, 3, 0.5), (3, -1, 2, 0.5), (3, 4, -1, 0.5), (3, 4, -2, 0.0),
                          (0, 4, -1, 2.0), (3, 4, 0, -1.5), (3, 4, 2, 0.5)]:
        A, B = rng.standard_normal(64), rng.standard_normal(64)
        x = rng.standard_normal(8)
        C = rng.standard_normal(64)
        if beta == 0.0:
            C[:] = np.nan  # BLAS reads no C for beta = 0
        expected = C.copy()
        if m > 0 and n > 0:
            block = expected[:m * n].reshape(m, n)
            block[:] = 0.0 if beta == 0.0 else beta * block
            if k > 0:
                block += 1.5 * A[:m * k].reshape(m, k) @ B[:k * n].reshape(k, n)
        out = np.full(1, np.nan)
        kernel(A.ctypes.data, B.ctypes.data, C.ctypes.data, x.ctypes.data, out.ctypes.data,
               m, n, k, 1.5, beta)
        np.testing.assert_allclose(C, expected, rtol=1e-12, atol=1e-12,
                                   err_msg=f"{name} m={m} n={n} k={k}")
        dot = x[:n] @ A[:n] if n > 0 else 0.0
        np.testing.assert_allclose(out[0], dot, rtol=1e-12, atol=1e-12, err_msg=f"{name} n={n}")
print("ok")
"""


@pytest.mark.parametrize("library", [None, REFERENCE_BLAS], ids=["installed BLAS", "reference"])
def test_sizes_below_one_give_what_the_expanded_loops_give(library, tmp_path):
    if library is not None and not (library / "libblas.so.3").exists():
        pytest.skip("the reference BLAS is not installed")

    def product(name):
        b = _velk.StructuredVELKBuilder(name)
        for arg in ("A", "B", "C", "x", "out"):
            b.add_container(arg, pointer(Double), True)
        for arg in ("m", "n", "k"):
            b.add_container(arg, scalar(Int64), True)
        for arg in ("alpha", "beta"):
            b.add_container(arg, scalar(Double), True)
        b.add_container("r", scalar(Double))
        b.add_gemm("A", "B", "C", "alpha", "beta", "m", "n", "k")
        b.add_dot("x", "A", "r", "n", "1", "1")
        b.add_assignment("out(0)", "r")
        return b.move()

    cblas = product("through_cblas")._compile(str(tmp_path / "cblas"), "sequential")
    expanded = reloaded(product("expanded"), tmp_path / "doc", set_all(implementation_type=""))
    expanded.expand()
    loops = expanded._compile(str(tmp_path / "loops"), "sequential")
    assert "cblas_" not in (tmp_path / "loops" / "expanded.cpp").read_text()
    environment = dict(os.environ)
    if library is not None:
        environment["LD_LIBRARY_PATH"] = str(library)
    run = subprocess.run([sys.executable, "-c", CHECK_SIZES_BELOW_ONE, "through_cblas", cblas,
                          "expanded", loops],
                         env=environment, capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout == "ok\n" and run.stderr == "", \
        run.stdout + run.stderr


def beyond_an_int(name):
    """C = 1.5 A B + beta C with every leading dimension an argument, and out(0) = dot(x, y)
    with its length and increments arguments."""
    b = _velk.StructuredVELKBuilder(name)
    for arg in ("A", "B", "C", "x", "y", "out"):
        b.add_container(arg, pointer(Double), True)
    for arg in ("m", "n", "k", "la", "lb", "lc", "d", "incx", "incy"):
        b.add_container(arg, scalar(Int64), True)
    b.add_container("beta", scalar(Double), True)
    b.add_container("r", scalar(Double))
    b.add_gemm("A", "B", "C", "1.5", "beta", "m", "n", "k", lda="la", ldb="lb", ldc="lc")
    b.add_dot("x", "y", "r", "d", "incx", "incy")
    b.add_assignment("out(0)", "r")
    return b.move()


def product_loops(A, B, C, m, n, k, lda, ldb, ldc, alpha, beta):
    """What the expanded loops compute over flat row-major arrays with leading dimensions at
    their minimum or above."""
    C = C.copy()
    for i in range(m):
        for j in range(n):
            total = sum(A[i * lda + l] * B[l * ldb + j] for l in range(k))
            c = i * ldc + j
            C[c] = total * alpha + (C[c] * beta if beta != 0 else 0.0)
    return C


WIDE = 2**32 + 1  # cut to 32 bits: 1, below every minimum here


@pytest.mark.parametrize("road", ["as built", "expanded and simplified", "openmp",
                                  "dumped and parsed"])
def test_values_beyond_an_int_give_the_loops_numbers(road, tmp_path):
    """BLAS takes sizes, increments and leading dimensions as C ints, and the generated code
    handed it Int64 values unchanged: a dot over -2^32 + 2 elements (cut, 2) summed two where
    the loops sum none, and 2^31 ones read through zero increments gave 0; a leading dimension
    of 2^32 + 1 (cut, 1, which BLAS refuses) where only one line is read left C as it was. Each
    gives the loops' numbers now, on every road to the compiled code. A leading dimension
    below its minimum at run time is refused by BLAS, and on every road C keeps its values (it
    went to the loops, which read and wrote overlapping rows)."""
    function = beyond_an_int(road.replace(" ", "_"))
    if road == "expanded and simplified":
        function.expand()
        function.simplify()
    elif road == "openmp":
        function = transformed(function, "openmp")
    elif road == "dumped and parsed":
        function = reloaded(function, tmp_path / "doc", lambda document: None)
    function.validate()
    kernel = Kernel(function, tmp_path / "lib")

    rng = np.random.default_rng(12)
    gemms = [  # m, n, k, lda, ldb, ldc
        (1, 2, 3, WIDE, 2, 2),
        (2, 3, 1, 1, WIDE, 3),
        (1, 3, 2, 2, 3, WIDE),
        (3, 2, 4, 2, 2, 2),  # lda below k
        (2, 3, 2, 2, 1, 3),  # ldb below n
        (3, 3, 1, 1, 3, 2),  # ldc below n
    ]
    one = np.ones(1)
    for m, n, k, lda, ldb, ldc in gemms:
        for beta in (0.5, 0.0):
            # Only the elements the loops reach: one line of a matrix with a wide stride.
            reach = lambda lines, ld, length: (lines - 1) * ld + length if lines > 1 else length
            A = rng.standard_normal(reach(m, lda, k))
            B = rng.standard_normal(reach(k, ldb, n))
            C = rng.standard_normal(reach(m, ldc, n))
            below = lda < k or ldb < n or ldc < n
            expected = C.copy() if below else product_loops(A, B, C, m, n, k, lda, ldb, ldc,
                                                            1.5, beta)
            out = np.full(1, np.nan)
            kernel(A, B, C, one, one, out, m, n, k, lda, ldb, ldc, 0, 1, 1, beta)
            np.testing.assert_allclose(C, expected, rtol=1e-12, atol=1e-12,
                                       err_msg=f"m={m} n={n} k={k} ld={lda},{ldb},{ldc}")
            assert out[0] == 0.0
    A, B, C = np.ones(1), np.ones(1), np.ones(1)
    x, y = rng.standard_normal(4), rng.standard_normal(4)
    dots = [(-2**32 + 2, 1, 1, 0.0), (4, 1, 1, x @ y), (4, -1, 1, x[::-1] @ y)]
    if road == "as built":  # 2^31 steps take seconds
        dots.append((2**31, 0, 0, 2.0**31))
    for d, incx, incy, expected in dots:
        xs, ys = (one, one) if incx == 0 else (x, y)
        out = np.full(1, np.nan)
        kernel(A, B, C, xs, ys, out, 0, 0, 0, 1, 1, 1, d, incx, incy, 0.0)
        np.testing.assert_allclose(out[0], expected, rtol=1e-12, err_msg=f"d={d}")


@pytest.mark.parametrize("arguments, message", [
    (dict(k="3", lda="2"), "lda 2 is below its minimum max(1, k) = 3"),
    (dict(m="4", trans_a=True, lda="3"), "lda 3 is below its minimum max(1, m) = 4"),
    (dict(n="5", ldb="3"), "ldb 3 is below its minimum max(1, n) = 5"),
    (dict(ldc="0"), "ldc 0 is below its minimum 1"),
    # Below its extent by a constant: below max(1, extent) whatever the extent is.
    (dict(lda="k - 1"), "lda -1 + k is below its minimum max(1, k)"),
    (dict(ldb="n - 1"), "ldb -1 + n is below its minimum max(1, n)"),
    (dict(ldc="n - 1"), "ldc -1 + n is below its minimum max(1, n)"),
])
def test_a_leading_dimension_below_what_blas_accepts_is_refused_by_validate(arguments, message):
    """BLAS refuses a leading dimension shorter than the lines it steps over; one provably so,
    a number or an expression below its extent by a constant, is refused before anything is
    generated, naming the field."""
    b = _velk.StructuredVELKBuilder("short_lines")
    for arg in "ABC":
        b.add_container(arg, pointer(Double), True)
    for arg in ("m", "n", "k"):
        b.add_container(arg, scalar(Int64), True)
    sizes = [arguments.get(size, size) for size in ("m", "n", "k")]
    options = {key: value for key, value in arguments.items() if key not in ("m", "n", "k")}
    b.add_gemm("A", "B", "C", "1.0", "0.0", *sizes, **options)
    function = b.move()
    with pytest.raises(RuntimeError) as error:
        function.validate()
    assert re.fullmatch(r"Library node \d+ \(GEMM\): " + re.escape(message), str(error.value))


def test_dot_through_cblas_with_strides_views_and_empty_vectors(tmp_path):
    b = _velk.StructuredVELKBuilder("dots")
    for arg, kind in (("xd", Double), ("yd", Double), ("out_d", Double), ("xf", Float),
                      ("yf", Float), ("out_f", Float)):
        b.add_container(arg, pointer(kind), True)
    b.add_container("n", scalar(Int64), True)
    for local, kind in (("rd", Double), ("sd", Double), ("rf", Float)):
        b.add_container(local, scalar(kind))
    b.add_dot("xd", "yd", "rd", "n", "2", "1")
    b.add_dot("xd", "xd", "sd", "n", "1", "1", x_subset=["1"], y_subset=["1"])
    b.add_dot("xf", "yf", "rf", "n", "1", "2")
    b.add_assignment("out_d(0)", "rd")
    b.add_assignment("out_d(1)", "sd")
    b.add_assignment("out_f(0)", "rf")
    function = b.move()
    function.validate()
    kernel = Kernel(function, tmp_path)
    rng = np.random.default_rng(2)
    for n in (5, 0):
        xd, yd = rng.standard_normal(2 * n + 1), rng.standard_normal(2 * n + 1)
        xf, yf = xd.astype(np.float32), yd.astype(np.float32)
        out_d, out_f = np.full(2, np.nan), np.full(1, np.nan, np.float32)
        kernel(xd, yd, out_d, xf, yf, out_f, n)
        close(out_d[0], xd[0:2 * n:2] @ yd[:n], Double)
        close(out_d[1], xd[1:n + 1] @ xd[1:n + 1], Double)
        close(out_f[0], xf[:n].astype(np.float64) @ yf[0:2 * n:2], Float)


def library_nodes(document):
    """The library-node objects of a document, in document order."""
    found = []

    def walk(value):
        if isinstance(value, dict):
            if value.get("type") == "library_node":
                found.append(value)
            for item in value.values():
                walk(item)
        elif isinstance(value, list):
            for item in value:
                walk(item)

    walk(document)
    return found


def reloaded(function, folder, change):
    """The function written out, changed as a document and read back."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    change(document)
    return _velk.StructuredVELK.parse(json.dumps(document))


@pytest.mark.usefixtures("simplified_variants")
@pytest.mark.parametrize("kind", [Float, Double])
def test_expanded_products_match_numpy(kind, tmp_path):
    """Loaded without an implementation type, the untransposed products and the dot product are
    compiled as loops; beside them a column-major product still goes to CBLAS."""
    b = gemm_builder(f"expanded_{kind.name}", kind)
    b.add_container("x", pointer(kind), True)
    b.add_container("r", scalar(kind))
    b.add_gemm("A", "B", "C0", "alpha", "0.0", "m", "n", "k")
    b.add_gemm("A", "B", "C1", "alpha", "0.5", "m", "n", "k")
    b.add_gemm("At", "Bt", "C3", "1.5", "2.0", "m", "n", "k", lda="max(1, m)",
               ldb="max(1, k)", ldc="max(1, m)")
    b.add_dot("x", "x", "r", "n", "2", "2")
    b.add_assignment("Cv(0)", "r")

    def change(document):
        nodes = library_nodes(document)
        assert [node["code"] for node in nodes] == ["GEMM", "GEMM", "GEMM", "DOT"]
        for node in nodes:
            node["implementation_type"] = ""
        nodes[2]["implementation_type"] = "BLAS"
        nodes[2]["layout"] = 102

    function = reloaded(b.move(), tmp_path / "doc", change)
    function.expand()
    function.validate()
    kernel = Kernel(function, tmp_path / "lib")
    source = (tmp_path / "lib" / f"{function.name}.cpp").read_text()
    assert source.count("cblas_") == 1 and "CblasColMajor" in source

    rng = np.random.default_rng(3)
    dtype = DTYPES[kind]
    for m, n, k in SIZES:
        A, B, C, Cv = gemm_arguments(kind, m, n, k, rng)
        C[0][:] = np.nan
        x = rng.standard_normal(2 * n + 1).astype(dtype)
        Cv = np.zeros(max(1, (m + 1) * (n + 2)), dtype)
        # Column-major operands are the row-major transposes' memory.
        At, Bt = np.ascontiguousarray(A.T), np.ascontiguousarray(B.T)
        C3 = np.ascontiguousarray(C[3].T)
        before = [c.astype(np.float64) for c in C]
        kernel(A, B, At, Bt, C[0], C[1], C[2], C3, Cv, m, n, k, 0.5, x)
        AB = A.astype(np.float64) @ B.astype(np.float64)
        close(C[0], 0.5 * AB, kind)
        close(C[1], 0.5 * AB + 0.5 * before[1], kind)
        close(C3.T, 1.5 * AB + 2.0 * before[3], kind)
        close(Cv[0], x[0:2 * n:2].astype(np.float64) @ x[0:2 * n:2], kind)


def test_expanded_product_leaves_operands_unread_where_blas_does(tmp_path):
    """alpha and beta given at run time: with beta = 0 BLAS never reads C and the reference BLAS
    with alpha = 0 never reads A and B, so NaN there must not reach the expanded loops' result
    either. Only the first is promised by the BLAS interface: with alpha = 0 OpenBLAS's kernels
    for small matrices on AVX-512 still multiply A in, so from the CBLAS call a NaN of A may
    reach the row of the result it stands in, and nothing else."""
    def product(name):
        b = _velk.StructuredVELKBuilder(name)
        for arg in ("A", "B", "C"):
            b.add_container(arg, pointer(Double), True)
        for arg in ("m", "n", "k"):
            b.add_container(arg, scalar(Int64), True)
        b.add_container("alpha", scalar(Double), True)
        b.add_container("beta", scalar(Double), True)
        b.add_gemm("A", "B", "C", "alpha", "beta", "m", "n", "k")
        return b.move()

    cblas = Kernel(product("through_cblas"), tmp_path / "cblas")
    expanded = reloaded(product("expanded"), tmp_path / "doc",
                        set_all(implementation_type=""))
    expanded.expand()
    expanded.validate()
    loops = Kernel(expanded, tmp_path / "loops")
    assert "cblas_" not in (tmp_path / "loops" / "expanded.cpp").read_text()

    rng = np.random.default_rng(5)
    m, n, k = 3, 4, 2
    A, B = rng.standard_normal((m, k)), rng.standard_normal((k, n))
    C = rng.standard_normal((m, n))
    nan_a = A.copy()
    nan_a[1, 1] = np.nan
    nan_c = C.copy()
    nan_c[0, :] = np.nan
    nan_c[2, 3] = np.inf
    cases = [  # A, C, alpha, beta, expected
        (A, nan_c, 1.5, 0.0, 1.5 * A @ B),
        (nan_a, C, 0.0, 0.5, 0.5 * C),
        (nan_a, nan_c, 0.0, 0.0, np.zeros((m, n))),
        (A, C, 2.0, -1.0, 2.0 * A @ B - C),
    ]
    for a, c, alpha, beta, expected in cases:
        for kernel in (cblas, loops):
            result = c.copy()
            kernel(a, B, result, m, n, k, alpha, beta)
            if kernel is cblas and alpha == 0:
                rows = np.isnan(a).any(axis=1)[:, None]
                result = np.where(rows & np.isnan(result), expected, result)
            np.testing.assert_allclose(result, expected, rtol=1e-12, atol=1e-12,
                                       err_msg=f"{kernel.name} alpha={alpha} beta={beta}")


def single_product(name):
    b = _velk.StructuredVELKBuilder(name)
    for arg in "ABCxy":
        b.add_container(arg, pointer(Double), True)
    b.add_container("r", scalar(Double))
    b.add_container("n", scalar(Int64), True)
    b.add_gemm("A", "B", "C", "1.0", "1.0", "n", "n", "n")
    b.add_dot("x", "y", "r", "n", "1", "1")
    return b.move()


def set_all(**members):
    def change(document):
        for node in library_nodes(document):
            node.update(members)
    return change


def first_memlet_into(document, connector, subset):
    def walk(value):
        if isinstance(value, dict):
            if value.get("dst_conn") == connector:
                value["subset"] = subset
                return True
            return any(walk(item) for item in value.values())
        if isinstance(value, list):
            return any(walk(item) for item in value)
        return False
    assert walk(document)


@pytest.mark.parametrize("change, message", [
    # The call would be handed an element where it takes the array.
    (lambda d: (set_all(implementation_type="")(d), first_memlet_into(d, "__A", ["1"])),
     "Library node 5 (GEMM): __A must carry a pointer or an array, not Scalar(Double)"),
    # A half-precision node over double arrays is refused before anything is generated (the
    # CBLAS header declares no half-precision routine either; numbers outside the enumerations
    # do not even load: tests/python/test_generated_names.py).
    (set_all(precision=104),
     "Library node 5 (GEMM): precision h does not match the element type Double of A"),
])
def test_products_that_cannot_be_generated_are_refused(change, message, tmp_path):
    function = reloaded(single_product("refused"), tmp_path / "doc", change)
    with pytest.raises(RuntimeError) as error:
        function.validate()
    assert str(error.value) == message
    with pytest.raises(RuntimeError):
        function._compile(str(tmp_path / "lib"), "sequential")
    assert not (tmp_path / "lib" / "librefused.so").exists()


@pytest.mark.parametrize("case", ["transposed", "column-major", "negative increment",
                                  "integer alpha"])
def test_products_the_expansion_leaves_are_emitted_as_the_cblas_call(case, tmp_path):
    """Without an implementation type, a node the loops cannot compute (the loops address
    row-major, untransposed operands from their start, through a floating-point alpha) is the
    CBLAS call, as with "BLAS": a loaded GEMM with an integer alpha validated and then failed
    at _compile, finding no emitter."""
    b = _velk.StructuredVELKBuilder("left")
    for arg in "ABCxy":
        b.add_container(arg, pointer(Double), True)
    b.add_container("r", scalar(Double))
    b.add_container("out", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("a", scalar(Int64), True)
    alpha = "a" if case == "integer alpha" else "2.0"
    b.add_gemm("A", "B", "C", alpha, "1.0", "n", "n", "n", trans_a=case == "transposed")
    b.add_dot("x", "y", "r", "n", "-1" if case == "negative increment" else "1", "1")
    b.add_assignment("out(0)", "r")
    layout = {"layout": 102} if case == "column-major" else {}
    function = reloaded(b.move(), tmp_path / "doc", set_all(implementation_type="", **layout))
    function.expand()
    function.validate()
    kernel = Kernel(function, tmp_path / "lib")
    assert "cblas_" in (tmp_path / "lib" / "left.cpp").read_text()
    rng = np.random.default_rng(8)
    n = 3
    A, B, C = (rng.standard_normal((n, n)) for _ in range(3))
    x, y = rng.standard_normal(n), rng.standard_normal(n)
    out = np.zeros(1)
    result = C.copy()
    kernel(A, B, result, x, y, out, n, 2)
    op_a = A.T if case == "transposed" else A
    if case == "column-major":  # the row-major memory read as the transposes
        expected = (2.0 * A.T @ B.T + C.T).T
    else:
        expected = 2.0 * op_a @ B + C
    np.testing.assert_allclose(result, expected, rtol=1e-12)
    np.testing.assert_allclose(out[0], (x[::-1] if case == "negative increment" else x) @ y,
                               rtol=1e-12)


@pytest.mark.parametrize("code, message", [
    ("GEMM", "Library node 5 (GEMM): precision s does not match the element type Double of A"),
    ("DOT", "Library node 22 (DOT): precision s does not match the element type Double of x"),
])
def test_a_precision_that_disagrees_with_the_operands_is_refused_by_validate(code, message,
                                                                            tmp_path):
    """A document may give a product single precision over double arrays: validate() names the
    node and the operand, where only clang refused the generated call before."""
    function = reloaded(single_product("mismatched"), tmp_path / "doc",
                        lambda d: [n.update(precision=115) for n in library_nodes(d)
                                   if n["code"] == code])
    with pytest.raises(RuntimeError) as error:
        function.validate()
    assert str(error.value) == message
    with pytest.raises(RuntimeError, match="^Library node"):
        function._compile(str(tmp_path / "lib"), "sequential")


@pytest.mark.parametrize("call, message", [
    (lambda b: b.add_gemm("Af", "B", "C", "1.0", "0.0", "n", "n", "n"),
     "add_gemm: the elements of A, B and C must be all Float or all Double, not Float, Double, "
     "Double"),
    (lambda b: b.add_gemm("I", "I", "I", "1.0", "0.0", "n", "n", "n"),
     "add_gemm: the elements of A, B and C must be all Float or all Double, not Int32, Int32, "
     "Int32"),
    (lambda b: b.add_gemm("A", "B", "r", "1.0", "0.0", "n", "n", "n"),
     "add_gemm: r is not a pointer container"),
    (lambda b: b.add_gemm("A", "B", "C", "A", "0.0", "n", "n", "n"),
     "add_gemm: alpha must be a number or a scalar container, not A"),
    (lambda b: b.add_dot("Af", "Af", "r", "n", "1", "1"),
     "add_dot: the elements of X, Y and result must be all Float or all Double, not Float, "
     "Float, Double"),
    (lambda b: b.add_dot("A", "B", "C", "n", "1", "1"), "add_dot: C is not a scalar container"),
])
def test_operands_of_mixed_or_wrong_types_are_refused_before_anything_is_added(call, message,
                                                                               tmp_path):
    b = _velk.StructuredVELKBuilder("mixed")
    for arg, type_ in (("A", pointer(Double)), ("B", pointer(Double)), ("C", pointer(Double)),
                       ("Af", pointer(Float)), ("I", pointer(_velk.Int32)),
                       ("r", scalar(Double)), ("n", scalar(Int64))):
        b.add_container(arg, type_, True)
    with pytest.raises(RuntimeError) as error:
        call(b)
    assert str(error.value) == message
    function = b.move()
    function.dump(str(tmp_path))
    document = json.loads((tmp_path / "mixed.json").read_text())
    assert document["root"]["children"] == []


@pytest.mark.parametrize("road", ["expanded", "simplified", "openmp"])
def test_alpha_and_beta_are_zero_or_not_in_the_products_type(road, tmp_path):
    """A Float product with alpha 1e-50, which is 0 as a Float, reads neither A nor B, and
    beta given as a Double that is 0 as a Float does not read C: NaN there stays out, as
    BLAS, which takes both as Floats, leaves them unread."""
    def product(name):
        b = _velk.StructuredVELKBuilder(name)
        for arg in ("A", "B", "C0", "C1"):
            b.add_container(arg, pointer(Float), True)
        b.add_container("n", scalar(Int64), True)
        b.add_container("beta", scalar(Double), True)
        b.add_gemm("A", "B", "C0", "1e-50", "0.5", "n", "n", "n")
        b.add_gemm("A", "B", "C1", "2.0", "beta", "n", "n", "n")
        return b.move()

    function = reloaded(product(f"zero_{road}"), tmp_path / "doc",
                        set_all(implementation_type=""))
    function.expand()
    if road != "expanded":
        function = transformed(function, "openmp" if road == "openmp" else "simplify")
    kernel = Kernel(function, tmp_path / "lib")
    assert "cblas_" not in (tmp_path / "lib" / f"zero_{road}.cpp").read_text()
    n = 3
    rng = np.random.default_rng(21)
    A, B = rng.standard_normal((n, n)).astype(np.float32), rng.standard_normal((n, n)).astype(
        np.float32)
    A[1, 2] = np.nan
    C0 = rng.standard_normal((n, n)).astype(np.float32)
    C1 = np.full((n, n), np.nan, np.float32)
    expected0 = (0.5 * C0.astype(np.float64)).astype(np.float32)
    kernel(A, B, C0, C1, n, 1e-50)
    np.testing.assert_array_equal(C0, expected0)
    clean = ~np.isnan(A).any(axis=1)
    AB = A[clean].astype(np.float64) @ B.astype(np.float64)
    close(C1[clean], 2.0 * AB, Float)
    assert not np.isnan(C1[clean]).any()


def test_expanded_product_runs_rows_on_threads_inside_the_test_of_ldc(tmp_path):
    """Expanded, simplified and scheduled for OpenMP, a product whose ldc comes at run time
    runs only where ldc reaches n: rows of C then lie apart and run on threads. Below, rows
    would overlap (threads would race on them): C keeps its values, as BLAS leaves it."""
    b = _velk.StructuredVELKBuilder("overlapping_rows")
    for arg in ("A", "B", "C"):
        b.add_container(arg, pointer(Double), True)
    for arg in ("m", "n", "k", "lc"):
        b.add_container(arg, scalar(Int64), True)
    b.add_gemm("A", "B", "C", "1.5", "0.5", "m", "n", "k", ldc="lc")
    function = reloaded(b.move(), tmp_path / "doc", set_all(implementation_type=""))
    function.expand()
    function = transformed(function, "openmp")
    kernel = Kernel(function, tmp_path / "lib", "openmp")
    source = (tmp_path / "lib" / "overlapping_rows.cpp").read_text()
    threaded = re.findall(r"#pragma omp parallel for[^\n]*\n\s*for\((\w+) ", source)
    assert "_i0" in threaded
    rng = np.random.default_rng(22)
    m, n, k = 96, 64, 200
    A, B = rng.standard_normal((m, k)), rng.standard_normal((k, n))
    for lc in (5, n + 3):
        C = rng.standard_normal((m - 1) * lc + n)
        expected = C.copy()
        if lc >= n:
            for i, row in enumerate(A @ B):
                expected[i * lc:i * lc + n] = 1.5 * row + 0.5 * expected[i * lc:i * lc + n]
        result = C.copy()
        kernel(A, B, result, m, n, k, lc)
        np.testing.assert_allclose(result, expected, rtol=1e-10, atol=1e-10,
                                   err_msg=f"ldc = {lc}")
