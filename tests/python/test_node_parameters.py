"""Library-node parameters with a least value (GEMM leading dimensions, convolution strides,
dilations, kernel and input extents, memory counts): validate() refuses a literal below it, and
the same value given at run time leaves every output as it was, on every road to the compiled
code. Each kernel runs in a child process between guard elements, so that a read or write in
front of an operand, or a division by zero, fails the test instead of the run."""

import json

import numpy as np
import pytest

import _velk
from velk_kernels import called_apart, pointer, scalar, transformed

Double, Int64 = _velk.Double, _velk.Int64
SIZE = 16


def gemm(ld):
    def add(b, y, value):
        b.add_gemm("x0", "x1", y, "1.0", "0.0", "2", "2", "2", **{ld: value})
    return add


def conv(shape=("1", "1", "8"), kernel=("3",), strides=(), dilations=()):
    def add(b, y, value):
        pick = lambda texts: [value if text == "p" else text for text in texts]
        b.add_conv("x0", "x1", y, pick(shape), pick(kernel), pick(strides), [], pick(dilations),
                   "1", "1")
    return add


def _connect(b, block, node, outputs=(), inputs=()):
    for connector, container in inputs:
        b.add_memlet(block, b.add_access(block, container), "void", node, connector)
    for connector, container in outputs:
        b.add_memlet(block, node, connector, b.add_access(block, container), "void")


def memcpy(b, y, value):
    block = b.add_block()
    _connect(b, block, b.add_memcpy(block, f"8*({value})"), [("_dst", y)], [("_src", "x0")])


def memset(b, y, value):
    block = b.add_block()
    _connect(b, block, b.add_memset(block, "0", f"8*({value})"), [("_ptr", y)])


def malloc_and_copies(b, y, value):
    """tmp = malloc(8p); memcpy(tmp, x0, 8p); memcpy(y, tmp, 8p): folded into managed storage
    by simplify()."""
    b.add_container(f"tmp_{y}", pointer(Double))
    block = b.add_block()
    _connect(b, block, b.add_malloc(block, f"8*({value})"), [("_ret", f"tmp_{y}")])
    for source, target in (("x0", f"tmp_{y}"), (f"tmp_{y}", y)):
        block = b.add_block()
        _connect(b, block, b.add_memcpy(block, f"8*({value})"), [("_dst", target)],
                 [("_src", source)])


def gemm_result(x0, x1, lda=2, ldb=2, ldc=2):
    y = np.full(SIZE, -1.0)
    for i in range(2):
        for j in range(2):
            y[i * ldc + j] = sum(x0[i * lda + l] * x1[l * ldb + j] for l in range(2))
    return y


def conv_result(x0, w, length, kernel, stride=1, dilation=1):
    y = np.full(SIZE, -1.0)
    outputs = (length - (dilation * (kernel - 1) + 1)) // stride + 1
    for o in range(outputs):
        y[o] = sum(x0[o * stride + k * dilation] * w[k] for k in range(kernel))
    return y


def copied(x0, count):
    y = np.full(SIZE, -1.0)
    y[:count] = x0[:count]
    return y


# Name, how the node is added with its parameter p, a literal below the minimum with
# validate()'s refusal, the minimum, and the output for p at or above it (x0 = 0, 1, ... and
# x1 = 100, 101, ...). GEMMs whose name ends in "loops" lose their implementation type: they
# are expanded into loops, the others call CBLAS.
GEMMS = [
    ("gemm_lda", gemm("lda"), "1", r"lda 1 is below its minimum max\(1, k\) = 2", 2,
     lambda x0, x1, p: gemm_result(x0, x1, lda=p)),
    ("gemm_ldb", gemm("ldb"), "0", r"ldb 0 is below its minimum max\(1, n\) = 2", 2,
     lambda x0, x1, p: gemm_result(x0, x1, ldb=p)),
    ("gemm_ldc", gemm("ldc"), "-4", r"ldc -4 is below its minimum max\(1, n\) = 2", 2,
     lambda x0, x1, p: gemm_result(x0, x1, ldc=p)),
]
ROWS = GEMMS + [(f"{name}_loops", *rest) for name, *rest in GEMMS] + [
    ("conv_stride", conv(strides=("p",)), "0", "ConvNode: stride of axis 0 must be at least 1",
     1, lambda x0, x1, p: conv_result(x0, x1, 8, 3, stride=p)),
    ("conv_dilation", conv(dilations=("p",)), "-1",
     "ConvNode: dilation of axis 0 must be at least 1", 1,
     lambda x0, x1, p: conv_result(x0, x1, 8, 3, dilation=p)),
    ("conv_kernel", conv(kernel=("p",)), "0",
     "ConvNode: kernel extent of axis 0 must be at least 1", 1,
     lambda x0, x1, p: conv_result(x0, x1, 8, p)),
    ("conv_input", conv(shape=("1", "1", "p"), kernel=("2",)), "1",
     "ConvNode: input extent 1 of axis 0 is smaller than the dilated kernel", 2,
     lambda x0, x1, p: conv_result(x0, x1, p, 2)),
    ("memcpy", memcpy, "-1", "MemcpyNode: Count must not be negative", 0,
     lambda x0, x1, p: copied(x0, p)),
    ("memset", memset, "-1", "MemsetNode: Count must not be negative", 0,
     lambda x0, x1, p: np.where(np.arange(SIZE) < p, 0.0, -1.0)),
    ("malloc", malloc_and_copies, "-1", "MallocNode: Size must not be negative", 0,
     lambda x0, x1, p: copied(x0, p)),
]


def every_row(value, rows=ROWS):
    """One function: each row's node writes its own output, with the parameter `value`."""
    b = _velk.StructuredVELKBuilder("parameters")
    for name in ("x0", "x1", *(f"y_{row[0]}" for row in rows)):
        b.add_container(name, pointer(Double), True)
    b.add_container("p", scalar(Int64), True)
    for name, add, *_ in rows:
        add(b, f"y_{name}", value)
    return b.move()


def loaded(function, folder):
    """The function dumped and parsed, the GEMMs of the "loops" rows without an implementation
    type."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    for block in document["root"]["children"]:
        nodes = block.get("dataflow", {}).get("nodes", [])
        if any(n.get("data", "").endswith("_loops") for n in nodes):
            for node in nodes:
                if node.get("code") == "GEMM":
                    node["implementation_type"] = ""
    return _velk.StructuredVELK.parse(json.dumps(document))


# validate() reads the parameters alone, whatever the implementation.
LITERAL_ROWS = [row for row in ROWS if not row[0].endswith("_loops")]


@pytest.mark.parametrize("row", LITERAL_ROWS, ids=[row[0] for row in LITERAL_ROWS])
def test_a_literal_below_the_minimum_is_refused_by_validate(row):
    function = every_row(row[2], [row])
    with pytest.raises(RuntimeError, match=row[3]):
        function.validate()


ROADS = ["as built", "expanded", "simplified", "normalized", "openmp", "highway",
         "dumped and loaded"]


@pytest.mark.parametrize("road", ROADS)
def test_run_time_parameters_below_their_minimum_change_nothing(road, tmp_path):
    """p below a row's minimum leaves its output as it was (no call, no iteration, nothing
    copied or allocated); at or above it, the row computes."""
    function = loaded(every_row("p"), tmp_path / "built")
    if road == "dumped and loaded":
        function = loaded(function, tmp_path / "again")
    elif road != "as built":
        function.expand()
        if road != "expanded":
            function = transformed(function, road.replace("simplified", "simplify")
                                   .replace("normalized", "normalize"))
    function.validate()
    library = function._compile(str(tmp_path / "lib"),
                                "openmp" if road == "openmp" else "sequential")
    x0, x1 = np.arange(SIZE, dtype=np.float64), np.arange(SIZE, dtype=np.float64) + 100
    values = [-3, 0, 1, 2]
    for value, ys in zip(values, called_apart(library, "parameters", values, SIZE, inputs=2,
                                              outputs=len(ROWS))):
        for (name, _, _, _, minimum, expected), y in zip(ROWS, ys):
            want = expected(x0, x1, value) if value >= minimum else np.full(SIZE, -1.0)
            np.testing.assert_array_equal(y, want, err_msg=f"{name} with p = {value}")


def test_the_cuda_road_tests_the_parameters_before_the_device_steps(tmp_path):
    """No GPU here: scheduled for CUDA, the function compiles, and the cuBLAS products and the
    convolution's nest run only inside the test of their parameters."""
    rows = [row for row in ROWS if row[0] in ("gemm_lda", "gemm_ldc", "conv_stride")]
    function = every_row("p", rows)
    function.expand()
    function.schedule("cuda", "server")
    function.validate()
    function._compile(str(tmp_path / "lib"), "cuda")
    source = (tmp_path / "lib" / "parameters.cpp").read_text()
    assert source.count("cublasDgemm_64(") == 2
    assert source.count("if (2 > 0 && 2 > 0 && 2 <= p) {") == 2
    assert source.index("if(1 <= p)") < source.index("for(n0 = 0;")
