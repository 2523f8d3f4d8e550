"""The function object: loading, reading, validating, dumping and metadata."""

import json
import os
import random
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, guarded, guards, pointer, scalar


def small_function(name="f"):
    b = _velk.StructuredVELKBuilder(name, scalar(_velk.Int64))
    b.add_container("A", pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    b.add_container("x", scalar(_velk.Double))
    b.add_assignment("x", "A(n)")
    b.add_return("n")
    return b.move()


def test_accessors_return_views_of_the_function():
    f = small_function()
    assert f.name == "f" and f.arguments == ["A", "n"]
    assert f.return_type.print() == "Scalar(Int64)"
    containers = f.containers
    assert {k: v.print() for k, v in containers.items()} == {
        "A": "Pointer(Scalar(Double))", "n": "Scalar(Int64)", "x": "Scalar(Double)"}
    assert isinstance(containers["A"], _velk.Pointer)
    element = f.type("A").pointee_type
    del f, containers
    assert element.print() == "Scalar(Double)"  # the view keeps its parent alive
    with pytest.raises(TypeError):
        _velk.StructuredVELK()


# Each case takes a type object of the container x, then an edit removes x. Run in a child
# process: reading a type freed under the object ends the interpreter instead of failing.
@pytest.mark.parametrize("x_type, body, take, edit, printed", [
    ("scalar(_velk.Double)", "", 'f.type("x")', "f.simplify()", "Scalar(Double)"),
    ("scalar(_velk.Double)", "", 'f.containers["x"]', "f.simplify()", "Scalar(Double)"),
    ("pointer(_velk.Int32)", "", 'f.type("x").pointee_type', "f.simplify()", "Scalar(Int32)"),
    ('_velk.Pointer(_velk.Array(scalar(_velk.Float), "4"))', "",
     'f.containers["x"].pointee_type.element_type', "f.simplify()", "Scalar(Float)"),
    ("scalar(_velk.Double)", 'b.add_assignment("x", "A(n)")', 'f.type("x")',
     'f.schedule("sequential", "server")', "Scalar(Double)"),
], ids=["type", "containers", "pointee_type", "element_type", "written never read"])
def test_type_objects_outlive_the_container(x_type, body, take, edit, printed):
    script = textwrap.dedent(f"""
        import _velk
        from velk_kernels import pointer, scalar
        b = _velk.StructuredVELKBuilder("f", scalar(_velk.Int64))
        b.add_container("A", pointer(_velk.Double), True)
        b.add_container("n", scalar(_velk.Int64), True)
        b.add_container("x", {x_type})
        {body}
        b.add_return("n")
        f = b.move()
        view = {take}
        {edit}
        assert not f.exists("x")
        print(repr(view), view.print())
    """)
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                           env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == [printed, printed]


def test_containers_keep_the_order_they_were_added():
    b = _velk.StructuredVELKBuilder("f", scalar(_velk.Int64))
    for name in ("z", "a", "m"):
        b.add_container(name, scalar(_velk.Int64), name == "a")
    b.add_return("a")
    assert list(b.move().containers) == ["z", "a", "m"]


def test_lookup_failures():
    f = small_function()
    with pytest.raises(RuntimeError, match="^Type: Container y not found$"):
        f.type("y")
    assert f.metadata("never set") == ""
    with pytest.raises(RuntimeError, match="^Failed to open VELK file: /no/such/file.json$"):
        _velk.StructuredVELK.from_file("/no/such/file.json")
    with pytest.raises(RuntimeError):
        _velk.StructuredVELK.parse("{} trailing")


def fills_a(b):
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("A(i)", "1.0")
    b.end_for()


def returns_in_both_branches(b):
    fills_a(b)
    b.begin_if("n > 0")
    b.add_return("n")
    b.begin_else()
    b.add_return("i")
    b.end_if()


def returns_in_one_branch(b):
    fills_a(b)
    b.begin_if("n > 5")
    b.add_return("n")
    b.end_if()


def returns_in_a_loop(b):
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("A(i)", "1.0")
    b.begin_if("i == 7")
    b.add_return("i")
    b.end_if()
    b.end_for()


# A function that returns a value and runs off its end returns 0 there: C leaves the result
# undefined, and clang dropped the exit of the loop that led there (it wrote past A).
@pytest.mark.parametrize("body,returned", [
    (fills_a, 0), (returns_in_one_branch, 0), (returns_in_a_loop, 0),
    (returns_in_both_branches, 5),
], ids=["no return", "one branch", "inside a loop", "both branches"])
def test_a_function_running_off_its_end_returns_zero(tmp_path, body, returned):
    b = _velk.StructuredVELKBuilder("f", scalar(_velk.Int64))
    b.add_container("A", pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    b.add_container("i", scalar(_velk.Int64))
    body(b)
    kernel = Kernel(b.move(), tmp_path)
    whole, a = guarded(np.zeros(5))
    assert kernel(a, 5) == returned
    assert a.tolist() == [1.0] * 5 and guards(whole)


def test_validation_failure_reaches_python_as_runtime_error():
    b = _velk.StructuredVELKBuilder("f")
    b.add_container("x", scalar(_velk.Double))
    block = b.add_block()
    b.add_access(block, "y")  # no such container
    with pytest.raises(RuntimeError):
        b.move().validate()
    small_function().validate()


def test_dump_creates_the_folder_and_records_companion_paths(tmp_path):
    f = small_function()
    folder = tmp_path / "a" / "b"
    f.dump(str(folder))
    assert f.metadata("velk_file") == str(folder / "f.json")
    assert f.metadata("arg_capture_path") == str(folder / "arg_captures")
    assert f.metadata("features_file") == str(folder / "f.npz")
    assert f.metadata("opt_report_file") == str(folder / "f.opt_report.json")
    assert sorted(os.listdir(folder)) == ["f.json"]
    text = (folder / "f.json").read_text()
    assert text.startswith('{\n  "') and not text.endswith("\n")

    g = _velk.StructuredVELK.parse(text)
    assert (g.name, g.arguments, sorted(g.containers)) == ("f", ["A", "n"], ["A", "n", "x"])
    assert g.metadata("velk_file") == str(folder / "f.json")
    g.validate()

    f.dump(str(folder))  # overwrites
    assert json.loads((folder / "f.json").read_text())["name"] == "f"


def test_dump_into_a_file_path_fails(tmp_path):
    (tmp_path / "file").write_text("")
    with pytest.raises(RuntimeError):
        small_function().dump(str(tmp_path / "file"))


@pytest.mark.parametrize("name", ["../escape", "a/b", "x.y", "1abc", "n m"])
def test_names_that_are_no_plain_identifier_write_no_file(tmp_path, name):
    f = small_function(name)
    out = tmp_path / "out"
    with pytest.raises(ValueError, match="^Function name is not a plain identifier: "):
        f.dump(str(out))
    with pytest.raises(ValueError, match="^Function name is not a plain identifier: "):
        f._compile(str(out), "sequential")
    assert list(tmp_path.iterdir()) == []


def test_expand_leaves_a_function_without_library_nodes_unchanged(tmp_path):
    f = small_function()
    f.dump(str(tmp_path))
    before = (tmp_path / "f.json").read_text()
    f.expand()
    f.dump(str(tmp_path))
    assert (tmp_path / "f.json").read_text() == before


def dumped(tmp_path, function=None):
    function = function or small_function()
    function.dump(str(tmp_path / "dumped"))
    path = tmp_path / "dumped" / f"{function.name}.json"
    return path, json.loads(path.read_text())


def test_text_after_the_document_is_refused_by_both_readers(tmp_path):
    path, _ = dumped(tmp_path)
    text = path.read_text()
    path.write_text(text + " \n\t ")
    _velk.StructuredVELK.from_file(str(path)).validate()
    path.write_text(text + " GARBAGE {")
    with pytest.raises(RuntimeError, match="syntax error"):
        _velk.StructuredVELK.from_file(str(path))
    with pytest.raises(RuntimeError, match="syntax error"):
        _velk.StructuredVELK.parse(text + " GARBAGE {")
    # The JSON parser stops at a NUL byte as at the end of the text.
    message = f"^JSON: text holds a NUL byte at offset {len(text)}$"
    path.write_text(text + "\0 GARBAGE {")
    with pytest.raises(RuntimeError, match=message):
        _velk.StructuredVELK.from_file(str(path))
    with pytest.raises(RuntimeError, match=message):
        _velk.StructuredVELK.parse(text + "\0 GARBAGE {")


def test_every_byte_flipped_document_fails_with_a_readable_error(tmp_path):
    # Error messages quote document bytes; they must still reach Python as the error itself.
    path, _ = dumped(tmp_path)
    original = path.read_bytes()
    rng = random.Random(14)
    for _ in range(400):
        data = bytearray(original)
        data[rng.randrange(len(data))] = rng.randrange(128, 256)
        path.write_bytes(bytes(data))
        try:
            _velk.StructuredVELK.from_file(str(path))
        except (RuntimeError, ValueError, IndexError) as error:
            str(error).encode("utf-8")
    bad_name = original.replace(b'"name": "f"', b'"name": "f\xff"')
    with pytest.raises(RuntimeError, match=r"\\xff"):
        _velk.StructuredVELK.parse(bad_name)


def test_memlet_naming_an_unknown_node(tmp_path):
    _, document = dumped(tmp_path)
    document["root"]["children"][0]["dataflow"]["edges"][0]["src"] = 999999
    with pytest.raises(RuntimeError, match="^Memlet: src 999999 is no node of its data-flow "
                                           "graph$"):
        _velk.StructuredVELK.parse(json.dumps(document))


def nests_and_a_node():
    # z = x + x (a library node); k = 2; m = k + n;
    # for i < m - k: w(i) = x(i) * 2; for j < n: y(i * n + j) = x(i * n + j) * 3
    b = _velk.StructuredVELKBuilder("edge")
    for name in ("w", "x", "y", "z"):
        b.add_container(name, pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    for name in ("i", "j", "k", "m"):
        b.add_container(name, scalar(_velk.Int64))
    b.add_elementwise_op("add", "x", "x", "z", ["n"])
    b.add_transition("k", "2")
    b.add_transition("m", "k + n")
    b.begin_for("i", "0", "m - k", "1")
    b.add_assignment("w(i)", "x(i) * 2")
    b.begin_for("j", "0", "n", "1")
    b.add_assignment("y(i * n + j)", "x(i * n + j) * 3")
    b.end_for()
    b.end_for()
    return b.move()


def _without_metadata(function, folder):
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    del document["metadata"]
    return document


def _tuned(target):
    """schedule() with the loopback tuning service, which tiles each nest by 4."""
    def schedule(function, folder, service):
        context = _velk.SimpleRpcContext(f"http://{service.address}", "quon", {})
        function.schedule(target, "c", context)
    return schedule


# Each operation that runs passes, on the function as built or simplified, where it needs ids
# for new elements.
OPERATIONS = {
    "simplify": (False, lambda f, folder, service: f.simplify()),
    "normalize": (False, lambda f, folder, service: f.normalize()),
    "expand": (False, lambda f, folder, service: f.expand()),
    "schedule cuda": (True, lambda f, folder, service: f.schedule("cuda", "c")),
    "schedule openmp, tuned": (True, _tuned("openmp")),
    "schedule sequential, tuned": (False, _tuned("sequential")),
    "_compile": (False, lambda f, folder, service: f._compile(str(folder), "sequential")),
}


# Before, a pass that found no id left for a new element stopped midway and left the function
# half changed: simplify() with 2 ids left no longer validated, nor did schedule("cuda") with
# a few left. Now the call is refused and the function stays as it was.
@pytest.mark.parametrize("operation", OPERATIONS)
def test_an_operation_short_of_ids_changes_nothing(tmp_path, tuning_server, operation):
    simplified, run = OPERATIONS[operation]
    start = nests_and_a_node()
    if simplified:
        start.simplify()
    document = _without_metadata(start, tmp_path / "start")
    refused = 0
    for left in range(40):
        document["element_counter"] = 2**64 - 1 - left
        function = _velk.StructuredVELK.parse(json.dumps(document))
        try:
            run(function, tmp_path / f"out{left}", tuning_server)
        except RuntimeError as error:
            assert "leaves no id for a new element" in str(error)
            assert _without_metadata(function, tmp_path / f"refused{left}") == document
            function.validate()
            refused += 1
            continue
        function.validate()
        if operation == "_compile":
            break  # the expansion had what it needed; compiling again shows nothing new
    assert refused > 0
