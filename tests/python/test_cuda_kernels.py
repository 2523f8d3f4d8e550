"""Maps scheduled for CUDA, generated, compiled and linked with the CUDA toolkit for the cuda
target, loaded and called. The machines that run these tests have no GPU (the runtime answers
35): a call must report the failure through the exported status query and leave the host data
as it was, never hand on old values as results. Where a GPU answers, the results are checked
against NumPy instead."""

import ctypes
import json

import numpy as np
import pytest

import _velk
from cuda_toolkit import toolkit_root
from velk_kernels import Kernel, pointer, scalar

Int64, Double = _velk.Int64, _velk.Double
NO_DRIVER = 35  # cudaErrorInsufficientDriver
SHAPE = (6, 5, 3)


def three_axis_nest(name):
    """C(i, j, k) = 2 A(i, j, k) + 1 over a fixed 6 x 5 x 3 grid, flat row-major arrays."""
    rows, columns, depth = SHAPE
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("A", pointer(Double), True)
    b.add_container("C", pointer(Double), True)
    for index in ("i", "j", "k"):
        b.add_container(index, scalar(Int64))
    b.add_container("s", scalar(Double))
    b.begin_for("i", "0", str(rows), "1")
    b.begin_for("j", "0", str(columns), "1")
    b.begin_for("k", "0", str(depth), "1")
    at = f"i*{columns * depth} + j*{depth} + k"
    b.add_assignment("s", f"A({at}) * 2")
    b.add_assignment(f"C({at})", "s + 1")
    b.end_for()
    b.end_for()
    b.end_for()
    return b.move()


def device_count():
    cudart = ctypes.CDLL(str(toolkit_root() / "lib64" / "libcudart.so"))
    count = ctypes.c_int(0)
    return count.value if cudart.cudaGetDeviceCount(ctypes.byref(count)) == 0 else 0


def _maps(node):
    if isinstance(node, dict):
        if node.get("type") == "map":
            yield node
        for value in node.values():
            yield from _maps(value)
    elif isinstance(node, list):
        for value in node:
            yield from _maps(value)


@pytest.fixture(scope="module")
def kernel(tmp_path_factory):
    toolkit_root()
    folder = tmp_path_factory.mktemp("cuda_kernels")
    function = three_axis_nest("three_axes")
    function.simplify()
    function.schedule("cuda", "c")
    function.dump(str(folder / "doc"))
    document = json.loads((folder / "doc" / "three_axes.json").read_text())
    axes = [(m["schedule_type"]["value"], m["schedule_type"]["properties"].get("dimension"))
            for m in _maps(document["root"])]
    compiled = Kernel(function, folder / "out", "cuda")
    status = getattr(compiled.library, "three_axes_cuda_status")
    status.restype = ctypes.c_int
    return axes, folder / "out", compiled, status


def test_kernel_file_and_launch_are_written(kernel):
    axes, out, _, _ = kernel
    assert axes == [("CUDA", "0"), ("CUDA", "1"), ("CUDA", "2")]
    kernels = sorted(out.glob("kernel_three_axes_*.cu"))
    assert len(kernels) == 1
    name = kernels[0].stem
    text = kernels[0].read_text()
    assert f"__global__ void {name}(" in text
    assert "long long __tovan_cuda_indvar_z = (long long)blockIdx.z * blockDim.z + threadIdx.z;" in text
    assert "k += (long long)gridDim.z * blockDim.z" in text
    source = (out / "three_axes.cpp").read_text()
    assert f"{name}<<<dim3(" in source
    assert "dim3((int)(32), (int)(8), (int)(4))>>>" in source
    assert (out / f"{name}.o").is_file() and (out / "libthree_axes.so").is_file()


def test_a_failed_launch_is_reported_and_leaves_the_data(kernel):
    _, _, compiled, status = kernel
    rng = np.random.default_rng(5)
    A = rng.standard_normal(np.prod(SHAPE))
    for _ in range(2):  # each call reports its own failure; the query clears it
        C = np.full(np.prod(SHAPE), -1.0)
        compiled(A, C)
        first, again = status(), status()
        assert again == 0
        if device_count() == 0:
            assert first == NO_DRIVER
            assert (C == -1.0).all()
        else:
            assert first == 0
            np.testing.assert_allclose(C, 2 * A + 1)


def test_a_document_cannot_give_an_axis_to_a_map_beside_a_statement(tmp_path):
    """The scheduler leaves the inner map of this nest sequential: every thread of a Y axis would
    run the update of B(i), a racy repeated update. A document that gives it the axis anyway is
    refused when code is generated."""
    rows, columns = SHAPE[:2]
    b = _velk.StructuredVELKBuilder("beside")
    for name in ("A", "B", "C"):
        b.add_container(name, pointer(Double), True)
    for index in ("i", "j"):
        b.add_container(index, scalar(Int64))
    b.begin_for("i", "0", str(rows), "1")
    b.add_assignment("B(i)", "B(i) + 1")
    b.begin_for("j", "0", str(columns), "1")
    b.add_assignment(f"C(i*{columns} + j)", f"A(i*{columns} + j) + 1")
    b.end_for()
    b.end_for()
    function = b.move()
    function.simplify()
    function.schedule("cuda", "c")
    function.dump(str(tmp_path / "doc"))
    document = json.loads((tmp_path / "doc" / "beside.json").read_text())
    outer, inner = _maps(document["root"])
    assert [m["schedule_type"]["value"] for m in (outer, inner)] == ["CUDA", "SEQUENTIAL"]
    inner["schedule_type"] = {"value": "CUDA", "properties": {"dimension": "1", "block_size": "8"}}
    loaded = _velk.StructuredVELK.parse(json.dumps(document))
    message = (f"^Nested map with element ID {inner['element_id']} takes a CUDA axis but is not "
               "the whole body of a CUDA map$")
    with pytest.raises(RuntimeError, match=message):
        loaded._compile(str(tmp_path / "out"), "cuda")
