"""Timed outermost loops and argument capture, compiled through the module and run: what the
generated code reports must come back out of the runtime libraries. Also the loop report."""

import ctypes
import json
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import _velk
from velk_kernels import pointer, scalar

Int64, Double = _velk.Int64, _velk.Double
LIBRARY_FOLDER = pathlib.Path(_velk.__file__).resolve().parent.parent
FOR_SPAN = _velk.DebugInfo("kern.py", "kern", 3, 4, 5, 20)


class Summary(ctypes.Structure):
    _fields_ = [("region_uuid", ctypes.c_char_p), ("velk_name", ctypes.c_char_p),
                ("element_type", ctypes.c_char_p), ("target_type", ctypes.c_char_p),
                ("element_id", ctypes.c_ulonglong), ("event_set", ctypes.c_int),
                ("executions", ctypes.c_ulonglong), ("total_ns", ctypes.c_ulonglong),
                ("min_ns", ctypes.c_ulonglong), ("max_ns", ctypes.c_ulonglong),
                ("last_ns", ctypes.c_ulonglong), ("cpu_ns", ctypes.c_ulonglong),
                ("num_metrics", ctypes.c_ulonglong)]


class Records:
    """The regions the runtime library folded, read through its own query functions. The
    compiled library loads the same file, so both see one set of records."""

    def __init__(self):
        # Names with two leading underscores would be mangled as attributes inside a class.
        rtl = ctypes.CDLL(str(LIBRARY_FOLDER / "libtovan_rtl.so"))
        self.num_regions = getattr(rtl, "__tovan_instrumentation_num_regions")
        self.num_regions.restype = ctypes.c_size_t
        self.summary = getattr(rtl, "__tovan_instrumentation_region")
        self.summary.argtypes = [ctypes.c_size_t, ctypes.POINTER(Summary)]
        self.metric = getattr(rtl, "__tovan_instrumentation_region_metric")
        self.metric.argtypes = [ctypes.c_size_t, ctypes.c_char_p,
                                ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double)]

    def region(self, uuid):
        """(summary, {metric: (last, sum)}) of the region, or None when it was never folded."""
        for index in range(self.num_regions()):
            s = Summary()
            assert self.summary(index, ctypes.byref(s)) == 0
            if s.region_uuid.decode() != uuid:
                continue
            metrics = {}
            last, total = ctypes.c_double(), ctypes.c_double()
            if self.metric(index, b"flop", ctypes.byref(last), ctypes.byref(total)) == 0:
                metrics["flop"] = (last.value, total.value)
            return s, metrics
        return None


def loops_with_early_return(name):
    """x[i] *= 3 over 0 <= i < n, then the index of the first element above 10 (n if none),
    returned from inside a while loop."""
    b = _velk.StructuredVELKBuilder(name, scalar(Int64))
    b.add_container("x", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("t", scalar(Double))
    b.begin_for("i", "0", "n", "1", FOR_SPAN)
    b.add_assignment("x(i)", "x(i) * 3")
    b.end_for()
    b.add_assignment("i", "0")
    b.begin_while("i < n")
    b.add_assignment("t", "x(i)")
    b.begin_if("t > 10")
    b.add_return("i")
    b.end_if()
    b.add_assignment("i", "i + 1")
    b.end_while()
    b.add_return("n")
    return b.move()


def load(path, name):
    entry = getattr(ctypes.CDLL(path), name)
    entry.argtypes = [ctypes.c_void_p, ctypes.c_int64]
    entry.restype = ctypes.c_int64
    return entry


def dumped(function, folder):
    function.dump(str(folder))
    return (folder / f"{function.name}.json").read_text()


def loop_ids(document, kind):
    """Element ids of the top-level nodes of a kind."""
    return [node["element_id"] for node in json.loads(document)["root"]["children"]
            if node["type"] == kind]


def test_outermost_loops_are_timed_and_a_return_closes_its_region(tmp_path):
    f = loops_with_early_return("kern_timed")
    document = dumped(f, tmp_path)
    (for_id,) = loop_ids(document, "for")
    (while_id,) = loop_ids(document, "while")
    kern = load(f._compile(str(tmp_path), "sequential", "ols"), "kern_timed")

    x = np.array([1.0, 2.0, 5.0, 1.0])
    assert kern(x.ctypes.data, 4) == 2          # left through the return in the while loop
    y = np.array([1.0, 1.0])
    assert kern(y.ctypes.data, 2) == 2          # left through the loop's exit test
    np.testing.assert_array_equal(x, [3, 6, 15, 3])

    records = Records()
    timed_for, _ = records.region(f"kern_timed_{for_id}")
    timed_while, while_metrics = records.region(f"kern_timed_{while_id}")
    assert (timed_for.element_type, timed_for.target_type, timed_for.velk_name) == (
        b"for", b"SEQUENTIAL", b"kern_timed")
    assert timed_for.executions == 2 and timed_for.total_ns > 0 and timed_for.event_set == 0
    assert timed_while.element_type == b"while" and while_metrics == {}
    assert timed_while.executions == 2


def test_region_prologue_text(tmp_path):
    f = loops_with_early_return("kern_text")
    (for_id,) = loop_ids(dumped(f, tmp_path), "for")
    f._compile(str(tmp_path), "sequential", "ols")
    source = (tmp_path / "kern_text.cpp").read_text().splitlines()
    u = f"kern_text_{for_id}"
    v = f"__tovan_{u}"  # the locals carry the reserved prefix: no container takes their names
    start = next(k for k, line in enumerate(source) if line.strip() == f"__tovan_metadata_t {v}_md;")
    prologue = [line.strip() for line in source[start:start + 28]]
    folder = str(tmp_path)
    assert prologue == [
        f"__tovan_metadata_t {v}_md;",
        f'{v}_md.file_name = "kern.py";',
        f'{v}_md.function_name = "kern";',
        f"{v}_md.line_begin = 3;",
        f"{v}_md.line_end = 5;",
        f"{v}_md.column_begin = 4;",
        f"{v}_md.column_end = 20;",
        f'{v}_md.velk_name = "kern_text";',
        f'{v}_md.velk_file = "{folder}/kern_text.json";',
        f'{v}_md.arg_capture_path = "{folder}/arg_captures";',
        f'{v}_md.features_file = "{folder}/kern_text.npz";',
        f'{v}_md.opt_report_file = "{folder}/kern_text.opt_report.json";',
        f"{v}_md.element_id = {for_id};",
        f'{v}_md.element_type = "for";',
        f'{v}_md.target_type = "SEQUENTIAL";',
        f"{v}_md.loopnest_index = 0;",
        f"{v}_md.num_loops = 1;",
        f"{v}_md.num_maps = 0;",
        f"{v}_md.num_fors = 1;",
        f"{v}_md.num_whiles = 0;",
        f"{v}_md.max_depth = 1;",
        f"{v}_md.is_perfectly_nested = 1;",
        f"{v}_md.is_perfectly_parallel = 0;",
        f"{v}_md.is_elementwise = 0;",
        f"{v}_md.has_side_effects = 0;",
        f'{v}_md.region_uuid = "{u}";',
        f"long long {v}_id = __tovan_instrumentation_init(&{v}_md, __TOVAN_EVENT_SET_CPU);",
        f"__tovan_instrumentation_enter({v}_id);",
    ]


def test_containers_named_like_the_region_locals_compile(tmp_path):
    """The region's record and handle were declared as <function>_<id>_md and _id, beside the
    function's own containers: arguments of those names made clang refuse the code."""
    document = json.loads(dumped(loops_with_early_return("kern_names"), tmp_path / "doc"))
    (for_id,) = [c["element_id"] for c in document["root"]["children"] if c["type"] == "for"]
    for suffix in ("md", "id"):
        name = f"kern_names_{for_id}_{suffix}"
        document["containers"][name] = document["containers"]["n"]
        document["arguments"].append(name)
    f = _velk.StructuredVELK.parse(json.dumps(document))
    kern = load(f._compile(str(tmp_path / "out"), "sequential", "ols"), "kern_names")
    kern.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64, ctypes.c_int64]
    x = np.array([1.0, 2.0, 5.0])
    assert kern(x.ctypes.data, 3, 0, 0) == 2
    np.testing.assert_array_equal(x, [3, 6, 15])


def _as_map(document, schedule):
    """The document with every for loop turned into a map of the schedule type."""
    def walk(node):
        if node.get("type") == "for":
            node["type"] = "map"
            node["schedule_type"] = {"value": schedule, "properties": {}}
        for value in node.values():
            if isinstance(value, dict):
                walk(value)
            elif isinstance(value, list):
                for item in value:
                    if isinstance(item, dict):
                        walk(item)
    walk(document)
    return document


def test_loop_report_counts(tmp_path):
    b = _velk.StructuredVELKBuilder("report")
    b.add_container("p", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    block = b.add_block()
    b.add_malloc(block, "8*n")
    b.add_malloc(block, "8")
    b.begin_for("i", "0", "n", "1")
    b.add_memset(b.add_block(), "0", "8")
    b.begin_while("i < n")
    b.add_assignment("i", "i + 1")
    b.end_while()
    b.end_for()
    f = b.move()
    before = dumped(f, tmp_path)
    assert f.loop_report() == {"Malloc": 2, "FOR": 1, "Memset": 1, "WHILE": 1}
    assert dumped(f, tmp_path) == before

    mapped = _velk.StructuredVELK.parse(json.dumps(_as_map(json.loads(before), "SEQUENTIAL")))
    assert mapped.loop_report() == {"Malloc": 2, "MAP": 1, "FOR": 1, "SEQUENTIAL": 1,
                                    "Memset": 1, "WHILE": 1}

    empty = _velk.StructuredVELKBuilder("empty")
    empty.add_container("n", scalar(Int64), True)
    assert empty.move().loop_report() == {}


def scaled_add(name):
    """s = 2; x[i] += w[i] * s over 0 <= i < n. s is used outside the loop as well, so the loop
    takes it as an argument; t and i are its own."""
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("x", pointer(Double), True)
    b.add_container("w", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("s", scalar(Double))
    b.add_container("t", scalar(Double))
    b.add_assignment("s", "2.0")
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "w(i) * s")
    b.add_assignment("x(i)", "x(i) + t")
    b.end_for()
    return b.move()


def manifest(folder):
    lines = (folder / "manifest.txt").read_text().splitlines()
    return lines[:4], sorted(lines[4:])


def test_outermost_loops_are_captured_and_timed_with_their_flop_count(tmp_path):
    f = scaled_add("capk")
    (for_id,) = loop_ids(dumped(f, tmp_path), "for")
    entry = getattr(ctypes.CDLL(f._compile(str(tmp_path), "sequential", "ols", True)), "capk")
    entry.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    entry.restype = None

    x = np.array([1.0, 2.0, 3.0])
    w = np.array([10.0, 20.0, 30.0])
    x_before = x.copy()
    entry(x.ctypes.data, w.ctypes.data, 3)
    entry(x.ctypes.data, w.ctypes.data, 2)
    np.testing.assert_array_equal(x, [41.0, 82.0, 63.0])

    timed, metrics = Records().region(f"capk_{for_id}")
    assert timed.executions == 2 and timed.element_type == b"for"
    assert metrics == {"flop": (4.0, 10.0)}  # two operations per iteration: 6, then 4

    # Only the first execution is recorded. Indexes follow the names of the loop's arguments:
    # n 0, s 1 (used before the loop too), w 2, x 3; t and i belong to the loop alone.
    execution = tmp_path / "arg_captures" / "capk" / f"region_{for_id}" / "exec_0"
    head, records = manifest(execution)
    assert head == ["quillon-capture 1", "function capk", f"region {for_id}", "execution 0"]
    assert records == sorted(["arg 0 in 5 8 arg_0.in.bin", "arg 1 in 15 8 arg_1.in.bin",
                              "arg 2 in 15 24 arg_2.in.bin", "arg 3 in 15 24 arg_3.in.bin",
                              "arg 3 out 15 24 arg_3.out.bin"])

    def read(file, dtype):
        return np.fromfile(execution / file, dtype=dtype)
    np.testing.assert_array_equal(read("arg_0.in.bin", np.int64), [3])
    np.testing.assert_array_equal(read("arg_1.in.bin", np.float64), [2.0])
    np.testing.assert_array_equal(read("arg_2.in.bin", np.float64), w)
    np.testing.assert_array_equal(read("arg_3.in.bin", np.float64), x_before)
    np.testing.assert_array_equal(read("arg_3.out.bin", np.float64), [21.0, 42.0, 63.0])
    assert not (execution.parent / "exec_1").exists()


def test_capture_needs_the_capture_folder_that_dump_records(tmp_path):
    with pytest.raises(IndexError):
        scaled_add("undumped")._compile(str(tmp_path), "sequential", "", True)
    # Without an outermost loop there is no capture region and nothing to record.
    b = _velk.StructuredVELKBuilder("straight")
    b.add_container("x", pointer(Double), True)
    b.add_assignment("x(0)", "x(0) + 1")
    assert pathlib.Path(b.move()._compile(str(tmp_path), "sequential", "", True)).exists()


# Run apart: a capture that asks the allocator about a pointer into the middle of a block
# takes the process down.
CALL_ON_A_SLICE = r"""
import ctypes, sys
import numpy as np
entry = getattr(ctypes.CDLL(sys.argv[1]), "shifted")
entry.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64]
entry.restype = None
whole = np.arange(8.0)
# The word before the slice, where a heap block keeps its size, reads as a huge size.
whole[2:3].view(np.uint64)[0] = 1 << 44
x, y = whole[3:], np.zeros(4)
entry(x.ctypes.data, y.ctypes.data, 4, -1)
np.testing.assert_array_equal(y, 2 * whole[2:6])
print("ok")
"""


def test_capture_of_a_pointer_into_a_slice_names_it_instead_of_reading_it(tmp_path):
    """y[i] = 2 * x[i + s]: s may be negative, so no extent of x is known from its start, and
    x may be a slice into another array: the capture leaves x out and says why."""
    b = _velk.StructuredVELKBuilder("shifted")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("s", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("y(i)", "x(i + s) * 2")
    b.end_for()
    f = b.move()
    (for_id,) = loop_ids(dumped(f, tmp_path), "for")
    library = f._compile(str(tmp_path), "sequential", "", True)
    run = subprocess.run([sys.executable, "-c", CALL_ON_A_SLICE, library], capture_output=True,
                         text=True)
    assert run.returncode == 0 and run.stdout == "ok\n", run.stdout + run.stderr

    # Indexes in name order: n 0, s 1, x 2, y 3.
    head, records = manifest(tmp_path / "arg_captures" / "shifted" / f"region_{for_id}" / "exec_0")
    assert head[1:] == ["function shifted", f"region {for_id}", "execution 0"]
    assert records == sorted(["arg 0 in 5 8 arg_0.in.bin", "arg 1 in 5 8 arg_1.in.bin",
                              "arg 3 in 15 32 arg_3.in.bin", "arg 3 out 15 32 arg_3.out.bin",
                              "omit 2 the extent of x is not known from its accesses"])
