"""DOT and GEMM nodes of both cuBLAS implementation types, compiled and linked with the CUDA
toolkit for the cuda target, loaded and called. The machines that run these tests have no GPU
(the runtime answers 35, cuBLAS creation 1): each call must report its failure through the
exported status query, never as a success, and leave C as it was. Where a GPU answers, the
results are checked against NumPy instead."""

import ctypes
import json

import numpy as np
import pytest

import _velk
from cuda_toolkit import toolkit_root
from velk_kernels import Kernel, pointer, scalar

Int64, Double = _velk.Int64, _velk.Double
NO_DRIVER = 35  # cudaErrorInsufficientDriver
CUBLAS_NOT_INITIALIZED = 1000 + 1


def blas_calls(name, names={}):
    """r(0) = dot(X, Y) over d elements; C = A B + 0.5 C, row-major m x k times k x n. `names`
    renames containers."""
    X, Y, r, A, B, C, d, m, n, k, t = (names.get(c, c) for c in "XYrABCdmnkt")
    b = _velk.StructuredVELKBuilder(name)
    for array in (X, Y, r, A, B, C):
        b.add_container(array, pointer(Double), True)
    for size in (d, m, n, k):
        b.add_container(size, scalar(Int64), True)
    b.add_container(t, scalar(Double))
    b.add_assignment(t, "7.0")
    b.add_dot(X, Y, t, d, "1", "1")
    b.add_assignment(f"{r}(0)", t)
    b.add_gemm(A, B, C, "1.0", "0.5", m, n, k)
    return b.move()


def with_implementation(function, implementation, folder):
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())

    def walk(node):
        if isinstance(node, dict):
            if node.get("type") == "library_node" and node.get("code") in ("DOT", "GEMM"):
                node["implementation_type"] = implementation
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)

    walk(document)
    return _velk.StructuredVELK.parse(json.dumps(document))


def device_count():
    cudart = ctypes.CDLL(str(toolkit_root() / "lib64" / "libcudart.so"))
    count = ctypes.c_int(0)
    return count.value if cudart.cudaGetDeviceCount(ctypes.byref(count)) == 0 else 0


def compiled_calls(implementation, folder, name="cublas_calls", names={}):
    toolkit_root()
    function = blas_calls(name, names)
    if implementation == "CUBLASWithTransfers":
        # What the cuda schedule picks for these nodes.
        function.schedule("cuda", "c")
    else:
        function = with_implementation(function, implementation, folder / "doc")
    compiled = Kernel(function, folder / "out", "cuda")
    status = getattr(compiled.library, f"{name}_cuda_status")
    status.restype = ctypes.c_int
    return implementation, compiled, status


@pytest.fixture(scope="module", params=["CUBLASWithTransfers", "CUBLASWithoutTransfers"])
def kernel(request, tmp_path_factory):
    return compiled_calls(request.param, tmp_path_factory.mktemp(request.param))


def arrays(d, m, n, k):
    rng = np.random.default_rng(3)
    X, Y = rng.standard_normal(d), rng.standard_normal(d)
    A, B = rng.standard_normal((m, k)), rng.standard_normal((k, n))
    return X, Y, np.full(1, -1.0), A, B, rng.standard_normal((m, n))


def call(kernel, d, m, n, k):
    """Runs the kernel once; returns the status query's first and second answer, r(0), C before
    and after the call, and what NumPy gives for the dot and for C."""
    _, compiled, status = kernel
    X, Y, r, A, B, C = arrays(d, m, n, k)
    C_before = C.copy()
    compiled(X, Y, r, A, B, C, d, m, n, k)
    return dict(first=status(), again=status(), result=r[0], C_before=C_before, C=C,
                dot=X @ Y, gemm=A @ B + 0.5 * C_before)


def expected_failure(implementation):
    # Allocation fails first with transfers, handle creation without them.
    return NO_DRIVER if implementation == "CUBLASWithTransfers" else CUBLAS_NOT_INITIALIZED


def test_failed_dot_is_reported(kernel):
    implementation = kernel[0]
    run = call(kernel, 5, 0, 4, 3)
    if device_count() == 0:
        assert run["first"] == expected_failure(implementation)
    elif implementation == "CUBLASWithTransfers":
        assert run["first"] == 0 and run["result"] == pytest.approx(run["dot"])
    assert run["again"] == 0  # the query clears
    np.testing.assert_array_equal(run["C"], run["C_before"])  # m = 0: the product is empty


def test_failed_gemm_is_reported_and_leaves_c(kernel):
    implementation = kernel[0]
    for m, n, k in [(3, 4, 2), (3, 4, 0)]:
        # An empty dot is 0 without any device work, so the failure is the product's.
        run = call(kernel, 0, m, n, k)
        assert run["result"] == 0.0 and run["again"] == 0
        if device_count() == 0:
            assert run["first"] == expected_failure(implementation), (m, n, k)
            np.testing.assert_array_equal(run["C"], run["C_before"])
        elif implementation == "CUBLASWithTransfers":
            assert run["first"] == 0
            np.testing.assert_allclose(run["C"], run["gemm"])


def test_nothing_to_do_reports_success(kernel):
    run = call(kernel, 0, 0, 0, 5)
    assert run["first"] == 0 and run["result"] == 0.0
    np.testing.assert_array_equal(run["C"], run["C_before"])


# Containers named like the locals the cuBLAS code once declared for itself (its handle, device
# buffers and statuses): the sizes and the stores after the call read the local instead, and
# nvcc refused the code.
OWN_NAMES = {"X": "dx", "Y": "dy", "A": "dA", "B": "dB", "C": "dC", "d": "err", "m": "handle",
             "n": "err_cuda", "k": "status_create", "t": "status_destroy", "r": "launch_err"}


@pytest.mark.parametrize("implementation", ["CUBLASWithTransfers", "CUBLASWithoutTransfers"])
def test_containers_named_like_the_generated_locals(tmp_path, implementation):
    kernel = compiled_calls(implementation, tmp_path, "cublas_names", OWN_NAMES)
    run = call(kernel, 0, 3, 4, 2)
    if device_count() == 0:
        assert run["first"] == expected_failure(implementation)
        np.testing.assert_array_equal(run["C"], run["C_before"])
    elif implementation == "CUBLASWithTransfers":
        assert run["first"] == 0
        np.testing.assert_allclose(run["C"], run["gemm"])


def test_a_leading_dimension_cublas_refuses_leaves_c_as_it_was(tmp_path):
    """cuBLAS refuses a leading dimension below max(1, extent), as CBLAS does. The code tests
    the ones given at run time first: where one is below, nothing runs and C keeps its values,
    with no device step (so this runs without a GPU too), as on every other path; otherwise
    the call runs as before."""
    toolkit_root()
    b = _velk.StructuredVELKBuilder("short_lines")
    for array in ("A", "B", "C"):
        b.add_container(array, pointer(Double), True)
    for size in ("m", "n", "k", "la", "lb", "lc"):
        b.add_container(size, scalar(Int64), True)
    b.add_gemm("A", "B", "C", "1.5", "0.5", "m", "n", "k", lda="la", ldb="lb", ldc="lc")
    function = b.move()
    function.schedule("cuda", "c")
    compiled = Kernel(function, tmp_path / "out", "cuda")
    source = (tmp_path / "out" / "short_lines.cpp").read_text()
    assert ("if (m > 0 && n > 0 && (1 <= la && 1 <= lb && 1 <= lc && k <= la && n <= lb && "
            "n <= lc)) {") in source, source
    status = getattr(compiled.library, "short_lines_cuda_status")
    status.restype = ctypes.c_int

    rng = np.random.default_rng(9)
    m, n, k = 3, 2, 4
    A = rng.standard_normal((m - 1) * 2 + k)  # rows 2 apart: they would overlap
    B, C = rng.standard_normal((k, n)), rng.standard_normal((m, n))
    before = C.copy()
    compiled(A, B, C, m, n, k, 2, n, n)
    assert status() == 0
    np.testing.assert_array_equal(C, before)

    A = rng.standard_normal((m, k))
    before = C.copy()
    compiled(A, B, C, m, n, k, k, n, n)
    if device_count() == 0:
        assert status() == NO_DRIVER
        np.testing.assert_array_equal(C, before)
    else:
        assert status() == 0
        np.testing.assert_allclose(C, 1.5 * A @ B + 0.5 * before, rtol=1e-12)
