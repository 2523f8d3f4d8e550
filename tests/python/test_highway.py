"""The Highway back end end to end: schedule("sequential" or "openmp", category) hands the
innermost maps Highway can vectorise to it ("HIGHWAY"), whose kernels compile into snippet files
of their own, run a vector loop and then the remaining iterations, and give the numbers of the
sequential loop; maps it cannot take stay "SEQUENTIAL" and still compute."""

import ctypes
import json
import math
import pathlib
import re
import subprocess

import numpy as np
import pytest

import _velk
from tuning_service import function_reply
from velk_kernels import Kernel, dicts_in, guarded, guards, pointer, scalar

Int32, Int64, Float, Double = _velk.Int32, _velk.Int64, _velk.Float, _velk.Double
DTYPES = {Double: np.float64, Float: np.float32}


def vector_bytes():
    """The width of the machine's best vector registers Highway targets statically."""
    flags = pathlib.Path("/proc/cpuinfo").read_text()
    if re.search(r"\bavx512f\b", flags) and re.search(r"\bavx512bw\b", flags):
        return 64
    if re.search(r"\bavx2\b", flags):
        return 32
    return 16


def map_document(function, folder, kind=Double, schedule="SEQUENTIAL", conditions={}):
    """The function's document with every for loop a map of that schedule (and the condition
    `conditions` gives for its induction variable), and Double made `kind`."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())

    for node in dicts_in([document["root"], document["containers"]]):
        if node.get("type") == "for":
            node["type"] = "map"
            node["schedule_type"] = {"value": schedule, "properties": {}}
            node["condition"] = conditions.get(node["indvar"], node["condition"])
        if kind != Double and node.get("primitive_type") == Double.value:
            node["primitive_type"] = kind.value
    return document


def as_maps(function, folder, kind=Double):
    """The function loaded back with every for loop a sequential map, and Double made `kind`."""
    return _velk.StructuredVELK.parse(json.dumps(map_document(function, folder, kind)))


def schedules(function, folder):
    """The schedule value of every map, in document order."""
    function.dump(str(folder))
    root = json.loads((folder / f"{function.name}.json").read_text())["root"]
    return [node["schedule_type"]["value"] for node in dicts_in(root) if node.get("type") == "map"]


def triad(name="triad"):
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("a", scalar(Double), True)
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("t", scalar(Double))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "a * x(i)")
    b.add_assignment("y(i)", "t + y(i)")
    b.end_for()
    return b.move()


def unary(name, functions):
    """out_k[i] = f_k(x[i]) for each function, in one loop, through C math nodes."""
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("x", pointer(Double), True)
    for k in range(len(functions)):
        b.add_container(f"out{k}", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    block = b.add_block()
    x = b.add_access(block, "x")
    for k, function in enumerate(functions):
        node = b.add_cmath(block, function)
        b.add_memlet(block, x, "void", node, "_in1", "i")
        b.add_memlet(block, node, "_out", b.add_access(block, f"out{k}"), "void", "i")
    b.end_for()
    return b.move()


def ulps(actual, expected):
    """Units in the last place between two arrays of one float type; NaN agrees with NaN."""
    actual, expected = np.asarray(actual), np.asarray(expected)
    same = (actual == expected) | (np.isnan(actual) & np.isnan(expected))
    integer = np.int64 if actual.dtype == np.float64 else np.int32
    a = actual.view(integer).astype(np.int64)
    e = expected.view(integer).astype(np.int64)
    low = np.iinfo(integer).min
    a = np.where(a < 0, low - a, a)
    e = np.where(e < 0, low - e, e)
    return np.where(same, 0, np.abs(a - e))


def disassembly(library, symbol):
    """The code of a function of the library and of the library's functions it calls or jumps
    to: the exported kernel may only jump to the one compiled for the machine's target, when
    that one is too large to inline (exp)."""
    code, seen, pending = "", set(), [symbol]
    while pending:
        name = pending.pop()
        if name in seen:
            continue
        seen.add(name)
        text = subprocess.run(["objdump", "-d", "--no-show-raw-insn", f"--disassemble={name}",
                               library], capture_output=True, text=True, check=True).stdout
        code += text
        # Targets inside the function (name+0x..) and in other libraries (name@plt) stay out.
        pending += re.findall(r"\b(?:jmp|call)\s+[0-9a-f]+ <([^>+@]+)>", text)
    return code


KERNELS = {
    "triad": (lambda: triad(), lambda x, y, a: a * x + y),
    "exp": (lambda: unary("vexp", [_velk.exp]), lambda x, y, a: np.exp(x)),
    "sqrt": (lambda: unary("vsqrt", [_velk.sqrt]), lambda x, y, a: np.sqrt(x)),
}


@pytest.mark.parametrize("kind", [Double, Float], ids=["double", "float"])
@pytest.mark.parametrize("kernel_name", list(KERNELS))
def test_kernels_become_highway_and_match_numpy(tmp_path, kernel_name, kind):
    build, reference = KERNELS[kernel_name]
    function = as_maps(build(), tmp_path / "doc", kind)
    function.schedule("sequential", "c")
    assert schedules(function, tmp_path / "scheduled") == ["HIGHWAY"]
    kernel = Kernel(function, tmp_path / "out")
    kernels = list((tmp_path / "out").glob("highway_kernel_*.cpp"))
    assert len(kernels) == 1

    # The kernel uses the widest registers of the machine's static target.
    registers = {64: "zmm", 32: "ymm", 16: "xmm"}[vector_bytes()]
    assert f"%{registers}" in disassembly(kernel.path, "__tovan_" + kernels[0].stem)

    dtype = DTYPES[kind]
    lanes = vector_bytes() // np.dtype(dtype).itemsize
    rng = np.random.default_rng(3)
    for n in (-1, 0, 1, lanes - 1, lanes, lanes + 1, 1000):
        size = max(n, 0)
        # One guard element past the end must stay untouched.
        x = np.append(rng.uniform(0.0, 10.0, size), 7.0).astype(dtype)
        y = np.append(rng.uniform(-10.0, 10.0, size), 5.0).astype(dtype)
        a = dtype(1.5)
        expected = reference(x[:size], y[:size], a).astype(dtype)
        if kernel_name == "triad":
            kernel(a, x, y, n)
            result = y
        else:
            result = np.full(size + 1, 5.0, dtype)
            kernel(x, result, n)
        assert result[size] == dtype(5.0), n
        assert ulps(result[:size], expected).max(initial=0) <= 4, n


SPECIAL = [0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 3.0, -8.0, 1e10, -1e10, 1e17, 3e200, 4e200, 700.0,
           710.0, -750.0, 5e-324, 2.2e-308, math.inf, -math.inf, math.nan, 0.5, -0.5, 1e-300]


def test_special_inputs_agree_with_the_scalar_build(tmp_path):
    """Functions Highway computes on part of the domain fall back to the C function; those whose
    composed forms are wrong (pow, cbrt, hypot, round, fmod, fmax) stay sequential."""
    b = _velk.StructuredVELKBuilder("special")
    for name in ("x", "y", "v0", "v1", "v2", "v3", "s0", "s1", "s2", "s3", "s4", "s5"):
        b.add_container(name, pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    for name in ("i", "j0", "j1", "j2", "j3", "j4", "j5"):
        b.add_container(name, scalar(Int64))

    def loop(variable, outputs, functions):
        b.begin_for(variable, "0", "n", "1")
        block = b.add_block()
        sources = [b.add_access(block, name) for name in ("x", "y")]
        for output, function in zip(outputs, functions):
            node = b.add_cmath(block, function)
            arity = 2 if function in (_velk.pow, _velk.hypot, _velk.fmod, _velk.fmax) else 1
            for k in range(arity):
                b.add_memlet(block, sources[k], "void", node, f"_in{k + 1}", variable)
            b.add_memlet(block, node, "_out", b.add_access(block, output), "void", variable)
        b.end_for()

    loop("i", ["v0", "v1", "v2", "v3"], [_velk.exp, _velk.log, _velk.sin, _velk.atanh])
    refused = [_velk.pow, _velk.cbrt, _velk.hypot, _velk.round, _velk.fmod, _velk.fmax]
    for k, function in enumerate(refused):
        loop(f"j{k}", [f"s{k}"], [function])
    document = b.move()
    vector = as_maps(document, tmp_path / "doc")
    vector.schedule("sequential", "c")
    assert schedules(vector, tmp_path / "scheduled") == ["HIGHWAY"] + ["SEQUENTIAL"] * 6
    scalar_build = as_maps(document, tmp_path / "doc2")
    vector_kernel = Kernel(vector, tmp_path / "vector")
    scalar_kernel = Kernel(scalar_build, tmp_path / "scalar")

    # Every pair of special values, so that each vector holds several kinds of lanes.
    x = np.repeat(np.array(SPECIAL), len(SPECIAL))
    y = np.tile(np.array(SPECIAL), len(SPECIAL))
    n = len(x)
    outputs = {}
    for name, kernel in (("vector", vector_kernel), ("scalar", scalar_kernel)):
        arrays = [np.full(n, 42.0) for _ in range(10)]
        kernel(x, y, *arrays, n)
        outputs[name] = arrays
    for k, (vector_out, scalar_out) in enumerate(zip(outputs["vector"], outputs["scalar"])):
        assert ulps(vector_out, scalar_out).max() <= 4, k


def test_refused_maps_stay_sequential_and_compute(tmp_path):
    b = _velk.StructuredVELKBuilder("refused")
    b.add_container("a", scalar(Double), True)
    b.add_container("x", pointer(Float), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("p", pointer(Int32), True)
    b.add_container("q", pointer(Int32), True)
    b.add_container("w", pointer(Int64), True)
    b.add_container("n", scalar(Int64), True)
    for name in ("i", "j", "k"):
        b.add_container(name, scalar(Int64))
    # Float data scaled by a double: the map would mix element widths.
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("y(i)", "a * x(i)")
    b.end_for()
    # Integer division, which Highway cannot do.
    b.begin_for("j", "0", "n", "1")
    b.add_assignment("q(j)", "p(j) / q(j)")
    b.end_for()
    # The induction variable read as data.
    b.begin_for("k", "0", "n", "1")
    b.add_assignment("w(k)", "k")
    b.end_for()
    function = as_maps(b.move(), tmp_path / "doc")
    function.schedule("sequential", "c")
    assert schedules(function, tmp_path / "scheduled") == ["SEQUENTIAL"] * 3
    kernel = Kernel(function, tmp_path / "out")
    assert not list((tmp_path / "out").glob("highway_*"))

    n = 101
    x = np.linspace(-3, 3, n, dtype=np.float32)
    y = np.zeros(n)
    p = np.arange(-50, 51, dtype=np.int32) * 7
    q = np.where(np.arange(n) % 2 == 0, 3, -4).astype(np.int32)
    expected_q = (np.trunc(p / q)).astype(np.int32)
    w = np.zeros(n, np.int64)
    kernel(2.0, x, y, p, q, w, n)
    np.testing.assert_array_equal(y, 2.0 * x.astype(np.float64))
    np.testing.assert_array_equal(q, expected_q)
    np.testing.assert_array_equal(w, np.arange(n))


def test_two_libraries_with_the_same_kernel_each_call_their_own(tmp_path):
    libraries = []
    for name, operation in (("twin_mul", "x(i) * 2.0"), ("twin_add", "x(i) + 2.0")):
        b = _velk.StructuredVELKBuilder(name)
        b.add_container("x", pointer(Double), True)
        b.add_container("y", pointer(Double), True)
        b.add_container("n", scalar(Int64), True)
        b.add_container("i", scalar(Int64))
        b.begin_for("i", "0", "n", "1")
        b.add_assignment("y(i)", operation)
        b.end_for()
        function = as_maps(b.move(), tmp_path / f"doc_{name}")
        function.schedule("sequential", "c")
        path = function._compile(str(tmp_path / name), "sequential")
        kernels = [p.name for p in (tmp_path / name).glob("highway_kernel_*.cpp")]
        libraries.append((name, path, kernels))
    assert libraries[0][2] == libraries[1][2] and len(libraries[0][2]) == 1

    x = np.arange(100, dtype=np.float64)
    results = {}
    for name, path, _ in libraries:
        library = ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL)
        entry = getattr(library, name)
        entry.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
        y = np.zeros(100)
        entry(x.ctypes.data, y.ctypes.data, 100)
        results[name] = y
    np.testing.assert_array_equal(results["twin_mul"], x * 2.0)
    np.testing.assert_array_equal(results["twin_add"], x + 2.0)


def _first_of_last(x, y, n):
    y[0] = x[n - 1] if n > 0 else y[0]


# Maps that Highway's test refuses but a loaded document or a tuning reply can mark "HIGHWAY":
# the element type of y, the step, the assignments (k numbers the case's arrays and loop), the
# map's condition when not i < n, and what the loop does to x and y in place.
UNTESTED = {
    "doubles and floats": (Float, "1", [("x{k}(i{k})", "x{k}(i{k}) + 1.0"),
                                        ("y{k}(i{k})", "y{k}(i{k}) + 1.0")], None,
                           lambda x, y, n: (x[:n].__iadd__(1), y[:n].__iadd__(1))),
    "one element": (Double, "1", [("y{k}(0)", "x{k}(i{k})")], None, _first_of_last),
    "step 2": (Double, "2", [("y{k}(i{k})", "x{k}(i{k})")], None,
               lambda x, y, n: y[:n:2].__setitem__(slice(None), x[:n:2])),
    "i != n": (Double, "1", [("y{k}(i{k})", "x{k}(i{k})")], "(i{k} != n)",
               lambda x, y, n: y[:n].__setitem__(slice(None), x[:n])),
}


def untested(names, first=0):
    """One for loop per case of UNTESTED, numbered from `first`, over arrays x<k> and y<k> of its
    own; the arguments are x<k>, y<k> for each case, then n."""
    b = _velk.StructuredVELKBuilder(f"untested{first}")
    for k, name in enumerate(names, first):
        b.add_container(f"x{k}", pointer(Double), True)
        b.add_container(f"y{k}", pointer(UNTESTED[name][0]), True)
    b.add_container("n", scalar(Int64), True)
    for k, name in enumerate(names, first):
        _, step, assignments, _, _ = UNTESTED[name]
        b.add_container(f"i{k}", scalar(Int64))
        b.begin_for(f"i{k}", "0", "n", step)
        for target, value in assignments:
            b.add_assignment(target.format(k=k), value.format(k=k))
        b.end_for()
    return b.move()


def test_containers_named_like_the_kernels_own_names_compute(tmp_path):
    """The kernel's tag variables and its name, as the call at the map's place sees it, were
    declared without the reserved prefix: containers of those names made clang refuse the code."""
    probe = as_maps(triad("own"), tmp_path / "probe")
    probe.schedule("sequential", "c")
    probe._compile(str(tmp_path / "probe_out"), "sequential")
    [kernel] = [p.stem for p in (tmp_path / "probe_out").glob("highway_kernel_*.cpp")]

    # The same loop over arrays named like a tag and like the kernel: its ids stay the same.
    b = _velk.StructuredVELKBuilder("own")
    b.add_container("a", scalar(Double), True)
    b.add_container("tovan_vec_f64", pointer(Double), True)
    b.add_container(kernel, pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("t", scalar(Double))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "a * tovan_vec_f64(i)")
    b.add_assignment(f"{kernel}(i)", f"t + {kernel}(i)")
    b.end_for()
    function = as_maps(b.move(), tmp_path / "doc")
    function.schedule("sequential", "c")
    assert schedules(function, tmp_path / "scheduled") == ["HIGHWAY"]
    compiled = Kernel(function, tmp_path / "out")
    assert [p.stem for p in (tmp_path / "out").glob("highway_kernel_*.cpp")] == [kernel]
    x, y = np.arange(10.0), np.ones(10)
    compiled(1.5, x, y, 10)
    np.testing.assert_array_equal(y, 1.5 * np.arange(10.0) + 1)


def highway_conditions(names, first=0):
    return {f"i{k}": UNTESTED[name][3].format(k=k)
            for k, name in enumerate(names, first) if UNTESTED[name][3]}


def check_untested(kernel, names):
    """Runs the kernel of untested(names) and compares every array, guards included, with the
    loops run in NumPy."""
    rng = np.random.default_rng(5)
    for n in (0, 1, 7, 37):
        arrays, expected = [], []
        for name in names:
            kind = UNTESTED[name][0]
            x = rng.uniform(-10.0, 10.0, 40)
            y = rng.uniform(-10.0, 10.0, 40).astype(DTYPES[kind])
            whole_x, view_x = guarded(x)
            whole_y, view_y = guarded(y)
            UNTESTED[name][4](x, y, n)
            arrays += [(whole_x, view_x), (whole_y, view_y)]
            expected += [x, y]
        kernel(*[view for _, view in arrays], n)
        for (whole, view), values, name in zip(arrays, expected, np.repeat(names, 2)):
            assert guards(whole), (name, n)
            np.testing.assert_array_equal(view, values, err_msg=f"{name}, n = {n}")


def test_untested_highway_maps_from_a_document_run_as_loops(tmp_path):
    names = list(UNTESTED)
    document = map_document(untested(names), tmp_path / "doc", schedule="HIGHWAY",
                            conditions=highway_conditions(names))
    function = _velk.StructuredVELK.parse(json.dumps(document))
    assert schedules(function, tmp_path / "loaded") == ["HIGHWAY"] * len(names)
    kernel = Kernel(function, tmp_path / "out")
    assert not list((tmp_path / "out").glob("highway_*"))
    check_untested(kernel, names)


def test_untested_highway_maps_from_a_tuning_reply_run_as_loops(tmp_path, capfd, tuning_server):
    names = list(UNTESTED)
    function = untested(names)
    function.dump(str(tmp_path / "user"))
    user = json.loads((tmp_path / "user" / f"{function.name}.json").read_text())
    nests = [child["element_id"] for child in user["root"]["children"]]
    for k, (name, nest) in enumerate(zip(names, nests)):
        # The case's loop alone, as a "HIGHWAY" map: a function of the cut-out's containers.
        reply = map_document(untested([name], k), tmp_path / f"reply{k}", schedule="HIGHWAY",
                             conditions=highway_conditions([name], k))
        tuning_server.reply(function_reply(reply), nest)
    context = _velk.SimpleRpcContext(f"http://{tuning_server.address}", "quon", {})
    function.schedule("sequential", "c", context)
    captured = capfd.readouterr()
    # The map that never meets its bound writes a range that cannot be shown within the nest's,
    # and every iteration of the single-element map writes y1(0): refused. The first and the
    # strided one, the nest's own loop and accesses, are applied and their loops run as written.
    assert captured.out.count("RPC: Applied plain VELK") == 2, captured.out
    assert captured.err == (
        "[ERROR] Refused RPC optimization reply: the iterations of the map over i1 are not shown "
        "independent\n"
        "[ERROR] Refused RPC optimization reply: writes y3 at indices not shown within those the "
        "nest accesses\n")
    assert schedules(function, tmp_path / "scheduled") == ["HIGHWAY"] * 2
    kernel = Kernel(function, tmp_path / "out")
    assert not list((tmp_path / "out").glob("highway_*"))
    check_untested(kernel, names)
