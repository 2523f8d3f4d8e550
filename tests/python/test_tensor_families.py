"""One operation of each tensor family (element-wise, reduction, softmax, broadcast and
transpose, convolution, cast, an activation) in one kernel, run the two ways users run it:
expanded, simplified and scheduled for OpenMP, on sizes that start threads; and written, read
back and compiled. Checked against NumPy on inputs with NaN and infinities and softmax rows near
the float maximum, and on extents of 0 and -1, which run no iteration: only a reduction over an
empty axis writes, its identity."""

import json

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import _velk
from velk_kernels import Kernel, parallel_writes, pointer, scalar

Int64, Float, Double = _velk.Int64, _velk.Float, _velk.Double
F32_MAX = np.finfo(np.float32).max
INPUTS = ("a", "b", "s", "x", "w")
# Output, element type and how the kernel computes it; the activation is written as "abs" and
# turned into an ELU in the document, the only way one reaches a function.
NM = ["n", "m"]
FAMILIES = [
    ("y_div", Float, lambda b: b.add_elementwise_op("div", "a", "b", "y_div", NM)),
    ("y_sum", Float, lambda b: b.add_reduce_op("sum", "a", "y_sum", NM, [1], False)),
    ("y_mean", Float, lambda b: b.add_reduce_op("mean", "b", "y_mean", ["n", "2"], [1], False)),
    ("y_softmax", Float, lambda b: b.add_reduce_op("softmax", "s", "y_softmax", NM, [1], False)),
    ("y_bcast", Float, lambda b: b.add_broadcast("a", "y_bcast", ["1", "m"], NM)),
    ("y_t", Float, lambda b: b.add_transpose("a", "y_t", NM, [])),
    ("y_conv", Float, lambda b: b.add_conv("x", "w", "y_conv", ["n", "3", "h", "h"], ["3", "3"],
                                           [], [], [], "2", "1")),
    ("y_cast", Double, lambda b: b.add_cast_op("a", "y_cast", NM, Double)),
    ("y_elu", Float, lambda b: b.add_elementwise_unary_op("abs", "a", "y_elu", NM)),
]
W_SHAPE = (2, 3, 3, 3)
# Every parallel map starts threads from 2^18 operations a run: 512 x 512 elements pass for each
# nest over [n, m], 512 images of 8 x 8 for the convolution.
THREADED = (512, 512, 8)


def document(folder):
    b = _velk.StructuredVELKBuilder("tensor_families")
    for name in INPUTS:
        b.add_container(name, pointer(Float), True)
    for name in ("n", "m", "h"):
        b.add_container(name, scalar(Int64), True)
    for name, kind, add in FAMILIES:
        b.add_container(name, pointer(kind), True)
        add(b)
    b.move().dump(str(folder))
    text = json.loads((folder / "tensor_families.json").read_text())
    for block in text["root"]["children"]:
        for node in block["dataflow"]["nodes"]:
            if node.get("code") == "ml::Abs":
                node["code"] = "ml::Elu"
    return json.dumps(text)


@pytest.fixture(scope="module", params=["scheduled", "loaded"])
def kernel(request, tmp_path_factory):
    folder = tmp_path_factory.mktemp(request.param)
    function = _velk.StructuredVELK.parse(document(folder / "written"))
    if request.param == "scheduled":
        function.expand()
        function.simplify()
        function.validate()
        function.schedule("openmp", "server")
        parallel = parallel_writes(function, folder / "scheduled")
        assert {name for name, _, _ in FAMILIES} <= parallel
    return Kernel(function, folder / "compiled")


def with_specials(array, values):
    flat = array.reshape(-1)
    count = min(len(values), flat.size)
    flat[:count] = values[:count]
    return array


def inputs(n, m, h, rng):
    a = with_specials(rng.standard_normal((n, m)).astype(np.float32),
                      [np.nan, np.inf, -np.inf, 0, 2, -1, 3])
    b = with_specials(rng.standard_normal((n, m)).astype(np.float32),
                      [1, 2, 3, 0, 0, -np.inf, np.nan, np.inf])
    s = rng.uniform(-30, 30, (n, m)).astype(np.float32)
    # Rows near the float maximum (exp of them overflows), and rows with NaN and infinities.
    for row, values in enumerate([[F32_MAX, F32_MAX, -F32_MAX, F32_MAX * 0.5],
                                  [-F32_MAX, F32_MAX * 0.99, F32_MAX * 0.98],
                                  [1, np.nan], [-np.inf, 2], [3, np.inf]]):
        if row < n:
            with_specials(s[row], values)
    x = with_specials(rng.standard_normal((n, 3, h, h)).astype(np.float32),
                      [1, np.nan, 2, np.inf, -np.inf])
    w = rng.standard_normal(W_SHAPE).astype(np.float32)
    return {"a": a, "b": b, "s": s, "x": x, "w": w}


def conv(x, w):
    n, _, h, _ = x.shape
    if h < w.shape[2] or n == 0:
        return np.zeros((n, w.shape[0], max(h - 2, 0), max(h - 2, 0)))
    windows = sliding_window_view(x.astype(np.float64), w.shape[2:], axis=(2, 3))
    return np.einsum("ncijkl,ockl->noij", windows, w)


def softmax(s):
    if s.size == 0:
        return s
    e = np.exp(s - np.max(s, axis=1, keepdims=True))
    return e / np.sum(e, axis=1, keepdims=True)


def references(x, b_argument, n):
    a, b = x["a"].astype(np.float64), x["b"].astype(np.float64)
    # The mean reads the first 2 n elements of b, whatever its own shape.
    pairs = b_argument[:2 * n].astype(np.float64).reshape(n, 2)
    return {
        "y_div": a / b,
        "y_sum": np.sum(a, axis=1),
        "y_mean": np.mean(pairs, axis=1),
        "y_softmax": softmax(x["s"].astype(np.float64)),
        "y_bcast": np.broadcast_to(a[:1], a.shape),
        "y_t": a.T,
        "y_conv": conv(x["x"], x["w"]),
        "y_cast": a,
        "y_elu": np.where(a > 0, a, np.exp(a) - 1),
    }


# Room past each array that the kernel must leave alone.
PAD = 16
SENTINEL = 77


@pytest.mark.parametrize("n, m, h", [THREADED, (0, 512, 8), (512, 0, 2), (-1, 5, 8), (4, -1, -3)],
                         ids=["threads", "n=0", "m=0", "n=-1", "m=-1"])
def test_each_family_matches_numpy(kernel, n, m, h):
    rng = np.random.default_rng(7)
    # A negative extent holds no element: NumPy sees it as 0.
    x = inputs(max(n, 0), max(m, 0), max(h, 0), rng)
    # b holds at least the [n, 2] that the mean reads.
    arguments = {name: np.concatenate([x[name].reshape(-1), np.zeros(2 * max(n, 0) + PAD,
                                                                      np.float32)])
                 for name in INPUTS}
    with np.errstate(all="ignore"):
        expected = references(x, arguments["b"], max(n, 0))
    outputs = {name: np.full(expected[name].size + PAD, SENTINEL,
                             np.float64 if kind == Double else np.float32)
               for name, kind, _ in FAMILIES}
    kernel(*[arguments[name] for name in INPUTS], n, m, h, *outputs.values())
    for name, kind, _ in FAMILIES:
        want = np.ravel(expected[name])
        got = outputs[name]
        np.testing.assert_allclose(got[:want.size], want, rtol=2e-5, atol=2e-5, err_msg=name)
        assert (got[want.size:] == SENTINEL).all(), name
