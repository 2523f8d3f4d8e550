"""Broadcast, transpose and softmax of the builder (add_broadcast, add_transpose and
add_reduce_op "softmax"), compiled, run and compared with NumPy; shapes and permutations the
nodes cannot serve are refused."""

import json

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, pointer, scalar

Int64, Float, Double = _velk.Int64, _velk.Float, _velk.Double
DTYPES = {Double: np.float64, Float: np.float32}
N, M, K = 3, 5, 4

# output name, its element count, how the function computes it
CASES = [
    ("y_row", N * M, lambda b: b.add_broadcast("r", "y_row", ["1", "m"], ["n", "m"])),
    # Dimensions pair from the outermost: [n] spreads along the inner m.
    ("y_col", N * M, lambda b: b.add_broadcast("v", "y_col", ["n"], ["n", "m"])),
    ("y_all", N * M, lambda b: b.add_broadcast("v", "y_all", [], ["n", "m"])),
    ("y_t", N * M, lambda b: b.add_transpose("x", "y_t", ["n", "m"], [])),
    ("y_t3", N * M * K, lambda b: b.add_transpose("x3", "y_t3", ["n", "m", "k"], [0, 2, 1])),
    ("y_lit", N, lambda b: b.add_transpose("2.5", "y_lit", ["n"], [])),
    ("y_s1", N * M, lambda b: b.add_reduce_op("softmax", "x", "y_s1", ["n", "m"], [1], False)),
    ("y_s_last", N * M,
     lambda b: b.add_reduce_op("softmax", "x", "y_s_last", ["n", "m"], [-1], False)),
    ("y_s0", N * M, lambda b: b.add_reduce_op("softmax", "x", "y_s0", ["n", "m"], [0], False)),
    ("y_s01", N * M,
     lambda b: b.add_reduce_op("softmax", "x", "y_s01", ["n", "m"], [0, 1], False)),
]

_KERNELS = {}


@pytest.fixture(scope="module")
def kernels(tmp_path_factory):
    """One compiled function per element type holding every case, shared by the tests."""
    def get(kind):
        if kind not in _KERNELS:
            b = _velk.StructuredVELKBuilder(f"layout_{kind.name}")
            for name in ("x", "x3", "r", "v"):
                b.add_container(name, pointer(kind), True)
            for name in ("n", "m", "k"):
                b.add_container(name, scalar(Int64), True)
            for name, _, add in CASES:
                b.add_container(name, pointer(kind), True)
                add(b)
            function = b.move()
            function.validate()
            folder = tmp_path_factory.mktemp(f"layout_{kind.name}")
            _KERNELS[kind] = (Kernel(function, folder), folder)
        return _KERNELS[kind]
    return get


def softmax(x, axis):
    e = np.exp(x - np.max(x, axis=axis, keepdims=True))
    return e / np.sum(e, axis=axis, keepdims=True)


@pytest.mark.parametrize("kind", [Double, Float], ids=lambda k: k.name)
def test_layout_and_softmax_match_numpy(kernels, kind):
    kernel, _ = kernels(kind)
    dtype = DTYPES[kind]
    rng = np.random.default_rng(5)
    x = rng.uniform(-30, 30, (N, M)).astype(dtype)
    x3 = rng.uniform(-4, 4, (N, M, K)).astype(dtype)
    r = rng.uniform(-4, 4, (1, M)).astype(dtype)
    v = rng.uniform(-4, 4, N).astype(dtype)
    outputs = {name: np.full(size, 77, dtype) for name, size, _ in CASES}
    kernel(x, x3, r, v, N, M, K, *outputs.values())
    expected = {
        "y_row": np.broadcast_to(r, (N, M)),
        "y_col": np.broadcast_to(v[:, None], (N, M)),
        "y_all": np.broadcast_to(v[0], (N, M)),
        "y_t": np.transpose(x),
        "y_t3": np.transpose(x3, (0, 2, 1)),
        "y_lit": np.full(N, 2.5),
        "y_s1": softmax(x, 1),
        "y_s_last": softmax(x, -1),
        "y_s0": softmax(x, 0),
        "y_s01": softmax(x, (0, 1)),
    }
    tolerance = {Double: 1e-12, Float: 2e-6}[kind]
    for name, _, _ in CASES:
        np.testing.assert_allclose(outputs[name], np.ravel(expected[name]), rtol=tolerance,
                                   atol=tolerance, err_msg=name)


def test_softmax_frees_every_temporary(kernels):
    kernel, folder = kernels(Double)
    source = (folder / f"{kernel.name}.cpp").read_text()
    assert source.count("malloc(") == source.count("free(") == 6 * 4


def builder_with(name, kind=Double):
    b = _velk.StructuredVELKBuilder(name)
    for container in ("x", "y"):
        b.add_container(container, pointer(kind), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("m", scalar(Int64), True)
    return b


def test_shapes_and_permutations_that_do_not_fit_are_refused(tmp_path):
    for input_shape, output_shape, message in (
            (["m"], ["n", "m"], "Input dimension 0 of size m must be 1 or equal to output "
                                "dimension n"),
            (["n", "m"], ["n"], "Input dimension 1 of size m has no output dimension and must "
                                "be 1"),
            (["n"], [], "The output shape must not be empty")):
        b = builder_with("bad_broadcast")
        b.add_broadcast("x", "y", input_shape, output_shape)
        with pytest.raises(RuntimeError, match=f"^BroadcastNode: {message}$"):
            b.move().validate()

    for perm, message in (([0], "Permutation rank must match shape rank"),
                          ([1, 1], "Permutation must hold every axis exactly once"),
                          ([0, 2], "Permutation must hold every axis exactly once")):
        b = builder_with("bad_transpose")
        with pytest.raises(ValueError, match=f"^{message}$"):
            b.add_transpose("x", "y", ["n", "m"], perm)
        function = b.move()
        function.dump(str(tmp_path))
        # The refused call leaves nothing behind.
        document = json.loads((tmp_path / "bad_transpose.json").read_text())
        assert document["root"]["children"] == []

    b = builder_with("softmax_keepdims")
    with pytest.raises(RuntimeError, match="^Unsupported attribute on library node: softmax$"):
        b.add_reduce_op("softmax", "x", "y", ["n", "m"], [1], True)
    b = builder_with("softmax_rank0")
    b.add_reduce_op("softmax", "x", "y", [], [], False)
    with pytest.raises(RuntimeError, match="^SoftmaxNode: Softmax needs a shape of rank 1 or "
                                           "more$"):
        b.move().validate()
