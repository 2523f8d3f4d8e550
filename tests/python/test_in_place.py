"""Library nodes whose output is also an input: validate() refuses the kinds that read their
input after writing part of their output, naming the node and the container, also through a
view and in a loaded document, and expand() refuses them alike; element-wise kinds work in
place only on their own elements (views of one buffer that overlap otherwise are refused), and
softmax works in place."""

import json

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, parallel_writes, pointer, scalar

Int64, Float, Double = _velk.Int64, _velk.Float, _velk.Double


def view_of(b, view, container, index="0", kind=Double):
    """view = &container[index], a pointer to `kind`, in a block of its own."""
    b.add_container(view, pointer(kind))
    block = b.add_block()
    b.add_reference_memlet(block, b.add_access(block, container), b.add_access(block, view),
                           index)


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
    ("gemm with C a view of B",
     lambda b: b.add_gemm("w", "x", "x", "1.0", "1.0", "2", "2", "2", c_subset=["4"]),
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
