"""Maps scheduled for CUDA, generated, compiled and linked with the CUDA toolkit for the cuda
target, loaded and called. Nests over flat arrays with run-time sizes become one kernel on
several axes, their transfers moving just the elements from the first the nest accesses to the
last, and nothing wherever the nest does nothing. The machines that run these tests have no GPU
(the runtime answers 35): a call must report the failure through the exported status query
and leave the host data as it was, never hand on old values as results. Where a GPU answers, the
results are checked against NumPy instead."""

import ctypes
import json
import re

import numpy as np
import pytest

import _velk
from cuda_toolkit import toolkit_root
from grid_kernels import numpy_stencil, stencil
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


def _nodes(node, kind):
    if isinstance(node, dict):
        if node.get("type") == kind:
            yield node
        for value in node.values():
            yield from _nodes(value, kind)
    elif isinstance(node, list):
        for value in node:
            yield from _nodes(value, kind)


def _maps(node):
    return _nodes(node, "map")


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
    name = "__tovan_" + kernels[0].stem  # the kernel's file is named after it, unprefixed
    text = kernels[0].read_text()
    assert f"__global__ void {name}(" in text
    assert "long long __tovan_kernel_indvar_z = (long long)blockIdx.z * blockDim.z + threadIdx.z;" in text
    assert "k += (long long)gridDim.z * blockDim.z" in text
    source = (out / "three_axes.cpp").read_text()
    assert f"{name}<<<dim3(" in source
    assert "dim3((int)(32), (int)(8), (int)(4))>>>" in source
    assert (out / f"{kernels[0].stem}.o").is_file() and (out / "libthree_axes.so").is_file()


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


def flat_nest(name, extents, row):
    """C(at) = 2 A(at) for the indices below the extents, at the row-major position of flat
    arrays whose rows hold `row` elements (two levels) or row x extents[2] (three)."""
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("A", pointer(Double), True)
    b.add_container("C", pointer(Double), True)
    for size in ("n", "m", "p"):
        b.add_container(size, scalar(Int64), True)
    indices = ("i", "j", "k")[:len(extents)]
    for index, extent in zip(indices, extents):
        b.add_container(index, scalar(Int64))
        b.begin_for(index, "0", extent, "1")
    at = f"i*{row} + j" if len(extents) == 2 else f"(i*{row} + j)*{extents[2]} + k"
    b.add_assignment(f"C({at})", f"A({at}) * 2")
    for _ in extents:
        b.end_for()
    return b.move()


def _document(function, folder):
    function.dump(str(folder))
    return json.loads((folder / f"{function.name}.json").read_text())


def _copies(document):
    """Per host array the byte-size texts of its device copy (its allocation and free), and the
    (offset, size) texts of every transfer of it: the bytes from offset up to size move."""
    sizes, spans = {}, {}
    for name, container in document["containers"].items():
        if name.startswith("__tovan_cuda_"):
            sizes.setdefault(name.removeprefix("__tovan_cuda_"), set()).add(
                container["storage_type"]["allocation_size"])
    for block in _nodes(document["root"], "block"):
        graph = block["dataflow"]
        data = {node["element_id"]: node.get("data") for node in graph["nodes"]}
        for node in graph["nodes"]:
            if node.get("code") == "CUDAOffloading":
                [source] = [data[e["src"]] for e in graph["edges"]
                            if e["dst"] == node["element_id"]]
                host = source.removeprefix("__tovan_cuda_")
                if node["transfer_direction"] == 0:
                    sizes[host].add(node["size"])
                else:
                    spans.setdefault(host, set()).add((node.get("offset", "0"), node["size"]))
    return sizes, spans


def _bytes(text, **sizes):
    """A size text of the document or of the generated code evaluated at the given run-time
    sizes."""
    functions = {"max": max, "min": min, "__tovan_max": max, "__tovan_min": min}
    return eval(text, functions, sizes)


# Per nest: the extents, the row length, and the elements from the first up to the last that
# A and C are read and written at, as a function of n, m and p where every loop runs.
NESTS = {
    "two_levels": (("n", "m"), "m", lambda n, m, p: n * m),
    "numeric_rows": (("n", "5"), "5", lambda n, m, p: 5 * n),
    "three_levels": (("n", "m", "p"), "m", lambda n, m, p: n * m * p),
}
POINTS = [(3, 4, 2), (1, 1, 1), (0, 4, 2), (3, 0, 2), (3, 4, 0), (-2, -3, 2), (-2, 4, -1),
          (5, -3, -3)]


@pytest.mark.parametrize("name", NESTS)
def test_nests_with_run_time_sizes_become_one_kernel(tmp_path, name):
    extents, row, elements = NESTS[name]
    function = flat_nest(name, extents, row)
    function.simplify()
    function.schedule("cuda", "c")
    document = _document(function, tmp_path)
    axes = [(m["schedule_type"]["value"], m["schedule_type"]["properties"].get("dimension"))
            for m in _maps(document["root"])]
    assert axes == [("CUDA", str(axis)) for axis in range(len(extents))]
    sizes, spans = _copies(document)
    assert set(sizes) == set(spans) == {"A", "C"}
    for name, texts in sizes.items():
        [text] = texts
        # Both arrays are accessed from element 0: every transfer moves the whole allocation.
        assert spans[name] == {("0", text)}
        for n, m, p in POINTS:
            runs = n >= 1 and (m >= 1 or row == "5") and (p >= 1 or len(extents) == 2)
            expected = 8 * elements(n, m, p) if runs else 0
            assert _bytes(text, n=n, m=m, p=p) == expected, (text, n, m, p)


def beside_nest(name, beside, inner, after):
    """for i < n: the statement `beside` and, before or after it, for j < m: `inner`; each a
    (target, value) pair over flat arrays A, B and C."""
    b = _velk.StructuredVELKBuilder(name)
    for array in ("A", "B", "C"):
        b.add_container(array, pointer(Double), True)
    for size in ("n", "m"):
        b.add_container(size, scalar(Int64), True)
    for index in ("i", "j"):
        b.add_container(index, scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    if not after:
        b.add_assignment(*beside)
    b.begin_for("j", "0", "m", "1")
    b.add_assignment(*inner)
    b.end_for()
    if after:
        b.add_assignment(*beside)
    b.end_for()
    return b.move()


# Per nest: the statement beside the inner loop, the inner statement, whether the statement
# comes after the loop, the schedule of the inner loop when it is a map, and per array the first
# and last element accessed and whether only the inner loop touches it (so not at m <= 0).
ROW = (lambda n, m: 0, lambda n, m: n * m - 1, True)
BESIDE = {
    "statement_before": (("C(i)", "0"), ("B(i*m + j)", "A(i*m + j) + 1"), False, ["SEQUENTIAL"],
                         {"A": ROW, "B": ROW, "C": (lambda n, m: 0, lambda n, m: n - 1, False)}),
    "statement_after": (("C(i)", "0"), ("B(i*m + j)", "A(i*m + j) + 1"), True, ["SEQUENTIAL"],
                        {"A": ROW, "B": ROW, "C": (lambda n, m: 0, lambda n, m: n - 1, False)}),
    "shifted": (("C(i + 2)", "0"), ("B((i + 1)*m + j)", "A(i*m + j) + 1"), False, ["SEQUENTIAL"],
                {"A": ROW, "B": (lambda n, m: m, lambda n, m: n * m + m - 1, True),
                 "C": (lambda n, m: 2, lambda n, m: n + 1, False)}),
    "row_sums": (("C(i)", "0"), ("C(i)", "C(i) + A(i*m + j)"), False, [],
                 {"A": ROW, "C": (lambda n, m: 0, lambda n, m: n - 1, False)}),
}


@pytest.mark.parametrize("name", BESIDE)
def test_outer_map_beside_a_statement_is_the_kernel(tmp_path, name):
    """A statement beside the inner loop keeps that loop sequential inside the kernel of the
    outer map, with run-time sizes too. An array the inner loop alone touches moves only where
    both loops run; one touched beside it moves wherever the outer loop runs."""
    toolkit_root()
    beside, inner, after, inner_schedule, arrays = BESIDE[name]
    function = beside_nest(name, beside, inner, after)
    function.simplify()
    function.schedule("cuda", "c")
    document = _document(function, tmp_path / "doc")
    maps = [m["schedule_type"] for m in _maps(document["root"])]
    assert [m["value"] for m in maps] == ["CUDA"] + inner_schedule
    assert maps[0]["properties"]["dimension"] == "0"
    sizes, spans = _copies(document)
    assert set(sizes) == set(spans) == set(arrays)
    for array, (first, last, inner_only) in arrays.items():
        [text] = sizes[array]
        [(offset, end)] = spans[array]
        assert end == text
        for n, m in [(3, 4), (1, 1), (4, 1), (0, 4), (3, 0), (3, -2), (-2, -3), (-2, 4)]:
            runs = n >= 1 and (m >= 1 or not inner_only)
            held = 8 * (last(n, m) + 1) if runs else 0
            skipped = 8 * first(n, m) if runs else 0
            assert _bytes(text, n=n, m=m) == held, (array, text, n, m)
            assert _bytes(offset, n=n, m=m) == skipped, (array, offset, n, m)
    compiled = Kernel(function, tmp_path / "out", "cuda")
    assert len(list((tmp_path / "out").glob(f"kernel_{name}_*.cu"))) == 1
    status = getattr(compiled.library, f"{name}_cuda_status")
    status.restype = ctypes.c_int
    n, m = 3, 4
    A = np.random.default_rng(7).standard_normal(16)
    B, C = np.full(16, -1.0), np.full(16, -1.0)
    compiled(A, B, C, n, m)
    if device_count() == 0:
        assert status() == NO_DRIVER
        assert (B == -1.0).all() and (C == -1.0).all()
    else:
        assert status() == 0
        expected_B, expected_C = np.full(16, -1.0), np.full(16, -1.0)
        if name == "row_sums":
            expected_C[:n] = A[:n * m].reshape(n, m).sum(axis=1)
        else:
            rows, first_C = (1, 2) if name == "shifted" else (0, 0)
            expected_B[rows * m:(rows + n) * m] = A[:n * m] + 1
            expected_C[first_C:first_C + n] = 0
        np.testing.assert_allclose(B, expected_B)
        np.testing.assert_allclose(C, expected_C)


def test_copies_of_a_shifted_map_move_only_its_elements(tmp_path):
    # C(i + 4) = A(i + 2) for i < n: the n elements from the shift on move, the ones before it
    # never (the host data need not hold them), and none at n <= 0, however far the shifts reach
    b = _velk.StructuredVELKBuilder("shifted")
    b.add_container("A", pointer(Double), True)
    b.add_container("C", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("C(i + 4)", "A(i + 2)")
    b.end_for()
    function = b.move()
    function.simplify()
    function.schedule("cuda", "c")
    document = _document(function, tmp_path)
    assert [m["schedule_type"]["value"] for m in _maps(document["root"])] == ["CUDA"]
    sizes, spans = _copies(document)
    shift = {"A": 2, "C": 4}
    assert set(sizes) == set(spans) == set(shift)
    for name, texts in sizes.items():
        [text] = texts
        [(offset, end)] = spans[name]
        assert end == text  # the device copy holds the elements up to the last one moved
        for n in (-7, -4, -3, -1, 0, 1, 5):
            runs = n >= 1
            assert _bytes(text, n=n) == (8 * (n + shift[name]) if runs else 0), (name, text, n)
            assert _bytes(offset, n=n) == (8 * shift[name] if runs else 0), (name, offset, n)


@pytest.fixture(scope="module")
def cuda_stencil(tmp_path_factory):
    """The stencil of run-time size scheduled for CUDA and compiled."""
    toolkit_root()
    folder = tmp_path_factory.mktemp("cuda_stencil")
    function = stencil("grid")
    function.simplify()
    function.schedule("cuda", "c")
    document = _document(function, folder / "doc")
    compiled = Kernel(function, folder / "out", "cuda")
    status = compiled.library.grid_cuda_status
    status.restype = ctypes.c_int
    return document, folder / "out", compiled, status


def test_stencil_of_run_time_size_is_one_kernel_on_two_axes(cuda_stencil):
    document, out, _, _ = cuda_stencil
    axes = [(m["schedule_type"]["value"], m["schedule_type"]["properties"].get("dimension"))
            for m in _maps(document["root"])]
    assert axes == [("CUDA", "0"), ("CUDA", "1")]
    assert len(list(out.glob("kernel_grid_*.cu"))) == 1
    sizes, spans = _copies(document)
    assert set(sizes) == set(spans) == {"A", "B"}
    # A is read from row 0, column 1, up to row n - 1, column m - 2; B written from row 1,
    # column 1, up to row n - 2, column m - 2, where the interior (n >= 3, m >= 3) is not empty.
    # The device copies hold the elements up to the last; the generated code allocates that, and
    # its transfers (A in; B in, then out) move the elements from the first to the last, at the
    # same places on both sides, and nothing where the interior is empty.
    first = {"A": lambda n, m: 1, "B": lambda n, m: m + 1}
    last = {"A": lambda n, m: n * m - 2, "B": lambda n, m: n * m - m - 2}
    source = (out / "grid.cpp").read_text()
    allocations = re.findall(r"cudaMalloc\(&_dst, (.*)\);", source)
    transfers = re.findall(r"cudaMemcpy\(\(char \*\)_dst \+ \((.*)\), \(char \*\)_src \+ "
                           r"\((.*)\), (.*), (cudaMemcpy\w+)\);", source)
    assert len(allocations) == 2
    assert [kind for *_, kind in transfers] == (
        ["cudaMemcpyHostToDevice"] * 2 + ["cudaMemcpyDeviceToHost"])
    generated = {"A": (allocations[0], transfers[:1]), "B": (allocations[1], transfers[1:])}
    for name, texts in sizes.items():
        [text] = texts
        [(offset, end)] = spans[name]
        assert end == text
        allocation, moves = generated[name]
        for n, m in [(3, 3), (6, 5), (2, 5), (5, 2), (0, 0), (-3, -4), (-1, 7)]:
            runs = n >= 3 and m >= 3
            held = 8 * (last[name](n, m) + 1) if runs else 0
            skipped = 8 * first[name](n, m) if runs else 0
            assert _bytes(text, n=n, m=m) == _bytes(allocation, n=n, m=m) == held, (name, n, m)
            assert _bytes(offset, n=n, m=m) == skipped, (name, offset, n, m)
            for to, start, count, _ in moves:
                assert _bytes(to, n=n, m=m) == _bytes(start, n=n, m=m) == skipped, (name, n, m)
                assert _bytes(count, n=n, m=m) == held - skipped, (name, count, n, m)


def test_stencil_call_leaves_the_data_where_no_device_answers(cuda_stencil):
    _, _, compiled, status = cuda_stencil
    n, m = 7, 6
    A = np.random.default_rng(3).standard_normal(n * m)
    B = np.full(n * m, -1.0)
    compiled(A, B, n, m)
    if device_count() == 0:
        assert status() == NO_DRIVER
        assert (B == -1.0).all()
    else:
        assert status() == 0
        expected = numpy_stencil(A.reshape(n, m)).reshape(-1)
        interior = numpy_stencil(np.ones((n, m))).reshape(-1) != 0
        np.testing.assert_allclose(B[interior], expected[interior])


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


# Containers named like what the kernel, its launch and the status checks once declared for
# themselves: unprefixed, or under the device copies' prefix, which the copy of a container of
# that name takes. nvcc refused the generated code of each.
OWN_NAMES = ["status", "indvar_x", "thread_idx_x", "indvar_z", "launch_err", "err"]


def test_containers_named_like_the_generated_code_compile_and_run(tmp_path):
    toolkit_root()
    b = _velk.StructuredVELKBuilder("own_names")
    b.add_container("A", pointer(Double), True)
    for name in OWN_NAMES + ["kernel_name"]:
        b.add_container(name, pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    for name in OWN_NAMES:
        b.add_assignment(f"{name}(i)", "A(i) + 1")
    b.end_for()
    function = b.move()
    function.simplify()
    function.schedule("cuda", "c")
    document = _document(function, tmp_path / "doc")
    [kernel_map] = _maps(document["root"])
    # The launch stands where every container is in scope; so does the kernel's name.
    kernel_name = f"kernel_own_names_{kernel_map['element_id']}"
    document["containers"][kernel_name] = document["containers"].pop("kernel_name")
    document["arguments"] = [kernel_name if a == "kernel_name" else a
                             for a in document["arguments"]]
    compiled = Kernel(_velk.StructuredVELK.parse(json.dumps(document)), tmp_path / "out", "cuda")
    status = compiled.library.own_names_cuda_status
    status.restype = ctypes.c_int

    n = 5
    A = np.arange(n, dtype=np.float64)
    outputs = [np.full(n, -1.0) for _ in range(len(OWN_NAMES) + 1)]
    compiled(A, *outputs, n)
    if device_count() == 0:
        assert status() == NO_DRIVER
        assert all((out == -1.0).all() for out in outputs)
    else:
        assert status() == 0
        for out in outputs[:-1]:
            np.testing.assert_array_equal(out, A + 1)
