"""Library nodes whose output is also an input: validate() refuses the kinds that read their
input after writing part of their output, naming the node and the container, also through a
view and in a loaded document, and expand() refuses them alike; element-wise kinds work in
place only on their own elements (views of one buffer that overlap otherwise are refused), and
softmax works in place."""

import json

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, parallel_writes, pointer, scalar, transformed

Int64, Float, Double = _velk.Int64, _velk.Float, _velk.Double


def view_of(b, view, container, index="0", kind=Double, typed=False):
    """view = &container[index], a pointer to `kind`, in a block of its own; index counts
    elements of the container, or of `kind` where the view is typed."""
    b.add_container(view, pointer(kind))
    block = b.add_block()
    b.add_reference_memlet(block, b.add_access(block, container), b.add_access(block, view),
                           index, *([pointer(kind)] if typed else []))


def shifted(b, output_index, input_index, n="8"):
    """o = &x[output_index], i = &x[input_index], o = i + 1.0 over n elements."""
    view_of(b, "o", "x", output_index)
    view_of(b, "i", "x", input_index)
    b.add_elementwise_op("add", "i", "1.0", "o", [n])


# What each builds with x (a Double pointer) or f (a Float pointer) both read and written, the
# node's code, and the name the message gives the output.
REFUSED = [
    ("sum", lambda b: b.add_reduce_op("sum", "x", "x", ["2", "3"], [1], False), "ml::Sum", "x"),
    ("sum over no axis", lambda b: b.add_reduce_op("sum", "x", "x", ["2", "3"], [], False),
     "ml::Sum", "x"),
    ("mean", lambda b: b.add_reduce_op("mean", "x", "x", ["2", "3"], [1], False), "ml::Mean",
     "x"),
    ("std", lambda b: b.add_reduce_op("std", "x", "x", ["2", "3"], [1], False), "ml::Std", "x"),
    ("max", lambda b: b.add_reduce_op("max", "x", "x", ["2", "3"], [1], False), "ml::Max", "x"),
    ("min", lambda b: b.add_reduce_op("min", "x", "x", ["2", "3"], [0], True), "ml::Min", "x"),
    ("transpose", lambda b: b.add_transpose("x", "x", ["3", "3"], []), "ml::Transpose", "x"),
    ("broadcast", lambda b: b.add_broadcast("x", "x", ["3", "1"], ["3", "2"]),
     "ml::Broadcast", "x"),
    ("conv", lambda b: b.add_conv("x", "w", "x", ["1", "1", "4"], ["1"], [], [], [], "1", "1"),
     "ml::Conv", "x"),
    ("conv writing its weights",
     lambda b: b.add_conv("w", "x", "x", ["1", "1", "4"], ["1"], [], [], [], "1", "1"),
     "ml::Conv", "x"),
    ("gemm with C = A", lambda b: b.add_gemm("x", "w", "x", "1.0", "0.0", "2", "2", "2"),
     "GEMM", "x"),
    ("gemm with C = B", lambda b: b.add_gemm("w", "x", "x", "1.0", "1.0", "2", "2", "2"),
     "GEMM", "x"),
    ("gemm with C a view over the last element of B",
     lambda b: b.add_gemm("w", "x", "x", "1.0", "1.0", "2", "2", "2", c_subset=["3"]),
     "GEMM", "x_view_1"),
    ("sum into a view of its input",
     lambda b: (view_of(b, "v", "x"),
                b.add_reduce_op("sum", "x", "v", ["2", "3"], [1], False)), "ml::Sum", "v"),
    ("transpose of a view into its container",
     lambda b: (view_of(b, "v", "x"), b.add_transpose("v", "x", ["3", "3"], [])),
     "ml::Transpose", "x"),
    ("add into the next element", lambda b: shifted(b, "1", "0"), "ml::Add", "o"),
    ("add into the element before", lambda b: shifted(b, "0", "1"), "ml::Add", "o"),
    ("add reading a later part of its output",
     lambda b: (view_of(b, "v", "x", "1"), b.add_elementwise_op("mul", "x", "v", "x", ["8"])),
     "ml::Mul", "x"),
    ("exp into a view that shares one element",
     lambda b: (view_of(b, "v", "x", "7"), b.add_elementwise_unary_op("exp", "x", "v", ["8"])),
     "ml::Exp", "v"),
    ("cast from Float into a Double view of its buffer",
     lambda b: (view_of(b, "d", "f", kind=Double), b.add_cast_op("f", "d", ["8"], Double)),
     "ml::Cast", "d"),
    ("cast from Double into a Float view over its last element",
     lambda b: (view_of(b, "v", "x", "7", kind=Float), b.add_cast_op("x", "v", ["8"], Float)),
     "ml::Cast", "v"),
    ("sum into a view of its last element",
     lambda b: (view_of(b, "v", "x", "5"),
                b.add_reduce_op("sum", "x", "v", ["2", "3"], [1], False)), "ml::Sum", "v"),
    ("broadcast into a view one row further",
     lambda b: (view_of(b, "v", "x", "2"), b.add_broadcast("x", "v", ["3", "1"], ["3", "2"])),
     "ml::Broadcast", "v"),
    ("transpose into a view at an offset not known",
     lambda b: (b.add_container("p", scalar(Int64), True), view_of(b, "v", "x", "p"),
                b.add_transpose("x", "v", ["3", "3"], [])), "ml::Transpose", "v"),
    ("gemm with C over the last element of A",
     lambda b: b.add_gemm("x", "w", "x", "1.0", "0.0", "2", "2", "2", c_subset=["3"]),
     "GEMM", "x_view_1"),
    ("gemm whose leading dimension may be negative",
     lambda b: (b.add_container("p", scalar(Int64), True),
                b.add_gemm("x", "w", "x", "1.0", "0.0", "2", "2", "2", c_subset=["4"],
                           lda="p")), "GEMM", "x_view_1"),
]


def library_nodes(value):
    """Every library node of a function's document."""
    if isinstance(value, dict):
        if value.get("type") == "library_node":
            yield value
        for item in value.values():
            yield from library_nodes(item)
    elif isinstance(value, list):
        for item in value:
            yield from library_nodes(item)


def aliased(build):
    b = _velk.StructuredVELKBuilder("aliased")
    b.add_container("x", pointer(Double), True)
    b.add_container("w", pointer(Double), True)
    b.add_container("f", pointer(Float), True)
    build(b)
    return b.move()


@pytest.mark.parametrize("build, code, output", [case[1:] for case in REFUSED],
                         ids=[case[0] for case in REFUSED])
def test_nodes_that_cannot_work_in_place_are_refused_before_compile(build, code, output,
                                                                    tmp_path):
    function = aliased(build)
    with pytest.raises(RuntimeError,
                       match=rf"^Library node \d+ \({code}\) cannot work in place: its output "
                             rf"{output} aliases its input ") as refused:
        function.validate()
    # A loaded document is refused alike: compiling stops there with the same message, and so
    # does expand(), whose loops would no longer show the overlap, also where GEMM is to
    # become loops.
    function.dump(str(tmp_path))
    document = json.loads((tmp_path / "aliased.json").read_text())
    for node in library_nodes(document):
        node["implementation_type"] = ""
    for step in (lambda f: f._compile(str(tmp_path / "lib"), "sequential"),
                 lambda f: f.expand()):
        loaded = _velk.StructuredVELK.parse(json.dumps(document))
        with pytest.raises(RuntimeError) as again:
            step(loaded)
        assert str(again.value) == str(refused.value)


@pytest.mark.usefixtures("simplified_variants")
def test_element_wise_kinds_and_softmax_work_in_place(tmp_path):
    n, m = 3, 4
    b = _velk.StructuredVELKBuilder("in_place")
    for name in ("a", "b", "c", "d", "s"):
        b.add_container(name, pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_elementwise_op("add", "a", "b", "a", ["n"])
    b.add_elementwise_op("mul", "b", "b", "b", ["n"])
    b.add_elementwise_unary_op("exp", "c", "c", ["n"])
    b.add_cast_op("d", "d", ["n"], Double)
    b.add_reduce_op("softmax", "s", "s", [str(n), str(m)], [1], False)
    function = b.move()
    function.validate()
    kernel = Kernel(function, tmp_path)
    rng = np.random.default_rng(7)
    a, b_, c, d = (rng.uniform(-3, 3, n) for _ in range(4))
    s = rng.uniform(-30, 30, (n, m))
    expected = [a + b_, b_ * b_, np.exp(c), d]
    exps = np.exp(s - s.max(axis=1, keepdims=True))
    expected_s = exps / exps.sum(axis=1, keepdims=True)
    arrays = [x.copy() for x in (a, b_, c, d)]
    s_in_place = s.copy()
    kernel(*arrays, s_in_place, n)
    for actual, wanted in zip(arrays, expected):
        np.testing.assert_allclose(actual, wanted, rtol=1e-12)
    np.testing.assert_allclose(s_in_place, expected_s, rtol=1e-12)


@pytest.mark.parametrize("how", ["as written", "openmp"])
def test_element_wise_kinds_share_a_buffer_where_elements_coincide_or_lie_apart(how, tmp_path):
    """Views of one buffer x that element-wise nodes may share: the same elements (two views
    of x's start, x and a view of its start), or two halves. Against NumPy, also expanded,
    simplified and run on OpenMP threads; a node writing the elements just before those it
    reads is refused there as well."""
    n = 1 << 21
    b = _velk.StructuredVELKBuilder("shared_buffer")
    b.add_container("x", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    view_of(b, "lo", "x")
    view_of(b, "start", "x")
    view_of(b, "hi", "x", "n")
    b.add_elementwise_op("add", "lo", "1.0", "start", ["n"])
    b.add_elementwise_op("mul", "lo", "lo", "hi", ["n"])
    b.add_elementwise_unary_op("abs", "x", "lo", ["n"])
    function = b.move()
    function.validate()
    if how == "openmp":
        function.expand()
        function.simplify()
        function.validate()
        function.schedule("openmp", "server")
        assert parallel_writes(function, tmp_path / "scheduled") & {"x", "lo", "start", "hi"}
    kernel = Kernel(function, tmp_path / "compiled")
    rng = np.random.default_rng(11)
    x = rng.uniform(-2, 2, 2 * n)
    expected = x.copy()
    expected[:n] += 1.0
    expected[n:] = expected[:n] * expected[:n]
    expected[:n] = np.abs(expected[:n])
    kernel(x, n)
    np.testing.assert_array_equal(x, expected)

    b = _velk.StructuredVELKBuilder("into_the_element_before")
    b.add_container("x", pointer(Double), True)
    shifted(b, "0", "1", str(n))
    mirror = b.move()
    with pytest.raises(RuntimeError, match=r"cannot work in place: its output o aliases its "
                                           r"input i$"):
        (mirror.expand if how == "openmp" else mirror.validate)()


REDUCTIONS = ("sum", "mean", "std", "max", "min")


def parts_apart():
    """Nodes whose output is a part of the buffer they read that lies after what they read,
    compared in bytes: casts between Double and Float parts, the reductions, transpose,
    broadcast, and a GEMM with A, B and C in three blocks of one buffer."""
    b = _velk.StructuredVELKBuilder("parts_apart")
    for name in ("n", "m", "k"):
        b.add_container(name, scalar(Int64), True)
    for name, kind in (("xc", Double), ("fc", Float), ("xr", Double), ("xt", Double),
                       ("xb", Double), ("xg", Double)):
        b.add_container(name, pointer(kind), True)
    # Double xc[0:n] into the Float elements after it, Float fc[0:2n] into the Doubles after it.
    view_of(b, "to_float", "xc", "2*n", kind=Float, typed=True)
    b.add_cast_op("xc", "to_float", ["n"], Float)
    view_of(b, "to_double", "fc", "n", kind=Double, typed=True)
    b.add_cast_op("fc", "to_double", ["2*n"], Double)
    for j, op in enumerate(REDUCTIONS):
        view_of(b, f"y_{op}", "xr", f"n*m + {j}*n")
        b.add_reduce_op(op, "xr", f"y_{op}", ["n", "m"], [1], False)
    view_of(b, "transposed", "xt", "n*m")
    b.add_transpose("xt", "transposed", ["n", "m"], [])
    view_of(b, "broadcast", "xb", "n")
    b.add_broadcast("xb", "broadcast", ["n", "1"], ["n", "m"])
    b.add_gemm("xg", "xg", "xg", "1.0", "0.0", "n", "m", "k", a_subset=["0"],
               b_subset=["n*k"], c_subset=["n*k + k*m"])
    return b.move()


@pytest.mark.parametrize("how", ["as built", "expanded", "openmp", "loaded"])
def test_parts_of_one_buffer_that_lie_apart_are_accepted(how, tmp_path):
    function = parts_apart()
    function.validate()
    if how in ("expanded", "openmp"):
        function.expand()
        function.simplify()
        function.validate()
        if how == "openmp":
            function.schedule("openmp", "server")
    elif how == "loaded":
        function.dump(str(tmp_path))
        function = _velk.StructuredVELK.parse((tmp_path / "parts_apart.json").read_text())
    kernel = Kernel(function, tmp_path / "compiled")
    n, m, k = 6, 5, 3
    rng = np.random.default_rng(13)
    xc = rng.uniform(-1e3, 1e3, n + n // 2)
    fc = rng.uniform(-1e3, 1e3, 2 * n + 4 * n).astype(np.float32)
    xr = rng.uniform(-4, 4, n * m + len(REDUCTIONS) * n)
    xt = rng.uniform(-4, 4, 2 * n * m)
    xb = rng.uniform(-4, 4, n + n * m)
    xg = rng.uniform(-4, 4, n * k + k * m + n * m)
    inputs = [a.copy() for a in (xc, fc, xr, xt, xb, xg)]
    kernel(n, m, k, *inputs)
    out_c, out_f, out_r, out_t, out_b, out_g = inputs

    np.testing.assert_array_equal(out_c[:n], xc[:n])
    np.testing.assert_array_equal(out_c[n:].view(np.float32), xc[:n].astype(np.float32))
    np.testing.assert_array_equal(out_f[:2 * n], fc[:2 * n])
    np.testing.assert_array_equal(out_f[2 * n:].view(np.float64), fc[:2 * n].astype(np.float64))
    rows = xr[:n * m].reshape(n, m)
    for j, op in enumerate(REDUCTIONS):
        np.testing.assert_allclose(out_r[n * m + j * n:n * m + (j + 1) * n],
                                   getattr(np, op)(rows, axis=1), rtol=1e-12, err_msg=op)
    np.testing.assert_array_equal(out_r[:n * m], xr[:n * m])
    np.testing.assert_array_equal(out_t[n * m:], xt[:n * m].reshape(n, m).T.ravel())
    np.testing.assert_array_equal(out_b[n:], np.broadcast_to(xb[:n, None], (n, m)).ravel())
    a, b = xg[:n * k].reshape(n, k), xg[n * k:n * k + k * m].reshape(k, m)
    np.testing.assert_allclose(out_g[n * k + k * m:], (a @ b).ravel(), rtol=1e-12)
    np.testing.assert_array_equal(out_g[:n * k + k * m], xg[:n * k + k * m])


@pytest.mark.parametrize("how", ["as built", "expanded", "openmp", "loaded"])
def test_square_parts_of_one_buffer_whose_starts_are_products_of_one_size(how, tmp_path):
    """Parts of x starting at multiples of n*n: the blocks of a square product at 0, n*n and
    2*n*n, and an add over [n, n] from x into x[3*n*n:]. Accepted as with separate sizes."""
    b = _velk.StructuredVELKBuilder("square_parts")
    b.add_container("n", scalar(Int64), True)
    b.add_container("x", pointer(Double), True)
    b.add_gemm("x", "x", "x", "1.0", "0.0", "n", "n", "n", a_subset=["0"], b_subset=["n*n"],
               c_subset=["2*n*n"])
    view_of(b, "sum", "x", "3*n*n")
    b.add_elementwise_op("add", "x", "1.0", "sum", ["n", "n"])
    function = b.move()
    function.validate()
    if how in ("expanded", "openmp"):
        function.expand()
        function = transformed(function, "openmp" if how == "openmp" else "simplify")
    elif how == "loaded":
        function.dump(str(tmp_path))
        function = _velk.StructuredVELK.parse((tmp_path / "square_parts.json").read_text())
    kernel = Kernel(function, tmp_path / "compiled")
    n = 5
    x = np.random.default_rng(14).uniform(-4, 4, 4 * n * n)
    original = x.copy()
    kernel(n, x)
    a, b_ = original[:n * n].reshape(n, n), original[n * n:2 * n * n].reshape(n, n)
    np.testing.assert_array_equal(x[:2 * n * n], original[:2 * n * n])
    np.testing.assert_allclose(x[2 * n * n:3 * n * n], (a @ b_).ravel(), rtol=1e-12)
    np.testing.assert_array_equal(x[3 * n * n:], original[:n * n] + 1.0)
