"""schedule(): the "sequential" target cleans up symbols, dead data and dead control flow and
keeps what the function computes, after sending each loop nest to a tuning service when given
a context; the "cuda" target makes kernels of the maps and picks cuBLAS for BLAS nodes outside
them (checked on the document; the kernels are compiled in test_cuda_kernels.py). The "openmp"
target is tested with the OpenMP back end (test_openmp.py)."""

import json

import numpy as np
import pytest

import _velk
from tuning_service import function_reply
from velk_kernels import Kernel, called_apart, dicts_in, guarded, guards, pointer, scalar

Int64, Double = _velk.Int64, _velk.Double


def shifted_copy():
    # k = 2; m = k + n (a symbol the propagation replaces); t is written and never read;
    # for i < m - 2: y(i) = x(i) * 3
    b = _velk.StructuredVELKBuilder("shifted_copy")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    for name in ("i", "k", "m"):
        b.add_container(name, scalar(Int64))
    b.add_container("t", scalar(Double))
    b.add_transition("k", "2")
    b.add_transition("m", "k + n")
    b.add_assignment("t", "x(0) + 1.0")
    b.begin_for("i", "0", "m - k", "1")
    b.add_assignment("y(i)", "x(i) * 3")
    b.end_for()
    return b.move()


def _local_context():
    return _velk.SimpleRpcContext("http://127.0.0.1:9", "e", {})


def _document(function, folder):
    """The dumped function without the metadata, which names the folder."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    del document["metadata"]
    return document


@pytest.mark.parametrize("n", [0, 1, 9])
def test_sequential_schedule_keeps_the_results(tmp_path, n):
    function = shifted_copy()
    before = _document(function, tmp_path / "before")
    function.schedule("sequential", "any")
    assert _document(function, tmp_path / "after") != before
    assert not function.exists("t")
    x, y = np.arange(16, dtype=np.float64), np.full(16, -1.0)
    Kernel(function, tmp_path / "kernel")(x, y, n)
    np.testing.assert_array_equal(y, np.where(np.arange(16) < n, 3 * x, -1.0))


# "none" schedules nothing; a target the system does not know is refused, not taken for it.
@pytest.mark.parametrize("target", ["none", "gpu", "Sequential", ""])
def test_other_targets_change_nothing(tmp_path, target):
    function = shifted_copy()
    before = _document(function, tmp_path / "before")
    if target == "none":
        function.schedule(target, "c", remote_ctx=_local_context())
    else:
        with pytest.raises(ValueError, match=f'^Unknown target: "{target}"'):
            function.schedule(target, "c", remote_ctx=_local_context())
    assert _document(function, tmp_path / "after") == before


def _nodes(node, kind):
    """Every object of the document's tree whose "type" is kind, in document order."""
    found = []
    if isinstance(node, dict):
        if node.get("type") == kind:
            found.append(node)
        for child in node.values():
            found.extend(_nodes(child, kind))
    elif isinstance(node, list):
        for child in node:
            found.extend(_nodes(child, kind))
    return found


def _axis(map_node):
    schedule = map_node["schedule_type"]
    if schedule["value"] != "CUDA":
        return schedule["value"]
    properties = schedule["properties"]
    return f"CUDA {properties['dimension']}/{properties['block_size']}"


def _transfer(block):
    """A block's offloading node as "source direction lifecycle destination"."""
    nodes = {node["element_id"]: node for node in block["dataflow"]["nodes"]}
    offloading = [n for n in nodes.values() if n.get("code") == "CUDAOffloading"]
    assert len(offloading) == 1
    node = offloading[0]
    edges = block["dataflow"]["edges"]
    source = [nodes[e["src"]]["data"] for e in edges if e["dst"] == node["element_id"]]
    target = [nodes[e["dst"]]["data"] for e in edges if e["src"] == node["element_id"]]
    direction = {-1: "D2H", 0: "NONE", 1: "H2D"}[node["transfer_direction"]]
    lifecycle = {-1: "FREE", 0: "NO_CHANGE", 1: "ALLOC"}[node["buffer_lifecycle"]]
    return f"{source[0]} {direction} {lifecycle} {target[0]}"


def fixed_stencil(rows=64, columns=32):
    # The five-point stencil on a grid of fixed size: the byte sizes of the arrays it reads and
    # writes are numbers (test_cuda_kernels.py offloads it with run-time sizes).
    b = _velk.StructuredVELKBuilder("stencil")
    b.add_container("A", pointer(Double), True)
    b.add_container("B", pointer(Double), True)
    for index in ("i", "j"):
        b.add_container(index, scalar(Int64))
    b.add_container("s", scalar(Double))
    b.begin_for("i", "1", str(rows - 1), "1")
    b.begin_for("j", "1", str(columns - 1), "1")
    at = lambda row, column: f"A(({row})*{columns} + {column})"
    b.add_assignment("s", f"{at('i', 'j')} + {at('i - 1', 'j')}")
    for row, column in (("i + 1", "j"), ("i", "j - 1"), ("i", "j + 1")):
        b.add_assignment("s", f"s + {at(row, column)}")
    b.add_assignment(f"B(i*{columns} + j)", "s / 5")
    b.end_for()
    b.end_for()
    return b.move()


@pytest.fixture(scope="module")
def cuda_stencil(tmp_path_factory):
    """The simplified stencil scheduled for CUDA, as a document."""
    function = fixed_stencil()
    function.simplify()
    # "cuda" does not use a tuning context
    context = _velk.SimpleRpcContext("http://127.0.0.1:9", "e", {})
    function.schedule("cuda", "c", remote_ctx=context)
    return function, _document(function, tmp_path_factory.mktemp("cuda"))


def test_cuda_makes_a_two_axis_kernel_with_transfers_around_it(cuda_stencil):
    _, document = cuda_stencil
    maps = _nodes(document["root"], "map")
    assert [_axis(m) for m in maps] == ["CUDA 0/32", "CUDA 1/8"]
    for host in ("A", "B"):
        storage = document["containers"]["__tovan_cuda_" + host]["storage_type"]
        assert storage["value"] == "NV_Generic"
        # 8 bytes for every element up to the last index used
        assert storage["allocation_size"] == {"A": "16376", "B": "16120"}[host]
        assert "__tovan_cuda_" + host not in document["arguments"]

    # The sequence holding the kernel: copies in by name, the kernel, copies out by name reversed.
    holder = next(s for s in _nodes(document["root"], "sequence")
                  if any(child is maps[0] for child in s["children"]))
    children = holder["children"]
    at = next(k for k, child in enumerate(children) if child is maps[0])
    assert [_transfer(b) for b in children[at - 2:at]] == [
        "A H2D ALLOC __tovan_cuda_A", "B H2D ALLOC __tovan_cuda_B"]
    assert [_transfer(b) for b in children[at + 1:at + 3]] == [
        "__tovan_cuda_B D2H FREE B", "__tovan_cuda_A NONE FREE __tovan_cuda_A"]
    text = json.dumps(maps[0])
    assert '"A"' not in text and '"B"' not in text


def test_cuda_schedules_equal_functions_alike(cuda_stencil, tmp_path):
    _, document = cuda_stencil
    again = fixed_stencil()
    again.simplify()
    again.schedule("cuda", "c")
    assert _document(again, tmp_path) == document


def _loop_to_map(function, folder):
    document = _document(function, folder)
    for loop in _nodes(document["root"], "for"):
        loop["type"] = "map"
        loop["schedule_type"] = {"value": "SEQUENTIAL", "properties": {}}
    return _velk.StructuredVELK.parse(json.dumps(document))


def test_cuda_keeps_host_calls_on_the_host_and_picks_cublas(tmp_path):
    # t = dot(X row i, Y); r(i) = t in a map; C = A B with symbolic sizes at the top level
    b = _velk.StructuredVELKBuilder("blas_calls")
    for name in ("X", "Y", "r", "A", "B", "C"):
        b.add_container(name, pointer(Double), True)
    for name in ("n", "m", "k"):
        b.add_container(name, scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.add_container("t", scalar(Double))
    b.begin_for("i", "0", "n", "1")
    b.add_dot("X", "Y", "t", "n", "1", "1", x_subset=["i*n"])
    b.add_assignment("r(i)", "t")
    b.end_for()
    b.add_gemm("A", "B", "C", "1.0", "0.0", "m", "n", "k")
    function = _loop_to_map(b.move(), tmp_path / "doc")
    function.schedule("cuda", "c")
    document = _document(function, tmp_path / "after")
    assert [_axis(m) for m in _nodes(document["root"], "map")] == ["SEQUENTIAL"]
    implementations = {node["code"]: node["implementation_type"]
                       for node in _nodes(document["root"], "library_node")}
    assert implementations == {"DOT": "CUBLASWithTransfers", "GEMM": "CUBLASWithTransfers"}


@pytest.mark.parametrize("target", ["sequential", "openmp"])
def test_remote_tuning_applies_the_reply_and_keeps_the_results(tmp_path, capfd, tuning_server,
                                                                target):
    address, requests = tuning_server.address, tuning_server.requests
    function = shifted_copy()
    function.schedule(target, "c", _velk.SimpleRpcContext(f"http://user:secret@{address}", "quon", {}))
    captured = capfd.readouterr()
    lines = captured.out.splitlines()
    assert captured.err == ""
    assert lines == [
        f"Running RPC Loop Optimization for target: {target}, category: c on http://***@{address}/quon",
        "Applied RPC optimization sequence with speedup 1.5 and vector distance nan:"]
    assert [(r["target"], r["category"]) for r in requests()] == [(target, "c")]
    assert function.loop_report()["FOR"] == 2  # the tile loop and the tiled one
    x, y = np.arange(16, dtype=np.float64), np.full(16, -1.0)
    Kernel(function, tmp_path / "kernel", target)(x, y, 9)
    np.testing.assert_array_equal(y, np.where(np.arange(16) < 9, 3 * x, -1.0))


# Replies are held to the loaded documents' nesting cap before anything copies or walks them;
# before, a reply 100,000 levels deep killed the process (signal 11).
@pytest.mark.parametrize("member, levels", [("velk_result", 100_000), ("velk_result", 1_000_000),
                                            ("local_replay", 1_000_000)])
def test_remote_tuning_refuses_deeply_nested_replies(capfd, tuning_server, member, levels):
    address, requests = tuning_server.address, tuning_server.requests
    inner = "velk" if member == "velk_result" else "sequence"
    tuning_server.reply_text(f'{{"{member}": {{"{inner}": ' + "[" * levels + "]" * levels + "}}")
    function, plain = shifted_copy(), shifted_copy()
    function.schedule("sequential", "c", _velk.SimpleRpcContext(f"http://{address}", "quon", {}))
    plain.schedule("sequential", "c")
    assert len(requests()) == 1
    assert capfd.readouterr().err == ("[ERROR] RPC optimization response failed to parse: "
                                      "JSON: document is nested too deeply\n")
    assert function.loop_report() == plain.loop_report()


def test_remote_tuning_without_a_service_only_schedules(tmp_path, capfd, tuning_server):
    function, plain = shifted_copy(), shifted_copy()
    function.schedule("sequential", "c", _local_context())
    plain.schedule("sequential", "c")
    assert capfd.readouterr().out == (
        "Running RPC Loop Optimization for target: sequential, category: c on http://127.0.0.1:9/e\n")
    # The nest only moved into a sequence of its own, which the clean-up keeps.
    assert function.loop_report() == plain.loop_report()
    with pytest.raises(TypeError):
        function.schedule("sequential", "c", object())
    with pytest.raises(TypeError):
        function.schedule("sequential")


def tripled(indvar="i", bound="n"):
    # for indvar < bound: y(indvar) = x(indvar) * 3
    b = _velk.StructuredVELKBuilder("tripled")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    b.begin_for(indvar, "0", bound, "1")
    b.add_assignment(f"y({indvar})", f"x({indvar}) * 3")
    b.end_for()
    return b.move()


@pytest.mark.parametrize("reply, reason", [
    # The kernel would write y[n], y[n + 1] and y[n + 2].
    (dict(bound="n + 3"), "writes y at indices not shown within those the nest accesses"),
    # for (n = 0; n < n; n++): nothing written, and n changed for the rest of the function.
    (dict(indvar="n"), "writes the argument n"),
], ids=["widened bound", "loop variable renamed to the argument n"])
def test_remote_tuning_refuses_a_function_writing_beyond_the_nest(tmp_path, capfd, tuning_server,
                                                                  reply, reason):
    tuning_server.reply(function_reply(_document(tripled(**reply), tmp_path / "reply")))
    function = tripled()
    schedule_refusing_the_reply(function, tuning_server, capfd, reason)
    x = np.arange(16, dtype=np.float64)
    whole, y = guarded(np.full(16, -1.0))
    Kernel(function, tmp_path / "kernel")(x, y, 9)
    assert guards(whole)
    np.testing.assert_array_equal(y, np.where(np.arange(16) < 9, 3 * x, -1.0))


def schedule_refusing_the_reply(function, tuning_server, capfd, reason):
    # One request, its reply refused for reason, nothing applied.
    function.schedule("sequential", "c",
                      _velk.SimpleRpcContext(f"http://{tuning_server.address}", "quon", {}))
    captured = capfd.readouterr()
    assert captured.err == f"[ERROR] Refused RPC optimization reply: {reason}\n"
    assert "Applied" not in captured.out
    assert len(tuning_server.requests()) == 1


def tripled_then_42(nest=None):
    # for i < n: y(i) = x(i) * 3, built by nest(b) when given; then y(9) = 42 after the nest
    # when nest is None. A reply is the nest alone, followed by whatever nest(b) adds.
    b = _velk.StructuredVELKBuilder("tripled")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("i", scalar(Int64))
    if nest is None:
        b.begin_for("i", "0", "n", "1")
        b.add_assignment("y(i)", "x(i) * 3")
        b.end_for()
        b.add_assignment("y(9)", "42")
    else:
        nest(b)
    return b.move()


def _nest(b, indvar="i", before=None, after=None, read="x(i)", write=None):
    b.begin_for(indvar, "0", "n", "1")
    if before:
        b.add_transition(*before)
    b.add_assignment(write or f"y({indvar})", f"{read} * 3")
    if after:
        b.add_transition(*after)
    b.end_for()


def _int8_nest(b):
    b.add_container("j", scalar(_velk.Int8))
    _nest(b, indvar="j", read="x(j)")


def _returning(b):
    _nest(b)
    b.add_return("")


def _jumping(kind):
    """The reply of _returning with its return turned into a break or continue, which the
    builder makes only inside a while loop."""
    def document(folder):
        document = _document(tripled_then_42(_returning), folder)
        jump = document["root"]["children"][-1]
        assert jump["type"] == "return"
        jump["type"] = kind
        return document
    return document


def _built(nest):
    return lambda folder: _document(tripled_then_42(nest), folder)


def _pointer_to(kind, document):
    pointer = json.loads(json.dumps(document["containers"]["x"]))
    pointer["pointee_type"]["primitive_type"] = kind.value
    return pointer


def _rebased(document, container, kind):
    """Every access of container in the document indexes it as an array of kind: its memlets
    get a pointer to kind as their base type."""
    for node in dicts_in(document["root"]):
        if node.get("type") == "dataflow":
            accesses = {n["element_id"] for n in node["nodes"] if n.get("data") == container}
            for edge in node["edges"]:
                if edge["src"] in accesses or edge["dst"] in accesses:
                    edge["base_type"] = _pointer_to(kind, document)
    return document


def _widened(container, kind):
    """The nest returned with container read or written as elements of kind."""
    return lambda folder: _rebased(_document(tripled_then_42(_nest), folder), container, kind)


def _four_wide_values_in_four_bytes(folder):
    """The nest returned with a stack array of 4 bytes it writes as four FP128 values."""
    def nest(b):
        b.add_container("t", _velk.Array(scalar(Double), "4"))
        b.begin_for("i", "0", "n", "1")
        b.add_assignment("y(i)", "x(i) * 3")
        for k in range(4):
            b.add_assignment(f"t({k})", "x(i) * 3")
        b.end_for()
    document = _document(tripled_then_42(nest), folder)
    document["containers"]["t"]["element_type"]["primitive_type"] = _velk.Int8.value
    return _rebased(document, "t", _velk.FP128)


def _recurrence(b):
    # for 1 <= i < n: y(i) = y(i - 1) + x(i)
    b.begin_for("i", "1", "n", "1")
    b.add_assignment("y(i)", "y(i - 1) + x(i)")
    b.end_for()


def _as_map(nest):
    """The nest returned as a map, each iteration free to run in any order."""
    def document(folder):
        document = _document(tripled_then_42(nest), folder)
        loop = document["root"]["children"][0]
        loop["type"] = "map"
        loop["schedule_type"] = {"value": "SEQUENTIAL", "properties": {}}
        return document
    return document


def _tripled_results(x, n):
    y = np.where(np.arange(len(x)) < n, 3 * x, -1.0)
    y[9] = 42
    return y


def _recurrence_results(x, n):
    y = np.full(len(x), -1.0)
    for i in range(1, n):
        y[i] = y[i - 1] + x[i]
    return y


# The user's functions the replies go to, with what they compute from x and n.
TRIPLED = (tripled_then_42, _tripled_results)
RECURRENCE = (lambda: tripled_then_42(_recurrence), _recurrence_results)


# Runs apart with a time limit: before the replies were refused they wrote outside y, never
# ended or died of SIGSEGV.
@pytest.mark.parametrize("reply, n, size, reason, user", [
    # y[20..28] of 16 elements.
    (_built(lambda b: _nest(b, before=("i", "i + 20"), after=("i", "i - 20"))), 9, 16,
     "the body of the loop over i writes i, which its header reads", TRIPLED),
    # y[-20..-12].
    (_built(lambda b: _nest(b, before=("i", "i - 20"), after=("i", "i + 20"))), 9, 16,
     "the body of the loop over i writes i, which its header reads", TRIPLED),
    # j wraps at 127: y[-128..-1] for ever. The analyses give such a j no range, so its writes
    # are not shown within the nest's.
    (_built(_int8_nest), 200, 256, "writes y at indices not shown within those the nest accesses",
     TRIPLED),
    # y(9) = 42 never ran.
    (_built(_returning), 9, 16, "it returns from the function", TRIPLED),
    (_jumping("break"), 9, 16, "a break leaves the nest", TRIPLED),
    (_jumping("continue"), 9, 16, "a continue leaves the nest", TRIPLED),
    # SIGSEGV.
    (_built(lambda b: _nest(b, read="x(i + 1000000000)")), 9, 16,
     "reads x at indices not shown within those the nest accesses", TRIPLED),
    # max(i, n - 2^64 + 100) is i, but C read the constant as unsigned: y[n + 100].
    (_built(lambda b: _nest(b, write="y(max(i, n - 18446744073709551516))")), 9, 16,
     "the function does not validate: Memlet: Integer constant -18446744073709551516 does not "
     "fit in 64 bits", TRIPLED),
    # 16 bytes for each of y[0..8]: y[16] and y[17] written, y filled with other numbers.
    (_widened("y", _velk.FP128), 9, 16,
     "a memlet of y does not access it as an element of its own type", TRIPLED),
    (_widened("y", _velk.Int128), 9, 16,
     "a memlet of y does not access it as an element of its own type", TRIPLED),
    (_widened("x", _velk.FP128), 9, 16,
     "a memlet of x does not access it as an element of its own type", TRIPLED),
    # 64 bytes written into 4 on the stack.
    (_four_wide_values_in_four_bytes, 9, 16,
     "a memlet of t does not access it as an element of its own type", TRIPLED),
    # Each iteration reads what the one before wrote, which a map may run at the same time.
    (_as_map(_recurrence), 9, 16,
     "the iterations of the map over i are not shown independent", RECURRENCE),
], ids=["loop variable moved ahead in the body", "loop variable moved back in the body",
        "Int8 loop variable", "return after the nest", "break after the nest",
        "continue after the nest", "read far beyond the nest", "index constant beyond 64 bits",
        "FP128 written over doubles", "Int128 written over doubles", "doubles read as FP128",
        "FP128 written into a 4-byte stack array", "recurrence returned as a map"])
def test_remote_tuning_refuses_a_reply_escaping_its_nest(tmp_path, capfd, tuning_server, reply, n,
                                                         size, reason, user):
    build, results = user
    tuning_server.reply(function_reply(reply(tmp_path / "reply")))
    function = build()
    schedule_refusing_the_reply(function, tuning_server, capfd, reason)
    library = function._compile(str(tmp_path / "kernel"), "sequential")
    y = called_apart(library, "tripled", n, size, timeout=60)
    np.testing.assert_array_equal(y, results(np.arange(size, dtype=np.float64), n))


def test_remote_tuning_refuses_a_fractional_tile_size(tmp_path, capfd, tuning_server):
    # Before, the nest was tiled by 3.
    function = tripled_then_42()
    nest = _document(function, tmp_path / "user")["root"]["children"][0]["element_id"]
    tiling = {"transformation_type": "LoopTiling",
              "subgraph": {"0": {"element_id": nest, "type": "for"}},
              "parameters": {"tile_size": 3.9}}
    tuning_server.reply({"local_replay": {"sequence": [tiling]}, "metadata": {"speedup": 1.5}})
    function.schedule("sequential", "c",
                      _velk.SimpleRpcContext(f"http://{tuning_server.address}", "quon", {}))
    assert capfd.readouterr().err == (
        '[ERROR] Failed to replay rpc optimization: Transformation description has "tile_size" '
        "that is not an integer: 3.9\n")
    assert function.loop_report()["FOR"] == 1
