"""Element-wise tensor operations of the builder (add_elementwise_op, add_elementwise_unary_op):
compiled, run and compared with NumPy for Double, Float and Int32 on tensors of rank 0 to 3 and
on scalar and literal operands, also after simplify() has fused their blocks."""

import json

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, pointer, scalar, transformed

Int32, Int64, Float, Double = _velk.Int32, _velk.Int64, _velk.Float, _velk.Double
DTYPES = {Double: np.float64, Float: np.float32, Int32: np.int32}
RTOL = {Double: 1e-13, Float: 1e-6, Int32: 0}
EXTENTS = ("n", "m", "k")
SIZES = {"n": 3, "m": 4, "k": 5}

BINARY = ("add", "sub", "mul", "div", "min", "max")


def operations(kind):
    """(output, op_type, inputs) of every operation one function computes; two inputs make a
    binary operation. s is a scalar container, 2 and 0.5 literals, p holds positive values."""
    ops = [(f"o_{op}", op, ("a", "b")) for op in BINARY]
    ops += [("o_add_s", "add", ("a", "s")), ("o_s_sub", "sub", ("s", "a")),
            ("o_div_s", "div", ("a", "s")), ("o_mul_2", "mul", ("a", "2")),
            ("o_max_2", "max", ("2", "a")), ("o_square", "mul", ("a", "a")),
            ("o_abs", "abs", ("a",))]
    if kind != Int32:
        ops += [("o_pow", "pow", ("p", "b")), ("o_sqrt", "sqrt", ("p",)),
                ("o_tanh", "tanh", ("a",)), ("o_exp", "exp", ("a",)),
                ("o_exp_half", "exp", ("0.5",))]
    return ops


def build(kind, rank):
    b = _velk.StructuredVELKBuilder(f"elementwise_{kind.name}_{rank}")
    for name in ("a", "b", "p"):
        b.add_container(name, pointer(kind), True)
    b.add_container("s", scalar(kind), True)
    for extent in EXTENTS:
        b.add_container(extent, scalar(Int64), True)
    ops = operations(kind)
    for output, _, _ in ops:
        b.add_container(output, pointer(kind), True)
    b.add_container("o_rank0", pointer(kind), True)
    shape = list(EXTENTS[:rank])
    for output, op, inputs in ops:
        if len(inputs) == 2:
            b.add_elementwise_op(op, inputs[0], inputs[1], output, shape)
        else:
            b.add_elementwise_unary_op(op, inputs[0], output, shape)
    # A single element of buffers: the first one.
    b.add_elementwise_op("add", "a", "b", "o_rank0", [])
    return b.move(), ops


_KERNELS = {}


@pytest.fixture(scope="module")
def kernels(tmp_path_factory):
    """One compiled function per element type and rank, shared by the tests of the module."""
    def get(kind, rank):
        key = (kind, rank)
        if key not in _KERNELS:
            function, ops = build(kind, rank)
            function.validate()
            folder = tmp_path_factory.mktemp(f"tensor_{kind.name}_{rank}")
            _KERNELS[key] = (Kernel(function, folder), ops)
        return _KERNELS[key]
    return get


def expected(kind, op, values):
    dtype = DTYPES[kind]
    if op == "add":
        return values[0] + values[1]
    if op == "sub":
        return values[0] - values[1]
    if op == "mul":
        return values[0] * values[1]
    if op == "div":
        if kind == Int32:
            return np.trunc(values[0].astype(np.float64) / values[1]).astype(dtype)
        return values[0] / values[1]
    if op == "min":
        return np.fmin(values[0], values[1])
    if op == "max":
        return np.fmax(values[0], values[1])
    if op == "pow":
        return np.power(values[0], values[1])
    return {"abs": np.abs, "sqrt": np.sqrt, "tanh": np.tanh, "exp": np.exp}[op](values[0])


@pytest.mark.parametrize("rank", [1, 2, 3])
@pytest.mark.parametrize("kind", [Double, Float, Int32], ids=lambda k: k.name)
def test_elementwise_operations_match_numpy(kernels, kind, rank):
    kernel, ops = kernels(kind, rank)
    dtype = DTYPES[kind]
    rng = np.random.default_rng(rank)
    for sizes in (SIZES, {"n": 0, "m": 2, "k": 2}):
        shape = tuple(sizes[e] for e in EXTENTS[:rank])
        count = int(np.prod(shape))
        if kind == Int32:
            a = rng.integers(-1000, 1000, count).astype(dtype)
            b = rng.integers(1, 50, count).astype(dtype) * rng.choice([-1, 1], count).astype(dtype)
            s = dtype(-7)
        else:
            a = rng.uniform(-3, 3, count).astype(dtype)
            b = (rng.uniform(0.5, 3, count) * rng.choice([-1, 1], count)).astype(dtype)
            s = dtype(1.75)
        p = rng.uniform(0.1, 4, count).astype(dtype)
        named = {"a": a, "b": b, "p": p, "s": s, "2": dtype(2), "0.5": dtype(0.5)}
        outputs = {name: np.full(max(count, 1), 99, dtype) for name, _, _ in ops}
        rank0 = np.full(2, 99, dtype)
        kernel(a, b, p, s.item(), *(sizes[e] for e in EXTENTS),
               *(outputs[name] for name, _, _ in ops), rank0)
        for name, op, inputs in ops:
            values = [np.broadcast_to(named[i], (count,)) for i in inputs]
            np.testing.assert_allclose(outputs[name][:count], expected(kind, op, values),
                                       rtol=RTOL[kind], err_msg=f"{name} {shape}")
            if count == 0:
                assert outputs[name][0] == 99, name
        if count:
            assert rank0[0] == a[0] + b[0] and rank0[1] == 99


def test_unknown_operations_and_names_leave_nothing(tmp_path):
    b = _velk.StructuredVELKBuilder("refused")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    with pytest.raises(RuntimeError, match="^Unsupported elementwise op: Add$"):
        b.add_elementwise_op("Add", "x", "x", "y", ["4"])
    with pytest.raises(RuntimeError, match="^Unsupported elementwise unary op: erf$"):
        b.add_elementwise_unary_op("erf", "x", "y", ["4"])
    with pytest.raises(RuntimeError, match="^ConstantNode foo is not a valid literal$"):
        b.add_elementwise_unary_op("exp", "foo", "y", ["4"])
    b.add_elementwise_op("add", "x", "1.5", "y", ["4"])
    function = b.move()
    function.dump(str(tmp_path))
    document = json.loads((tmp_path / "refused.json").read_text())
    blocks = document["root"]["children"]
    assert [len(block["dataflow"]["nodes"]) for block in blocks] == [4]
    last = blocks[-1]["dataflow"]
    constant = [n for n in last["nodes"] if n["type"] == "constant_node"]
    assert [c["data"] for c in constant] == ["1.5"]
    assert all(edge["subset"] == [] for edge in last["edges"])


def fusable(name):
    """y = a + b beside z = c * d; t = a + b followed by u = exp(t); v = exp(2.0)."""
    b = _velk.StructuredVELKBuilder(name)
    for arg in ("a", "b", "c", "d", "y", "z", "t", "u", "v"):
        b.add_container(arg, pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_elementwise_op("add", "a", "b", "y", ["n"])
    b.add_elementwise_op("mul", "c", "d", "z", ["n"])
    b.add_elementwise_op("add", "a", "b", "t", ["n"])
    b.add_elementwise_unary_op("exp", "t", "u", ["n"])
    b.add_elementwise_unary_op("exp", "2.0", "v", ["n"])
    return b.move()


def test_simplify_fuses_tensor_blocks(tmp_path):
    function = fusable("fused_blocks")
    function.simplify()
    function.dump(str(tmp_path))
    document = json.loads((tmp_path / "fused_blocks.json").read_text())
    counts = [sum(n["type"] == "library_node" for n in child["dataflow"]["nodes"])
              for child in document["root"]["children"] if "dataflow" in child]
    assert max(counts) > 1


@pytest.mark.usefixtures("simplified_variants")
def test_fused_blocks_expand_every_node(tmp_path):
    kernel = Kernel(fusable("fusable"), tmp_path)
    rng = np.random.default_rng(5)
    n = 6
    a, b, c, d = (rng.uniform(-2, 2, n) for _ in range(4))
    y, z, t, u, v = (np.zeros(n) for _ in range(5))
    kernel(a, b, c, d, y, z, t, u, v, n)
    np.testing.assert_allclose(y, a + b, rtol=1e-15)
    np.testing.assert_allclose(z, c * d, rtol=1e-15)
    np.testing.assert_allclose(u, np.exp(a + b), rtol=1e-14)
    np.testing.assert_allclose(v, np.full(n, np.exp(2.0)), rtol=1e-15)


# input, target type, output; the input's values suit the target (in range of an Int16).
CASTS = [
    ("d", Double, Float, "y_float_in_double", Double),
    ("d", Double, _velk.Int16, "y_int16_in_float", Float),
    ("i", Int64, Float, "y_float_in_int64", Int64),
    ("f", Float, _velk.Bool, "y_bool_in_double", Double),
    ("f", Float, Double, "y_double_in_float", Float),
]
CAST_DTYPES = {Double: np.float64, Float: np.float32, Int64: np.int64, _velk.Int16: np.int16,
               _velk.Bool: np.bool_}


@pytest.mark.parametrize("road", ["as built", "simplified", "openmp", "dumped and parsed"])
def test_a_cast_rounds_through_its_target_type(road, tmp_path):
    """add_cast_op(a, c, shape, T) stores what NumPy's c[:] = a.astype(T) stores, also where T
    is not c's element type: 0.1 through Float into a Double is 0.10000000149011612."""
    b = _velk.StructuredVELKBuilder("casts")
    inputs = {name: kind for name, kind, _, _, _ in CASTS}
    for name, kind in inputs.items():
        b.add_container(name, pointer(kind), True)
    for _, _, _, output, kind in CASTS:
        b.add_container(output, pointer(kind), True)
    b.add_container("n", scalar(Int64), True)
    for name, _, target, output, _ in CASTS:
        b.add_cast_op(name, output, ["n"], target)
    function = b.move()
    function.validate()
    if road == "dumped and parsed":
        function.dump(str(tmp_path))
        function = _velk.StructuredVELK.parse((tmp_path / "casts.json").read_text())
    elif road != "as built":
        function.expand()
        function = transformed(function, "openmp" if road == "openmp" else "simplify")
    kernel = Kernel(function, tmp_path / "lib")
    n = 64
    rng = np.random.default_rng(9)
    values = {
        "d": np.concatenate([[0.1, 1 / 3, -2.75, -32767.9], rng.uniform(-3e4, 3e4, n - 4)]),
        "i": 2**53 + rng.integers(1, 2**40, n, dtype=np.int64),
        "f": np.concatenate([[0.0, -0.0, np.nan, 1e-40],
                             rng.uniform(-2, 2, n - 4)]).astype(np.float32),
    }
    outputs = {output: np.zeros(n, CAST_DTYPES[kind]) for _, _, _, output, kind in CASTS}
    kernel(*(values[name] for name in inputs), *outputs.values(), n)
    for name, _, target, output, kind in CASTS:
        expected = values[name].astype(CAST_DTYPES[target]).astype(CAST_DTYPES[kind])
        np.testing.assert_array_equal(outputs[output], expected, err_msg=output)


def test_a_cast_to_void_is_refused():
    b = _velk.StructuredVELKBuilder("void_cast")
    for name in ("a", "c"):
        b.add_container(name, pointer(Double), True)
    b.add_cast_op("a", "c", ["4"], _velk.Void)
    with pytest.raises(RuntimeError, match="^CastNode: target type Void holds no value$"):
        b.move().validate()
