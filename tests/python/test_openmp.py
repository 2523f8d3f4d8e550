"""The OpenMP back end end to end: schedule("openmp", category) hands the first map level of each
loop nest to OpenMP threads, and functions whose maps are "CPU_PARALLEL" (scheduled so, or
loaded from a document that holds them) compile into libraries that run their maps on OpenMP
threads and give NumPy's numbers."""

import ctypes
import json
import subprocess

import numpy as np
import pytest

import _velk
from grid_kernels import numpy_stencil, stencil
from velk_kernels import Kernel, dicts_in, pointer, scalar

Int64, Double = _velk.Int64, _velk.Double


def with_maps(function, folder, schedules):
    """The function as a document in which each for loop whose variable is a key of schedules
    is a map with that schedule: (value, properties)."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())

    for node in dicts_in(document["root"]):
        if node.get("type") == "for" and node.get("indvar") in schedules:
            value, properties = schedules[node["indvar"]]
            node["type"] = "map"
            node["schedule_type"] = {"value": value, "properties": properties}
    return _velk.StructuredVELK.parse(json.dumps(document))


def calls_openmp_runtime(library):
    symbols = subprocess.run(["nm", "-D", library], capture_output=True, text=True, check=True)
    return "__kmpc_fork_call" in symbols.stdout


@pytest.mark.parametrize(
    "properties",
    [{}, {"omp_schedule": "1"}, {"omp_schedule": "2", "num_threads": "3"}],
    ids=["static", "dynamic", "guided-3-threads"],
)
def test_parallel_stencil_matches_numpy(tmp_path, properties):
    function = with_maps(stencil(), tmp_path / "doc", {"i": ("CPU_PARALLEL", properties)})
    kernel = Kernel(function, tmp_path / "out")
    source = (tmp_path / "out" / "stencil.cpp").read_text()
    assert "#pragma omp parallel for schedule(" in source
    assert "private(j, s)" in source
    assert calls_openmp_runtime(kernel.path)

    a = np.random.default_rng(1).standard_normal((301, 257))
    b = np.zeros_like(a)
    kernel(a, b, a.shape[0], a.shape[1])
    np.testing.assert_allclose(b, numpy_stencil(a), rtol=1e-14)


def test_counter_read_after_the_map(tmp_path):
    # y[i] = 2 x[i] for i from 3 up to n, returning i: n, or 3 when the map runs no iteration.
    b = _velk.StructuredVELKBuilder("tail", scalar(Int64))
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "3", "n", "1")
    b.add_assignment("y(i)", "x(i) * 2")
    b.end_for()
    b.add_return("i")
    kernel = Kernel(with_maps(b.move(), tmp_path / "doc", {"i": ("CPU_PARALLEL", {})}),
                    tmp_path / "out")
    for n in (0, 3, 4, 1000):
        x = np.arange(max(n, 3), dtype=np.float64)
        y = np.zeros_like(x)
        assert kernel(x, y, n) == max(n, 3)
        expected = np.zeros_like(x)
        expected[3:] = 2 * x[3:]
        np.testing.assert_array_equal(y, expected)


def test_map_openmp_cannot_run_is_refused(tmp_path):
    b = _velk.StructuredVELKBuilder("doubling")
    b.add_container("x", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_while("i < n")
    b.add_assignment("x(i)", "1.0")
    b.end_while()
    function = b.move()
    function.dump(str(tmp_path / "doc"))
    document = json.loads((tmp_path / "doc" / "doubling.json").read_text())
    loop = document["root"]["children"][0]
    document["root"]["children"][0] = {
        "type": "map",
        "element_id": loop["element_id"],
        "debug_info": loop["debug_info"],
        "indvar": "i",
        "init": "1",
        "condition": "(i < n)",
        "update": "2*i + 1",
        "root": loop["root"],
        "schedule_type": {"value": "CPU_PARALLEL", "properties": {}},
    }
    # the while body breaks nothing; its only child is the assignment block
    parallel = _velk.StructuredVELK.parse(json.dumps(document))
    with pytest.raises(RuntimeError, match=r"OpenMP cannot run map \d+ in parallel: its update "
                                           r"1 \+ 2\*i does not add a fixed step to i"):
        parallel._compile(str(tmp_path / "out"), "sequential")


def test_instrumented_parallel_map(tmp_path):
    # The region of a timed parallel map frames the whole worksharing loop.
    function = with_maps(stencil(), tmp_path / "doc", {"i": ("CPU_PARALLEL", {})})
    path = function._compile(str(tmp_path / "out"), "sequential", "ols")
    source = (tmp_path / "out" / "stencil.cpp").read_text()
    assert '_md.target_type = "CPU_PARALLEL";' in source
    assert source.index("__tovan_instrumentation_enter(") < source.index("#pragma omp parallel")
    assert source.index("#pragma omp parallel") < source.index("__tovan_instrumentation_exit(")

    entry = ctypes.CDLL(path).stencil
    entry.argtypes = [ctypes.c_void_p] * 2 + [ctypes.c_int64] * 2
    a = np.random.default_rng(2).standard_normal((64, 33))
    b = np.zeros_like(a)
    entry(a.ctypes.data, b.ctypes.data, a.shape[0], a.shape[1])
    np.testing.assert_allclose(b, numpy_stencil(a), rtol=1e-14)


def schedules(function, folder):
    """Schedule-type values of the function's maps, in document order."""
    function.dump(str(folder))
    root = json.loads((folder / f"{function.name}.json").read_text())["root"]
    return [node["schedule_type"]["value"] for node in dicts_in(root) if node.get("type") == "map"]


def test_schedule_openmp_parallelises_the_outer_map(tmp_path):
    sequential = ("SEQUENTIAL", {})
    function = with_maps(stencil(), tmp_path / "doc", {"i": sequential, "j": sequential})
    function.schedule("openmp", "server")
    # The inner map, still sequential after the OpenMP scheduler, becomes a Highway kernel.
    assert schedules(function, tmp_path / "dump") == ["CPU_PARALLEL", "HIGHWAY"]

    kernel = Kernel(function, tmp_path / "out")
    assert calls_openmp_runtime(kernel.path)
    a = np.random.default_rng(3).standard_normal((129, 70))
    b = np.zeros_like(a)
    kernel(a, b, a.shape[0], a.shape[1])
    np.testing.assert_allclose(b, numpy_stencil(a), rtol=1e-14)


def test_simplify_then_schedule_runs_the_outer_loop_on_threads(tmp_path):
    # simplify() makes both loops of the written nest maps; the outer one goes to the threads
    function = stencil()
    function.simplify()
    function.schedule("openmp", "server")
    assert schedules(function, tmp_path / "dump") == ["CPU_PARALLEL", "HIGHWAY"]
    kernel = Kernel(function, tmp_path / "out")
    assert calls_openmp_runtime(kernel.path)
    for shape in ((129, 70), (3, 3), (2, 5), (1, 1)):
        a = np.random.default_rng(6).standard_normal(shape)
        b = np.zeros_like(a)
        kernel(a, b, *shape)
        np.testing.assert_allclose(b, numpy_stencil(a), rtol=1e-14)


def prefix_sum():
    # y[i] = x[0] + ... + x[i], through a running scalar: each iteration needs the one before.
    b = _velk.StructuredVELKBuilder("prefix_sum")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("s", scalar(Double))
    b.add_assignment("s", "0.0")
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("s", "s + x(i)")
    b.add_assignment("y(i)", "s")
    b.end_for()
    return b.move()


@pytest.mark.parametrize("simplified", [False, True])
def test_prefix_sum_stays_sequential(tmp_path, simplified):
    function = prefix_sum()
    if simplified:
        function.simplify()
    function.schedule("openmp", "server")
    kernel = Kernel(function, tmp_path / "out")
    assert "#pragma omp" not in (tmp_path / "out" / "prefix_sum.cpp").read_text()
    x = np.random.default_rng(4).standard_normal(1000)
    y = np.zeros_like(x)
    kernel(x, y, x.size)
    np.testing.assert_allclose(y, np.cumsum(x), rtol=1e-12)


def test_scheduled_counter_read_after_the_map(tmp_path):
    b = _velk.StructuredVELKBuilder("scaled_tail", scalar(Int64))
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "2", "n", "1")
    b.add_assignment("y(i)", "x(i) * 3")
    b.end_for()
    b.add_return("i")
    function = with_maps(b.move(), tmp_path / "doc", {"i": ("SEQUENTIAL", {})})
    function.schedule("openmp", "server")
    assert schedules(function, tmp_path / "dump") == ["CPU_PARALLEL"]
    kernel = Kernel(function, tmp_path / "out")
    for n in (0, 2, 700):
        x = np.arange(max(n, 2), dtype=np.float64)
        y = np.zeros_like(x)
        assert kernel(x, y, n) == max(n, 2)
        np.testing.assert_array_equal(y[2:], 3 * x[2:])


def test_schedule_openmp_leaves_what_openmp_cannot_run(tmp_path):
    # a map stepping i = 2*i + 1 stays sequential and still compiles
    stencil().dump(str(tmp_path / "doc"))
    document = json.loads((tmp_path / "doc" / "stencil.json").read_text())
    outer = document["root"]["children"][0]
    outer.update(type="map", update="1 + 2*i",
                 schedule_type={"value": "SEQUENTIAL", "properties": {}})
    function = _velk.StructuredVELK.parse(json.dumps(document))
    function.schedule("openmp", "server")
    assert schedules(function, tmp_path / "dump") == ["SEQUENTIAL"]
    kernel = Kernel(function, tmp_path / "out")
    a = np.random.default_rng(5).standard_normal((40, 9))
    b = np.zeros_like(a)
    kernel(a, b, a.shape[0], a.shape[1])
    expected = np.zeros_like(a)
    rows = [1, 3, 7, 15, 31]
    full = numpy_stencil(a)
    expected[rows] = full[rows]
    np.testing.assert_allclose(b, expected, rtol=1e-14)


def flag_kernel(name, conditional, transition):
    """y(i) = 2 x(i) for i < n, setting flag to 1 in every iteration, or only where x(i) > 0;
    returns the flag (0 when no iteration sets it)."""
    b = _velk.StructuredVELKBuilder(name, scalar(Int64))
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("v", scalar(Double))
    b.add_container("flag", scalar(Int64))
    b.add_assignment("flag", "0")
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("v", "x(i)")
    b.add_assignment("y(i)", "2.0 * v")
    if conditional:
        b.begin_if("v > 0")
    if transition:
        b.add_transition("flag", "1")
    else:
        b.add_assignment("flag", "1")
    if conditional:
        b.end_if()
    b.end_for()
    b.add_return("flag")
    return b.move()


def invariant_kernel(name):
    """q = 7; for i < n: q = 2 w; y(5) = q."""
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("w", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("q", scalar(Int64))
    b.add_transition("q", "7")
    b.begin_for("i", "0", "n", "1")
    b.add_transition("q", "w * 2")
    b.end_for()
    b.add_assignment("y(5)", "q")
    return b.move()


FLAG_KERNELS = {
    "every iteration, transition": lambda name: flag_kernel(name, False, True),
    "every iteration, statement": lambda name: flag_kernel(name, False, False),
    "some iterations, transition": lambda name: flag_kernel(name, True, True),
    "some iterations, statement": lambda name: flag_kernel(name, True, False),
    "loop-invariant value": invariant_kernel,
}


@pytest.mark.parametrize("kind", list(FLAG_KERNELS))
def test_scalar_written_in_a_parallel_map_keeps_its_value(tmp_path, kind):
    # As written, and simplified then scheduled for 8 threads: a scalar the loop writes and the
    # function reads afterwards holds what the sequential loop leaves.
    written = Kernel(FLAG_KERNELS[kind]("written"), tmp_path / "written")
    function = FLAG_KERNELS[kind]("parallel")
    function.simplify()
    function.schedule("openmp", "server")
    parallel = Kernel(function, tmp_path / "parallel")
    parallel.library.omp_set_num_threads(8)
    rng = np.random.default_rng(4)
    for n in (0, 1, 2, 7, 64, 1000):
        x = rng.standard_normal(max(n, 6))
        if kind.startswith("some") and n > 8:
            x = -np.abs(x)
            x[n - 5] = 1.0  # one iteration, not the last, sets the flag
        results = []
        for kernel in (written, parallel):
            y = np.full(max(n, 6), -1.0)
            args = (y, n, 3) if kind == "loop-invariant value" else (x, y, n)
            results.append((kernel(*args), y))
        assert results[0][0] == results[1][0], n
        np.testing.assert_array_equal(results[0][1], results[1][1])
