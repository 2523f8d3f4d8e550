"""Reductions of the builder (add_reduce_op): sum, max, min, mean and population standard
deviation over chosen axes, with and without kept dimensions, compiled, run and compared with
NumPy; integer extremes as start values; temporaries freed; sums of 10^7 Float and Half
elements as exact as one rounding, as built, simplified, on OpenMP threads and loaded."""

import ctypes
import json

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, parallel_writes, pointer, scalar

Int32, Int64, UInt8, UInt64 = _velk.Int32, _velk.Int64, _velk.UInt8, _velk.UInt64
Int128, UInt128, Float, Double = _velk.Int128, _velk.UInt128, _velk.Float, _velk.Double
Half = _velk.Half
DTYPES = {Double: np.float64, Float: np.float32, Int32: np.int32, UInt8: np.uint8}
AXES = [(0,), (1,), (0, 1), (-1,), (1, 1)]
N, M = 3, 5


def ops_of(kind):
    return ["sum", "max", "min"] + (["mean", "std"] if kind in (Float, Double) else [])


def cases(kind):
    """(output name, op, axes, keepdims) of every reduction one function computes."""
    return [(f"y_{op}_{i}_{int(keep)}", op, axes, keep)
            for op in ops_of(kind) for i, axes in enumerate(AXES) for keep in (False, True)]


def reduced(axes):
    return tuple(sorted({a % 2 for a in axes}))


def output_size(axes):
    kept = [e for d, e in enumerate((N, M)) if d not in reduced(axes)]
    return int(np.prod(kept)) if kept else 1


_KERNELS = {}


@pytest.fixture(scope="module")
def kernels(tmp_path_factory):
    """One compiled function per element type holding every case, shared by the tests."""
    def get(kind):
        if kind not in _KERNELS:
            b = _velk.StructuredVELKBuilder(f"reduce_{kind.name}")
            b.add_container("x", pointer(kind), True)
            b.add_container("n", scalar(Int64), True)
            b.add_container("m", scalar(Int64), True)
            for name, op, axes, keep in cases(kind):
                b.add_container(name, pointer(kind), True)
                b.add_reduce_op(op, "x", name, ["n", "m"], list(axes), keep)
            function = b.move()
            function.validate()
            _KERNELS[kind] = Kernel(function, tmp_path_factory.mktemp(f"reduce_{kind.name}"))
        return _KERNELS[kind]
    return get


def reference(op, x, axes, keep):
    axis = reduced(axes)
    if op == "sum":
        return np.sum(x, axis=axis, keepdims=keep, dtype=x.dtype)
    if op == "mean":
        return np.mean(x, axis=axis, keepdims=keep, dtype=x.dtype)
    if op == "std":
        return np.std(x, axis=axis, keepdims=keep, dtype=x.dtype)
    return {"max": np.max, "min": np.min}[op](x, axis=axis, keepdims=keep)


@pytest.mark.parametrize("kind", [Double, Float, Int32, UInt8], ids=lambda k: k.name)
def test_reductions_match_numpy(kernels, kind):
    kernel = kernels(kind)
    dtype = DTYPES[kind]
    rng = np.random.default_rng(3)
    if kind in (Int32, UInt8):
        x = rng.integers(0 if kind == UInt8 else -50, 15, (N, M)).astype(dtype)
    else:
        x = rng.uniform(-4, 4, (N, M)).astype(dtype)
    outputs = {name: np.full(output_size(axes), 77, dtype) for name, _, axes, _ in cases(kind)}
    kernel(x, N, M, *outputs.values())
    tolerance = {Double: 1e-12, Float: 2e-6}.get(kind, 0)
    for name, op, axes, keep in cases(kind):
        expected = np.ravel(reference(op, x, axes, keep))
        np.testing.assert_allclose(outputs[name], expected, rtol=tolerance, atol=tolerance,
                                   err_msg=name)


def test_std_of_constant_float32_data_is_zero(kernels):
    """Exactly 0 where the mean is exact; a rounded mean leaves a tiny number, never the NaN of
    a negative variance."""
    kernel = kernels(Float)
    for value, bound in ((0.5, 0), (0.1, 1e-7)):
        x = np.full((N, M), value, np.float32)
        outputs = {name: np.full(output_size(axes), 77, np.float32)
                   for name, _, axes, _ in cases(Float)}
        kernel(x, N, M, *outputs.values())
        for name, op, _, _ in cases(Float):
            if op == "std":
                assert np.all(np.abs(outputs[name]) <= bound), (value, name, outputs[name])


def test_axes_outside_the_rank_are_refused():
    for axes in ([2], [-3], [0, 7]):
        b = _velk.StructuredVELKBuilder("bad_axes")
        b.add_container("x", pointer(Double), True)
        b.add_container("y", pointer(Double), True)
        b.add_reduce_op("sum", "x", "y", ["4", "5"], axes, False)
        function = b.move()
        with pytest.raises(RuntimeError, match=f"^ReduceNode: Axis {axes[-1]} is out of range "
                                               "for rank 2$"):
            function.validate()
    b = _velk.StructuredVELKBuilder("bad_op")
    b.add_container("x", pointer(Double), True)
    with pytest.raises(RuntimeError, match="^Unsupported reduce operation: Sum$"):
        b.add_reduce_op("Sum", "x", "x", ["4"], [0], False)


# Sums over 10^7 elements of the narrow floating types NumPy has (BFloat sums run in
# test_bfloat.py; reduce_node_test checks that they are in Double too).
ROWS, COLUMNS = 1000, 10000
NARROW = {Float: np.float32, Half: np.float16}
EPSILON = {Float: 2.0**-23, Half: 2.0**-10}
SUMS = [(op, axes) for op in ("sum", "mean", "std") for axes in ((1,), (0, 1))]


def narrow_sums():
    b = _velk.StructuredVELKBuilder("narrow_sums")
    b.add_container("n", scalar(Int64), True)
    b.add_container("m", scalar(Int64), True)
    for kind in NARROW:
        b.add_container(f"x_{kind.name}", pointer(kind), True)
        for op, axes in SUMS:
            name = f"{op}{len(axes)}_{kind.name}"
            b.add_container(name, pointer(kind), True)
            b.add_reduce_op(op, f"x_{kind.name}", name, ["n", "m"], list(axes), False)
    return b.move()


@pytest.fixture(scope="module", params=["as built", "simplified", "openmp", "loaded"])
def narrow_kernel(request, tmp_path_factory):
    folder = tmp_path_factory.mktemp("narrow")
    function = narrow_sums()
    if request.param == "loaded":
        function.dump(str(folder))
        function = _velk.StructuredVELK.parse((folder / "narrow_sums.json").read_text())
    elif request.param != "as built":
        function.expand()
        function.simplify()
        function.validate()
        if request.param == "openmp":
            function.schedule("openmp", "server")
            rows = {f"{op}1_{kind.name}" for kind in NARROW for op in ("sum", "mean", "std")}
            assert rows <= parallel_writes(function, folder / "scheduled")
    return Kernel(function, folder / "compiled")


@pytest.mark.parametrize("data", ["0.1", "uniform"])
def test_narrow_sums_round_once(narrow_kernel, data):
    """Rows of 10^4 and the whole of 10^7 elements: a Float accumulator put the mean of 10^7
    values of 0.1 8.8 % off and their standard deviation at 0.0086; a Half one stops at 256."""
    shape = (ROWS, COLUMNS)
    values = (np.full(shape, 0.1) if data == "0.1"
              else np.random.default_rng(5).uniform(0, 1, shape))
    arguments, results = [ROWS, COLUMNS], []
    for kind, dtype in NARROW.items():
        x = values.astype(dtype)
        exact = x.astype(np.float64)
        arguments.append(x)
        for op, axes in SUMS:
            out = np.zeros(ROWS if axes == (1,) else 1, dtype)
            arguments.append(out)
            # Rounded once: Half's sum of the 10^7 elements is past its largest value.
            with np.errstate(over="ignore"):
                want = np.ravel(getattr(np, op)(exact, axis=axes)).astype(dtype)
            results.append((kind, op, axes, out, want.astype(np.float64)))
    narrow_kernel(*arguments)
    for kind, op, axes, out, want in results:
        got = out.astype(np.float64)
        np.testing.assert_allclose(got, want, rtol=EPSILON[kind], atol=EPSILON[kind] * 1e-3,
                                   err_msg=f"{op} over {axes} of {kind.name}")


# kind, bytes per element, lowest, highest (as Python ints)
EXTREMES = [
    (Int64, 8, -2**63, 2**63 - 1),
    (UInt64, 8, 0, 2**64 - 1),
    (Int128, 16, -2**127, 2**127 - 1),
    (UInt128, 16, 0, 2**128 - 1),
]


def encode(values, size, signed):
    return np.frombuffer(b"".join(v.to_bytes(size, "little", signed=signed) for v in values),
                         np.uint8).copy()


def test_integer_extremes_start_max_and_min(tmp_path):
    b = _velk.StructuredVELKBuilder("extremes")
    b.add_container("n", scalar(Int64), True)
    for kind, _, _, _ in EXTREMES:
        for role in ("low", "high", "max", "min"):
            b.add_container(f"{role}_{kind.name}", pointer(kind), True)
        # Data all at the lowest value has that maximum; all at the highest, that minimum.
        b.add_reduce_op("max", f"low_{kind.name}", f"max_{kind.name}", ["n"], [0], False)
        b.add_reduce_op("min", f"high_{kind.name}", f"min_{kind.name}", ["n"], [0], False)
    kernel = Kernel(b.move(), tmp_path)
    count = 4
    arguments, results = [], []
    for kind, size, low, high in EXTREMES:
        signed = low < 0
        result_max, result_min = np.zeros(size, np.uint8), np.zeros(size, np.uint8)
        arguments += [encode([low] * count, size, signed), encode([high] * count, size, signed),
                      result_max, result_min]
        results.append((kind, size, signed, low, high, result_max, result_min))
    kernel(count, *arguments)
    for kind, size, signed, low, high, result_max, result_min in results:
        assert int.from_bytes(result_max.tobytes(), "little", signed=signed) == low, kind.name
        assert int.from_bytes(result_min.tobytes(), "little", signed=signed) == high, kind.name


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def test_std_frees_its_temporaries(tmp_path):
    b = _velk.StructuredVELKBuilder("std_memory")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("m", scalar(Int64), True)
    b.add_reduce_op("std", "x", "y", ["n", "m"], [1], False)
    kernel = Kernel(b.move(), tmp_path)
    source = (tmp_path / "std_memory.cpp").read_text()
    assert source.count("malloc(") == source.count("free(") >= 1
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = _Mallinfo2
    x, y = np.random.default_rng(0).uniform(size=(64, 256)), np.zeros(64)
    kernel(x, y, 64, 256)
    before = libc.mallinfo2().uordblks
    for _ in range(1000):
        kernel(x, y, 64, 256)
    assert libc.mallinfo2().uordblks - before < 64 * 1024
    np.testing.assert_allclose(y, np.std(x, axis=1), rtol=1e-12)


@pytest.mark.parametrize("how", ["as built", "expanded", "loaded"])
def test_mean_and_std_of_no_elements_are_nan(how, tmp_path):
    """An extent of 0 or below folds no element: the mean and the deviation are NaN, as NumPy
    gives for an empty axis, not 0 divided by a negative count (-0.0), nor a number where two
    negative extents multiply to a positive count."""
    b = _velk.StructuredVELKBuilder("empty_means")
    for name in ("n", "m"):
        b.add_container(name, scalar(Int64), True)
    for op in ("mean", "std"):
        for name, shape, axes in ((f"{op}_row", ["2", "n"], [1]), (f"{op}_all", ["n", "m"],
                                                                   [0, 1])):
            b.add_container(f"x_{name}", pointer(Double), True)
            b.add_container(name, pointer(Double), True)
            b.add_reduce_op(op, f"x_{name}", name, shape, axes, False)
    function = b.move()
    if how == "expanded":
        function.expand()
        function.simplify()
        function.validate()
    elif how == "loaded":
        function.dump(str(tmp_path))
        function = _velk.StructuredVELK.parse((tmp_path / "empty_means.json").read_text())
    kernel = Kernel(function, tmp_path / "compiled")
    for n, m in ((0, 3), (-1, 3), (-3, -2), (2, -2)):
        x = np.ones(8)
        outputs = [np.full(2, 7.0) for _ in range(4)]
        arguments = [n, m]
        for out in outputs:
            arguments += [x, out]
        kernel(*arguments)
        (mean_row, mean_all, std_row, std_all) = outputs
        if n > 0:
            np.testing.assert_array_equal(mean_row, [1, 1])
            np.testing.assert_array_equal(std_row, [0, 0])
        else:
            assert np.isnan(mean_row).all() and np.isnan(std_row).all(), (n, m)
        for out in (mean_all, std_all):
            assert np.isnan(out[0]) and out[1] == 7.0, (n, m, out)
