"""The activations (only readers and clones make them, so the test writes their documents),
compiled, run and compared with their formulas in NumPy, connected alpha and beta included;
and add_cast_op against astype."""

import copy
import json
import math

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, pointer, scalar

Int32, Int64, Float, Double = _velk.Int32, _velk.Int64, _velk.Float, _velk.Double
DTYPES = {Double: np.float64, Float: np.float32}
N = 12

# output, code, input, what feeds "alpha" and "beta" (None: unconnected)
CASES = [
    ("y_relu", "ml::ReLU", "x", None, None),
    ("y_sigmoid", "ml::Sigmoid", "x", None, None),
    ("y_elu", "ml::Elu", "x", None, None),
    ("y_elu_a", "ml::Elu", "x", "alpha", None),
    ("y_leaky", "ml::LeakyReLU", "x", None, None),
    ("y_leaky_a", "ml::LeakyReLU", "x", "alpha", None),
    ("y_hard", "ml::HardSigmoid", "x", None, None),
    ("y_hard_ab", "ml::HardSigmoid", "x", "0.25", "beta"),
    # In place: X is Y.
    ("z_elu", "ml::Elu", "z_elu", "alpha", None),
    ("z_leaky", "ml::LeakyReLU", "z_leaky", "alpha", None),
    ("z_hard", "ml::HardSigmoid", "z_hard", "alpha", "beta"),
]


def formulas(x, alpha, beta):
    # NaN follows each formula: ELU's gives NaN; ReLU, leaky ReLU and hard sigmoid clamp with
    # C's fmax and fmin, which take the number over a NaN.
    elu = lambda a: np.where(x > 0, x, a * (np.exp(x) - 1))
    leaky = lambda a: a * np.fmin(x, 0) + np.fmax(x, 0)
    hard = lambda a, b: np.fmax(np.fmin(a * x + b, 1), 0)
    return {
        "y_relu": np.fmax(x, 0),
        "y_sigmoid": 1 / (1 + np.exp(-x)),
        "y_elu": elu(1.0),
        "y_elu_a": elu(alpha),
        "y_leaky": leaky(1.0),
        "y_leaky_a": leaky(alpha),
        "y_hard": hard(0.2, 0.5),
        "y_hard_ab": hard(0.25, beta),
        "z_elu": elu(alpha),
        "z_leaky": leaky(alpha),
        "z_hard": hard(alpha, beta),
    }


def activation_document(kind, folder, cases=CASES):
    """Every case as an element-wise operation the builder makes, rewritten into the
    activation: "A" becomes "X", "B" "alpha", "C" "Y"; "beta" is wired by hand."""
    b = _velk.StructuredVELKBuilder(f"activations_{kind.name}")
    b.add_container("x", pointer(kind), True)
    for name in ("alpha", "beta"):
        b.add_container(name, scalar(kind), True)
    b.add_container("n", scalar(Int64), True)
    for name, _, x, alpha, _ in cases:
        b.add_container(name, pointer(kind), True)
        if alpha is None:
            b.add_elementwise_unary_op("exp", x, name, ["n"])
        else:
            b.add_elementwise_op("add", x, alpha, name, ["n"])
    b.move().dump(str(folder))
    document = json.loads((folder / f"activations_{kind.name}.json").read_text())
    blocks = document["root"]["children"]
    # A read of the container alpha, copied as the read of beta where beta is wired.
    alpha_graph = blocks[[c[0] for c in cases].index("y_elu_a")]["dataflow"]
    alpha_edge = next(e for e in alpha_graph["edges"] if e["dst_conn"] == "B")
    alpha_node = next(n for n in alpha_graph["nodes"] if n["element_id"] == alpha_edge["src"])
    for index, (block, (_, code, _, _, beta)) in enumerate(zip(blocks, cases)):
        graph = block["dataflow"]
        node = next(n for n in graph["nodes"] if n["type"] == "library_node")
        node["code"] = code
        for edge in graph["edges"]:
            edge["dst_conn"] = {"A": "X", "B": "alpha"}.get(edge["dst_conn"], edge["dst_conn"])
            edge["src_conn"] = {"C": "Y"}.get(edge["src_conn"], edge["src_conn"])
        if beta is not None:
            new_id = 1000000 + 10 * index
            graph["nodes"].append(dict(copy.deepcopy(alpha_node), element_id=new_id,
                                       data="beta"))
            graph["edges"].append(dict(copy.deepcopy(alpha_edge), element_id=new_id + 1,
                                       src=new_id, dst=node["element_id"], dst_conn="beta"))
            # The counter stays at or above every id, as the reader requires.
            document["element_counter"] = max(document["element_counter"], new_id + 1)
    return document


_KERNELS = {}


@pytest.fixture(scope="module")
def kernels(tmp_path_factory):
    def get(kind):
        if kind not in _KERNELS:
            folder = tmp_path_factory.mktemp(f"activations_{kind.name}")
            document = activation_document(kind, folder / "written")
            function = _velk.StructuredVELK.parse(json.dumps(document))
            function.validate()
            _KERNELS[kind] = Kernel(function, folder / "compiled")
        return _KERNELS[kind]
    return get


@pytest.mark.parametrize("kind", [Double, Float], ids=lambda k: k.name)
def test_activations_match_their_formulas(kernels, kind):
    kernel = kernels(kind)
    dtype = DTYPES[kind]
    x = np.array([-30, -3, -1, -0.25, 0, 0.25, 1, 3, 30, np.nan, np.inf, -np.inf], dtype)
    alpha, beta = dtype(0.3), dtype(0.4)
    outputs = {name: (x.copy() if name.startswith("z_") else np.full(N, 77, dtype))
               for name, *_ in CASES}
    kernel(x, alpha, beta, N, *outputs.values())
    tolerance = {Double: 1e-12, Float: 2e-6}[kind]
    with np.errstate(invalid="ignore", over="ignore"):
        expected = formulas(x.astype(np.float64), float(alpha), float(beta))
    for name, *_ in CASES:
        np.testing.assert_allclose(outputs[name], expected[name], rtol=tolerance,
                                   atol=tolerance, err_msg=name)


def test_alpha_scales_only_the_negative_branch(tmp_path):
    """With alpha wired to an argument, ELU gave NaN for every input at alpha = NaN, and NaN for
    x >= 0 at alpha = inf (alpha times the 0 of the negative branch): 2.0 stays 2.0 now, for
    every alpha. Bit for bit against NumPy (the exponential through the C library's exp, as
    math.exp calls it); leaky ReLU of NaN is 0, as fmax gives."""
    cases = [case for case in CASES if case[0] in ("y_elu_a", "y_leaky_a")]
    folder = tmp_path / "written"
    function = _velk.StructuredVELK.parse(
        json.dumps(activation_document(Double, folder, cases)))
    function.validate()
    kernel = Kernel(function, tmp_path / "compiled")
    x = np.array([2.0, 0.5, 0.0, -1.0, -0.25, -np.inf, np.inf, np.nan])
    below = np.array([0.0 if v >= 0 else math.exp(v) - 1 for v in x])
    for alpha in (np.nan, np.inf, -np.inf, 0.0, 2.0):
        elu, leaky = np.full(len(x), 77.0), np.full(len(x), 77.0)
        kernel(x, alpha, 0.0, len(x), elu, leaky)
        with np.errstate(invalid="ignore"):
            np.testing.assert_array_equal(elu, np.where(x >= 0, x, alpha * below),
                                          err_msg=f"ELU, alpha {alpha}")
            np.testing.assert_array_equal(leaky, np.where(x < 0, alpha * x, np.fmax(x, 0)),
                                          err_msg=f"leaky ReLU, alpha {alpha}")
        assert elu[0] == 2.0 and leaky[0] == 2.0


def test_cast_matches_astype(tmp_path):
    b = _velk.StructuredVELKBuilder("casts")
    b.add_container("xf", pointer(Float), True)
    b.add_container("xi", pointer(Int32), True)
    b.add_container("yd", pointer(Double), True)
    b.add_container("yf", pointer(Float), True)
    b.add_container("y3", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_cast_op("xf", "yd", ["n"], Double)
    b.add_cast_op("xi", "yf", ["n"], Float)
    b.add_cast_op("3", "y3", ["n"], Double)
    function = b.move()
    function.validate()
    # The cast survives writing and reading, its target type included.
    function.dump(str(tmp_path / "written"))
    text = (tmp_path / "written" / "casts.json").read_text()
    casts = [n for block in json.loads(text)["root"]["children"]
             for n in block["dataflow"]["nodes"] if n.get("code") == "ml::Cast"]
    assert [c["target_type"] for c in casts] == [15, 14, 15]
    kernel = Kernel(_velk.StructuredVELK.parse(text), tmp_path / "compiled")
    xf = np.array([-1.5, 0.1, 3.25e7, -0.0, 2.0 ** -20], np.float32)
    xi = np.array([-7, 0, 16777217, 2 ** 31 - 1, -(2 ** 31)], np.int32)
    yd, yf, y3 = np.zeros(5), np.zeros(5, np.float32), np.zeros(5)
    kernel(xf, xi, yd, yf, y3, 5)
    np.testing.assert_array_equal(yd, xf.astype(np.float64))
    np.testing.assert_array_equal(yf, xi.astype(np.float32))
    np.testing.assert_array_equal(y3, np.full(5, 3.0))
