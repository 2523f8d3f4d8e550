"""Calls from Python that raise change nothing: neither the function (its document, metadata
included) nor the builder (its open regions, its element counter, the handles it gave out).
And a handle names one block or node for its whole life, across replays that fail, replays
that remove what it names, and any number of new elements."""

import json

import numpy as np
import pytest

import _velk
from _velk import Double, Int64
from velk_kernels import Kernel, pointer, scalar


def document(function, folder):
    """The function's document as dump() writes it into folder."""
    function.dump(str(folder))
    return json.loads((folder / f"{function.name}.json").read_text())


def built_document(b, folder):
    """The document of what a builder built, without the paths dump() records."""
    found = document(b.move(), folder)
    del found["metadata"]
    return found


def tiling(loop_id):
    return {"transformation_type": "LoopTiling",
            "subgraph": {"0": {"element_id": loop_id, "type": "for"}},
            "parameters": {"tile_size": 4}}


def replay(b, sequence):
    _velk.Replayer().apply(b, _velk.AnalysisManager(b), json.dumps(sequence))


def looping_builder(name, arrays):
    """A builder of the Double arrays named in `arrays` and n (arguments), and the counter i."""
    b = _velk.StructuredVELKBuilder(name)
    for array in arrays:
        b.add_container(array, pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    return b


def copy_block(b, source, target, index):
    """target(index) = source(index) in a block of its own; returns every handle it made."""
    block = b.add_block()
    src = b.add_access(block, source)
    task = b.add_tasklet(block, _velk.assign, ["_in"], ["_out"])
    dst = b.add_access(block, target)
    b.add_memlet(block, src, "void", task, "_in", f"{index}")
    b.add_memlet(block, task, "_out", dst, "void", f"{index}")
    return [block, src, task, dst]


def kept():
    """A block reading A, then for i < n: D(i) = D(i) + 1."""
    b = looping_builder("kept", "ABCD")
    block = b.add_block()
    a_in = b.add_access(block, "A")
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("D(i)", "D(i) + 1")
    b.end_for()
    return b, block, a_in


def loop_id(b, folder):
    return next(child["element_id"] for child in built_document(b, folder)["root"]["children"]
                if child["type"] == "for")


# Handles used to be the elements' addresses: after a failed replay had rebuilt the function,
# the fourth new access node took the address of the read of A made before it, and
# A(2) = A(0) + C(1) read C(0) instead of A(0), with no error.
def test_a_handle_kept_across_replays_names_its_node(tmp_path):
    loop = loop_id(kept()[0], tmp_path / "twin")
    b, block, a_in = kept()
    with pytest.raises(RuntimeError):
        replay(b, [tiling(999999)])
    replay(b, [tiling(loop)])
    with pytest.raises(RuntimeError):
        replay(b, [tiling(999999)])

    made = [handle for k in range(40) for handle in copy_block(b, "C", "B", k)]
    assert len(set(made)) == len(made) and not {block, a_in} & set(made)
    c_in = b.add_access(block, "C")
    task = b.add_tasklet(block, _velk.fp_add, ["_in1", "_in2"], ["_out"])
    a_out = b.add_access(block, "A")
    b.add_memlet(block, a_in, "void", task, "_in1", "0")
    b.add_memlet(block, c_in, "void", task, "_in2", "1")
    b.add_memlet(block, task, "_out", a_out, "void", "2")

    A, B, C, D = np.array([10.0, 20.0, 30.0]), np.zeros(40), np.arange(40.0) + 2.0, np.zeros(9)
    Kernel(b.move(), tmp_path / "kept")(A, B, C, D, 9)
    assert A[2] == 10.0 + 3.0
    np.testing.assert_array_equal(B, C)
    np.testing.assert_array_equal(D, np.ones(9))


def staged():
    """An empty block, a block reading A, then for i < n: B(0) = B(0) + A(i)."""
    b = looping_builder("staged", "AB")
    empty = b.add_block()
    reading = b.add_block()
    b.add_access(reading, "A")
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("B(0)", "B(0) + A(i)")
    b.end_for()
    return b, empty, reading


# A replay that removes a block the builder handed out (staging runs dead control-flow
# elimination over the whole function): its handle is refused from then on, and no later
# block takes it, however many are made.
def test_the_handle_of_a_removed_block_stays_refused(tmp_path):
    loop = loop_id(staged()[0], tmp_path / "twin")
    b, empty, reading = staged()
    replay(b, [{"transformation_type": "OutLocalStorage",
                "subgraph": {"0": {"element_id": loop}}, "container": "B"}])
    made = [b.add_block() for _ in range(200)]
    assert empty not in made and reading not in made
    for call in (lambda: b.add_access(empty, "A"), lambda: b.add_tasklet(empty, _velk.assign,
                                                                          ["_in"], ["_out"])):
        with pytest.raises(ValueError, match=f"^Block {empty} was removed from the function$"):
            call()
    b.add_access(reading, "B")


def gemm_scheduled_for_cuda():
    b = _velk.StructuredVELKBuilder("device")
    for name in "ABC":
        b.add_container(name, pointer(Double), True)
    b.add_gemm("A", "B", "C", "1.0", "0.0", "4", "4", "4")
    function = b.move()
    function.schedule("cuda", "c")
    return function


def tensor_function():
    """C = A + B over 8 elements: a library node that expansion replaces with loops."""
    b = _velk.StructuredVELKBuilder("tensor")
    for name in "ABC":
        b.add_container(name, pointer(Double), True)
    b.add_elementwise_op("add", "A", "B", "C", ["8"])
    return b.move()


def blocked_folder(tmp_path):
    """A folder path below a plain file: it cannot be made."""
    (tmp_path / "file").write_text("")
    return str(tmp_path / "file" / "out")


def unwritable_document(tmp_path):
    """A folder where the document's name is taken by a folder that is not empty."""
    (tmp_path / "taken" / "tensor.json" / "inside").mkdir(parents=True)
    return str(tmp_path / "taken")


def no_compiler(monkeypatch):
    monkeypatch.setenv("PATH", "/nonexistent")


# (function, the call, the error expected, its message).
FUNCTION_CALLS = {
    "mistyped _compile target": (
        tensor_function, lambda f, tmp_path, mp: f._compile(str(tmp_path / "o"), "OpenMP"),
        ValueError, r'^Unknown target: "OpenMP" \(known: none, sequential, openmp, cuda\)$'),
    "mistyped schedule target": (
        tensor_function, lambda f, tmp_path, mp: f.schedule("CUDA", "c"),
        ValueError, '^Unknown target: "CUDA"'),
    "unknown instrumentation mode": (
        tensor_function, lambda f, tmp_path, mp: f._compile(str(tmp_path / "o"), "openmp", "OLS"),
        RuntimeError, "^Unsupported instrumentation plan: OLS$"),
    "output folder that cannot be made": (
        tensor_function, lambda f, tmp_path, mp: f._compile(blocked_folder(tmp_path), "openmp"),
        RuntimeError, "^filesystem error: cannot create directories"),
    "capture without a dump": (
        tensor_function, lambda f, tmp_path, mp: f._compile(str(tmp_path / "o"), "sequential",
                                                            "", True),
        IndexError, None),
    "compiler that cannot run": (
        tensor_function, lambda f, tmp_path, mp: (no_compiler(mp),
                                                  f._compile(str(tmp_path / "o"), "sequential")),
        RuntimeError, "^Compilation failed: clang-19 "),
    "dump that cannot write": (
        tensor_function, lambda f, tmp_path, mp: f.dump(unwritable_document(tmp_path)),
        RuntimeError, "^Failed to write file: "),
    "cuBLAS compiled for the CPU": (
        gemm_scheduled_for_cuda,
        lambda f, tmp_path, mp: f._compile(str(tmp_path / "o"), "sequential"),
        ValueError, '^Function device holds device code .* compile it with target "cuda", not '
                    '"sequential"$'),
    "cuBLAS compiled for OpenMP": (
        gemm_scheduled_for_cuda, lambda f, tmp_path, mp: f._compile(str(tmp_path / "o"), "openmp"),
        ValueError, 'not "openmp"$'),
}


@pytest.mark.parametrize("case", FUNCTION_CALLS)
def test_failed_function_calls_change_nothing(tmp_path, monkeypatch, case):
    make, call, error, message = FUNCTION_CALLS[case]
    function = make()
    with pytest.raises(error, match=message):
        call(function, tmp_path, monkeypatch)
    monkeypatch.undo()
    assert function.metadata("velk_file") == ""
    assert document(function, tmp_path / "doc") == document(make(), tmp_path / "doc")


def expanded_past_the_readers_depth():
    """|A| into C over 20 dimensions, in the deepest region the builder opens, expanded: the
    maps nest the function deeper than a document may, so its copy no longer reads back."""
    b = looping_builder("tensor", "AC")
    with pytest.raises(RuntimeError, match="^Control flow nested more than"):
        for depth in range(16_000):
            b.begin_if(f"n > {depth}")
    b.add_elementwise_unary_op("abs", "A", "C", ["2"] * 20)
    function = b.move()
    function.expand()
    return function


# A dump that sets the metadata and then cannot write its file must put the function back, but
# its copy does not read back. Before, that error was dropped: the call raised its own error
# and kept the metadata it had set, as a _compile that failed late kept the expansion.
def test_a_rollback_that_cannot_read_its_copy_raises(tmp_path):
    function = expanded_past_the_readers_depth()
    with pytest.raises(RuntimeError, match="^The function could not be put back as it was after "
                                           "the call failed: JSON: document is nested too "
                                           "deeply$") as raised:
        function.dump(unwritable_document(tmp_path))
    assert isinstance(raised.value.__cause__, RuntimeError)
    assert str(raised.value.__cause__).startswith("Failed to write file: ")


def builder_with_containers():
    b = looping_builder("f", "ABCXW")
    b.add_container("t", scalar(Double))
    return b


# Refused builder calls, each after a start that leaves a loop open and a block handed out.
# The tensor calls used to leave a block, a node or a half-wired node behind.
BUILDER_CALLS = {
    "cast of a bad literal": lambda b, blk: b.add_cast_op("abc", "C", ["n"], Double),
    "transpose of a bad literal": lambda b, blk: b.add_transpose("abc", "C", ["n"], []),
    "element-wise op of a bad literal": lambda b, blk: b.add_elementwise_op("add", "A", "abc",
                                                                           "C", ["n"]),
    "unary op of a bad literal": lambda b, blk: b.add_elementwise_unary_op("abs", "abc", "C",
                                                                          ["n"]),
    "unknown element-wise op": lambda b, blk: b.add_elementwise_op("avg", "A", "B", "C", ["n"]),
    "unknown unary op": lambda b, blk: b.add_elementwise_unary_op("log", "A", "C", ["n"]),
    "unknown reduction": lambda b, blk: b.add_reduce_op("prod", "A", "C", ["n"], [0], False),
    "reduction into no container": lambda b, blk: b.add_reduce_op("sum", "A", "Z", ["n"], [0],
                                                                  False),
    "cast into no container": lambda b, blk: b.add_cast_op("A", "Z", ["n"], Double),
    "transpose into no container": lambda b, blk: b.add_transpose("A", "Z", ["n"], []),
    "broadcast into no container": lambda b, blk: b.add_broadcast("A", "Z", ["1"], ["n"]),
    "convolution into no container": lambda b, blk: b.add_conv(
        "X", "W", "Z", ["1", "1", "4", "4"], ["3", "3"], ["1", "1"], ["0", "0", "0", "0"],
        ["1", "1"], "1", "1"),
    "else outside an if": lambda b, blk: b.begin_else(),
    "container named twice": lambda b, blk: b.add_container("A", scalar(Double)),
}


def started(b):
    b.begin_for("i", "0", "n", "1")
    return b.add_block()


def finished(b, block):
    """Calls that succeed after the failed one: they show the open loop, the handle and the
    element counter as they were before it."""
    b.add_access(block, "B")
    b.add_assignment("A(i)", "A(i) + t")
    b.end_for()
    b.add_elementwise_op("add", "A", "B", "C", ["n"])


@pytest.mark.parametrize("case", BUILDER_CALLS)
def test_failed_builder_calls_change_nothing(tmp_path, case):
    untouched = builder_with_containers()
    finished(untouched, started(untouched))
    b = builder_with_containers()
    block = started(b)
    with pytest.raises((RuntimeError, ValueError)):
        BUILDER_CALLS[case](b, block)
    finished(b, block)
    assert built_document(b, tmp_path / "b") == built_document(untouched, tmp_path / "u")


def twin_with_a_copy_block():
    """A builder whose first block copies A(0) into B(0) and holds a tasklet not yet
    connected, and the handles of that block."""
    b = looping_builder("twin", "AB")
    block, src, task, dst = copy_block(b, "A", "B", 0)
    free = b.add_tasklet(block, _velk.assign, ["_in"], ["_out"])
    return b, {"block": block, "src": src, "task": task, "dst": dst, "free": free}


# Each call of builder y with a handle of builder x; x and y were built alike, so their
# elements have the same ids. Handles used to be those ids: y took x's block for its own and
# added the node there. (the call, the handle refused, what it names.)
OTHER_BUILDERS_HANDLES = {
    "access": (lambda y, own, x: y.add_access(x["block"], "A"), "block", "block"),
    "constant": (lambda y, own, x: y.add_constant(x["block"], "1.0", scalar(Double)), "block",
                 "block"),
    "tasklet": (lambda y, own, x: y.add_tasklet(x["block"], _velk.assign, ["_in"], ["_out"]),
                "block", "block"),
    "C math node": (lambda y, own, x: y.add_cmath(x["block"], _velk.sqrt), "block", "block"),
    "malloc": (lambda y, own, x: y.add_malloc(x["block"], "8"), "block", "block"),
    "memset": (lambda y, own, x: y.add_memset(x["block"], "0", "8"), "block", "block"),
    "memcpy": (lambda y, own, x: y.add_memcpy(x["block"], "8"), "block", "block"),
    "memlet from another builder's node": (
        lambda y, own, x: y.add_memlet(own["block"], x["src"], "void", own["free"], "_in", "1"),
        "src", "node"),
    "memlet to another builder's node": (
        lambda y, own, x: y.add_memlet(own["block"], own["free"], "_out", x["dst"], "void", "1"),
        "dst", "node"),
    "reference memlet": (
        lambda y, own, x: y.add_reference_memlet(own["block"], own["src"], x["dst"]), "dst",
        "node"),
}


@pytest.mark.parametrize("case", OTHER_BUILDERS_HANDLES)
def test_another_builders_handles_are_refused(tmp_path, case):
    call, refused, kind = OTHER_BUILDERS_HANDLES[case]
    x, of_x = twin_with_a_copy_block()
    y, of_y = twin_with_a_copy_block()
    untouched, _ = twin_with_a_copy_block()
    assert not set(of_x.values()) & set(of_y.values())
    message = (f"^Not a block of this builder: {of_x[refused]}$" if kind == "block" else
               f"^Not a node of this block: {of_x[refused]}$")
    with pytest.raises(ValueError, match=message):
        call(y, of_y, of_x)
    assert built_document(y, tmp_path / "y") == built_document(untouched, tmp_path / "u")
    # In x they still name x's own elements.
    x.add_memlet(of_x["block"], of_x["src"], "void", of_x["free"], "_in", "1")
    x.add_memlet(of_x["block"], of_x["free"], "_out", of_x["dst"], "void", "1")
