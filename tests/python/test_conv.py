"""Convolution of the builder (add_conv): compiled, run and compared with a NumPy reference
built from sliding_window_view and einsum; the bias through a loaded document; the geometry
that would read outside the input or the weights is refused by validation."""

import copy
import json

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import _velk
from velk_kernels import Kernel, pointer, scalar

Double, Float, Int64 = _velk.Double, _velk.Float, _velk.Int64

X_SHAPE = (2, 3, 16, 16)
W_SHAPE = (4, 3, 3, 3)
# Output name, strides, dilations.
CASES = [("y_plain", (1, 1), (1, 1)), ("y_stride", (2, 2), (1, 1)),
         ("y_dilated", (1, 1), (2, 2)), ("y_mixed", (2, 1), (1, 2))]


def reference(x, w, strides, dilations, bias=None):
    spans = [d * (k - 1) + 1 for d, k in zip(dilations, w.shape[2:])]
    windows = sliding_window_view(x, spans, axis=(2, 3))
    windows = windows[:, :, ::strides[0], ::strides[1], ::dilations[0], ::dilations[1]]
    y = np.einsum("ncijkl,ockl->noij", windows, w)
    if bias is not None:
        y = y + bias[None, :, None, None]
    return y


def output_shape(x_shape, w_shape, strides, dilations):
    spatial = [(d - (dil * (k - 1) + 1)) // s + 1 for d, k, s, dil in
               zip(x_shape[2:], w_shape[2:], strides, dilations)]
    return (x_shape[0], w_shape[0], *spatial)


def texts(values):
    return [str(v) for v in values]


@pytest.fixture(scope="module")
def kernel(tmp_path_factory):
    """Every case of CASES over x of fixed extents, and one over xs of symbolic extents n, c,
    h, wd."""
    b = _velk.StructuredVELKBuilder("conv_cases")
    for name in ["x", "w"] + [case[0] for case in CASES] + ["xs", "y_symbolic"]:
        b.add_container(name, pointer(Double), True)
    for name in ("n", "c", "h", "wd"):
        b.add_container(name, scalar(Int64), True)
    for name, strides, dilations in CASES:
        b.add_conv("x", "w", name, texts(X_SHAPE), texts(W_SHAPE[2:]), texts(strides), [],
                   texts(dilations), str(W_SHAPE[0]), "1")
    b.add_conv("xs", "w", "y_symbolic", ["n", "c", "h", "wd"], ["3", "3"], ["2", "2"],
               ["0", "0", "0", "0"], [], str(W_SHAPE[0]), "1")
    function = b.move()
    function.validate()
    return Kernel(function, tmp_path_factory.mktemp("conv_cases"))


def test_convolutions_match_numpy(kernel):
    rng = np.random.default_rng(5)
    x = rng.standard_normal(X_SHAPE)
    w = rng.standard_normal(W_SHAPE)
    outputs = {name: np.full(output_shape(X_SHAPE, W_SHAPE, s, d), np.nan)
               for name, s, d in CASES}
    assert outputs["y_stride"].shape[2:] == (7, 7)
    assert outputs["y_dilated"].shape[2:] == (12, 12)
    symbolic = np.full(output_shape(X_SHAPE, W_SHAPE, (2, 2), (1, 1)), np.nan)
    kernel(x, w, *[outputs[name] for name, _, _ in CASES], x, symbolic, *X_SHAPE)
    for name, strides, dilations in CASES:
        np.testing.assert_allclose(outputs[name], reference(x, w, strides, dilations),
                                   rtol=1e-12, atol=1e-12, err_msg=name)
    np.testing.assert_allclose(symbolic, reference(x, w, (2, 2), (1, 1)), rtol=1e-12,
                               atol=1e-12)


@pytest.mark.parametrize("height", [0, 1, 2, 3, 4])
def test_too_small_symbolic_inputs_give_no_iterations(kernel, height):
    # With a 3-high kernel and stride 2, heights 0 to 2 have no output row: nothing is read
    # or written (truncating division would have made one row and read past the input).
    rng = np.random.default_rng(height)
    x = rng.standard_normal(X_SHAPE)
    w = rng.standard_normal(W_SHAPE)
    small_shape = (1, 3, height, 5)
    small = rng.standard_normal(small_shape)
    rows = max(0, (height - 3) // 2 + 1)
    # Room for rows a faulty nest would write; only the real ones may change.
    symbolic = np.full(4 * 2 * 2, np.nan)
    outputs = [np.zeros(output_shape(X_SHAPE, W_SHAPE, s, d)) for _, s, d in CASES]
    kernel(x, w, *outputs, small, symbolic, *small_shape)
    written = 4 * rows * 2
    assert np.isnan(symbolic[written:]).all()
    if rows:
        expected = reference(small, w, (2, 2), (1, 1)).reshape(-1)
        np.testing.assert_allclose(symbolic[:written], expected, rtol=1e-12, atol=1e-12)


def with_bias(document):
    """The document with a container "bias" wired into the convolution's input "B"."""
    document = copy.deepcopy(document)
    block = document["root"]["children"][0]["dataflow"]
    conv = next(n for n in block["nodes"] if n["type"] == "library_node")
    x_edge = next(e for e in block["edges"] if e["dst_conn"] == "X")
    x_node = next(n for n in block["nodes"] if n["element_id"] == x_edge["src"])
    bias_node = dict(copy.deepcopy(x_node), element_id=100000, data="bias")
    bias_edge = dict(copy.deepcopy(x_edge), element_id=100001, src=100000, dst=conv["element_id"],
                     dst_conn="B")
    block["nodes"].append(bias_node)
    block["edges"].append(bias_edge)
    document["element_counter"] = max(document["element_counter"], 100001)
    return document


def test_bias_from_a_loaded_document(tmp_path):
    b = _velk.StructuredVELKBuilder("conv_bias")
    for name in ("x", "w", "y", "bias"):
        b.add_container(name, pointer(Double), True)
    b.add_conv("x", "w", "y", texts(X_SHAPE), ["3", "3"], ["2", "1"], [], ["1", "2"],
               str(W_SHAPE[0]), "1")
    function = b.move()
    function.dump(str(tmp_path / "plain"))
    document = json.loads((tmp_path / "plain" / "conv_bias.json").read_text())
    block = document["root"]["children"][0]["dataflow"]
    assert [e["dst_conn"] for e in block["edges"] if e["dst_conn"] in "XWB"] == ["X", "W"]
    loaded = _velk.StructuredVELK.parse(json.dumps(with_bias(document)))
    loaded.validate()
    compiled = Kernel(loaded, tmp_path / "compiled")
    rng = np.random.default_rng(8)
    x = rng.standard_normal(X_SHAPE)
    w = rng.standard_normal(W_SHAPE)
    bias = rng.standard_normal(W_SHAPE[0])
    y = np.full(output_shape(X_SHAPE, W_SHAPE, (2, 1), (1, 2)), np.nan)
    compiled(x, w, y, bias)
    np.testing.assert_allclose(y, reference(x, w, (2, 1), (1, 2), bias), rtol=1e-12, atol=1e-12)


def refused(**changes):
    """The message with which validation refuses a convolution of x [1, 3, 8, 8] with 3x3
    weights after the given changes of add_conv's arguments."""
    arguments = dict(shape=["1", "3", "8", "8"], kernel_shape=["3", "3"], strides=[], pads=[],
                     dilations=[], output_channels="4", group="1")
    arguments.update(changes)
    b = _velk.StructuredVELKBuilder("refused")
    for name in ("x", "w", "y"):
        b.add_container(name, pointer(Float), True)
    b.add_conv("x", "w", "y", **arguments)
    function = b.move()
    with pytest.raises(RuntimeError) as failure:
        function.validate()
    return str(failure.value)


def test_what_would_read_outside_the_tensors_is_refused():
    assert refused(pads=["1", "1", "1", "1"]) == (
        "ConvNode: padding is not supported, pads must be 0 (found 1)")
    assert refused(group="3") == "ConvNode: group 3 is not supported, only group 1"
    assert refused(shape=["1", "3", "8", "8", "8"]) == (
        "ConvNode shape must have 2 + 2 extents (N, C_in and one per kernel dimension), found 5")
    assert refused(shape=["8", "8"]) == (
        "ConvNode shape must have 2 + 2 extents (N, C_in and one per kernel dimension), found 2")
    assert refused(shape=["1", "3", "8", "4"], dilations=["1", "2"]) == (
        "ConvNode: input extent 4 of axis 1 is smaller than the dilated kernel")
    assert refused(strides=["0", "1"]) == "ConvNode: stride of axis 0 must be at least 1"


def test_inputs_must_be_containers_and_the_bias_is_never_wired(tmp_path):
    b = _velk.StructuredVELKBuilder("inputs")
    for name in ("x", "w", "y"):
        b.add_container(name, pointer(Double), True)
    with pytest.raises(RuntimeError, match="^ConvNode input must be a variable: 2.0$"):
        b.add_conv("x", "2.0", "y", ["1", "1", "4"], ["3"], [], [], [], "1", "1")
    b.add_conv("x", "w", "y", ["1", "1", "4"], ["3"], [], [], [], "1", "1")
    function = b.move()
    function.dump(str(tmp_path))
    blocks = json.loads((tmp_path / "inputs.json").read_text())["root"]["children"]
    connectors = [[e["dst_conn"] for e in block["dataflow"]["edges"]] for block in blocks]
    # The failed call leaves nothing behind.
    assert connectors == [["X", "W", "void"]]
    node = next(n for n in blocks[0]["dataflow"]["nodes"] if n["type"] == "library_node")
    assert node["code"] == "ml::Conv"
    assert node["pads"] == [] and node["group"] == "1"
