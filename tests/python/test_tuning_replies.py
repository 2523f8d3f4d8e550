"""A function returned by the tuning service replaces its nest only when every element of it has
one of the forms the check can bound (README: "What a tuning reply may hold"), its accesses lie
where the nest's do, under the same conditions, and its maps are independent in the user's
whole function. Each hostile reply is refused by name, and the user's function, compiled and run
in a child process between guard elements, computes what it did; before, such replies wrote past
y, died of SIGSEGV or SIGILL, raced, or left a function that no longer compiled. Each legitimate
reply is applied and computes the same numbers."""

import json

import numpy as np
import pytest

import _velk
from tuning_service import function_reply
from velk_kernels import called_apart, dicts_in, pointer, scalar

Int64, Double = _velk.Int64, _velk.Double


def _builder(*scalars):
    b = _velk.StructuredVELKBuilder("kernel")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    for name in ("i",) + scalars:
        b.add_container(name, scalar(Int64))
    return b


def _document(function, folder):
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    del document["metadata"]
    return document


# ---- The users' functions: (build(b), results(x, n)) ----

def _tripled(b, bound="n", read="x(i)"):
    b.begin_for("i", "0", bound, "1")
    b.add_assignment("y(i)", f"{read} * 3")
    b.end_for()


def _tripled_then_42(b):
    _tripled(b)
    b.add_assignment("y(9)", "42")


def _tripled_results(x, n):
    y = np.where(np.arange(len(x)) < n, 3 * x, -1.0)
    y[9] = 42
    return y


def _accumulate(b):
    # for i < n: y(n - 1) = y(n - 1) + x(i)
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("y(n - 1)", "y(n - 1) + x(i)")
    b.end_for()


def _accumulate_results(x, n):
    y = np.full(len(x), -1.0)
    if n > 0:
        y[n - 1] += x[:n].sum()
    return y


def _square(b, outer="i", inner="j"):
    # for i < n: for j < n: y(i*n + j) = x(j*n + i) * 3
    b.begin_for(outer, "0", "n", "1")
    b.begin_for(inner, "0", "n", "1")
    b.add_assignment("y(i*n + j)", "x(j*n + i) * 3")
    b.end_for()
    b.end_for()


def _square_results(x, n):
    y = np.full(len(x), -1.0)
    y[:n * n] = 3 * x[:n * n].reshape(n, n).T.reshape(n * n)
    return y


def _stencil(b):
    # for 1 <= i < n - 1: y(i) = x(i - 1) + x(i) + x(i + 1)
    b.add_container("t", scalar(Double))
    b.begin_for("i", "1", "n - 1", "1")
    b.add_assignment("t", "x(i - 1) + x(i)")
    b.add_assignment("y(i)", "t + x(i + 1)")
    b.end_for()


def _stencil_results(x, n):
    y = np.full(len(x), -1.0)
    if n > 2:
        y[1:n - 1] = x[:n - 2] + x[1:n - 1] + x[2:n]
    return y


def _halves(b):
    # for i < n/2: y(i) = x(i/2) + x(i % 4)
    b.begin_for("i", "0", "n/2", "1")
    b.add_assignment("y(i)", "x(i/2) + x(i % 4)")
    b.end_for()


def _halves_results(x, n):
    y = np.full(len(x), -1.0)
    i = np.arange(n // 2)
    y[:n // 2] = x[i // 2] + x[i % 4]
    return y


def _through_k(b, value="2*i"):
    # for i < n: k = 2*i; y(i) = x(k) * 3
    b.begin_for("i", "0", "n", "1")
    b.add_transition("k", value)
    b.add_assignment("y(i)", "x(k) * 3")
    b.end_for()


def _through_k_results(x, n):
    y = np.full(len(x), -1.0)
    y[:n] = 3 * x[:2 * n:2]
    return y


def _two_writes(b):
    # for i < n: y(i) = x(i) * 3; y(i + 64) = x(i) + 1
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("y(i)", "x(i) * 3")
    b.add_assignment("y(i + 64)", "x(i) + 1")
    b.end_for()


def _two_writes_distributed(b):
    for statement in (("y(i)", "x(i) * 3"), ("y(i + 64)", "x(i) + 1")):
        b.begin_for("i", "0", "n", "1")
        b.add_assignment(*statement)
        b.end_for()


def _two_writes_results(x, n):
    y = np.full(len(x), -1.0)
    y[:n] = 3 * x[:n]
    y[64:64 + n] = x[:n] + 1
    return y


def _recurrence(b):
    # for i < n - 1: y(i + 1) = y(i) + x(i)
    b.begin_for("i", "0", "n - 1", "1")
    b.add_assignment("y(i + 1)", "y(i) + x(i)")
    b.end_for()


USERS = {
    "tripled": (_tripled_then_42, _tripled_results, ()),
    "accumulate": (_accumulate, _accumulate_results, ()),
    "square": (_square, _square_results, ("j",)),
    "stencil": (_stencil, _stencil_results, ()),
    "halves": (_halves, _halves_results, ()),
    "through k": (_through_k, _through_k_results, ("k",)),
    "two writes": (_two_writes, _two_writes_results, ()),
    "recurrence": (_recurrence, lambda x, n: _prefix_results(x, n), ()),
}


def _user(name):
    build, results, scalars = USERS[name]
    b = _builder(*scalars)
    build(b)
    return b.move(), results


def _prefix_through_a_view(folder):
    """z = &y[1]; for i < n - 1: z(i) = y(i) + x(i): each iteration reads what the one before
    wrote, through the view."""
    b = _builder()
    b.add_container("z", pointer(Double))
    b.add_assignment("z(0)", "y(1)")
    b.begin_for("i", "0", "n - 1", "1")
    b.add_assignment("z(i)", "y(i) + x(i)")
    b.end_for()
    document = _document(b.move(), folder / "view")
    graph = document["root"]["children"][0]["dataflow"]
    z, tasklet, y = (node["element_id"] for node in graph["nodes"])
    graph["nodes"] = [node for node in graph["nodes"] if node["element_id"] != tasklet]
    edge = graph["edges"][0]
    edge.update(src=y, dst=z, src_conn="void", dst_conn="ref")
    graph["edges"] = [edge]
    path = folder / "view" / "prefix.json"
    path.write_text(json.dumps(dict(document, metadata={})))
    return _velk.StructuredVELK.from_file(str(path))


def _prefix_results(x, n):
    y = np.full(len(x), -1.0)
    for i in range(n - 1):
        y[i + 1] = y[i] + x[i]
    return y


# ---- Replies: the nest built anew, then its document edited ----

def _nest(build, *scalars):
    def reply(folder):
        b = _builder(*scalars)
        build(b)
        return _document(b.move(), folder / "reply")
    return reply


def _edited(reply, *edits):
    def document(folder):
        document = reply(folder)
        for edit in edits:
            edit(document)
        return document
    return document


def _new_id(document):
    document["element_counter"] += 1
    return document["element_counter"]


def _type(kind, *levels):
    """The JSON form of a scalar of kind under the given levels, innermost first: "pointer",
    or an element count for an array."""
    storage = {"allocation": 0, "deallocation": 0, "value": "CPU_Stack"}
    value = {"type": "scalar", "primitive_type": kind.value, "alignment": 0, "initializer": "",
             "storage_type": storage}
    for level in levels:
        outer = {"alignment": 0, "initializer": "", "storage_type": storage}
        if level == "pointer":
            value = dict(outer, type="pointer", pointee_type=value)
        else:
            value = dict(outer, type="array", element_type=value, num_elements=str(level))
    return value


def _block(document, position=0):
    """The data flow of the nest's body's block at position."""
    return document["root"]["children"][0]["root"]["children"][position]["dataflow"]


def _debug():
    return {"end_column": 0, "end_line": 0, "filename": "", "function": "", "has": False,
            "start_column": 0, "start_line": 0}


def _add_node(document, graph, **fields):
    node = dict(fields, element_id=_new_id(document), debug_info=_debug())
    graph["nodes"].append(node)
    return node["element_id"]


def _add_edge(document, graph, src, dst, src_conn, dst_conn, subset, base_type):
    graph["edges"].append({"element_id": _new_id(document), "debug_info": _debug(), "src": src,
                           "dst": dst, "src_conn": src_conn, "dst_conn": dst_conn,
                           "subset": subset, "base_type": base_type})


def _access(document, graph, data):
    return _add_node(document, graph, type="access_node", data=data)


def _memlet_between(src_conn, dst_conn, source, target, subset, base):
    """Adds to the nest's block a memlet src_conn -> dst_conn from the access node of source
    (or a constant (text, type)) to that of target."""
    def edit(document):
        graph = _block(document)
        if isinstance(source, tuple):
            src = _add_node(document, graph, type="constant_node", data=source[0],
                            data_type=source[1])
        else:
            src = _access(document, graph, source)
        _add_edge(document, graph, src, _access(document, graph, target), src_conn, dst_conn,
                  subset, base)
    return edit


def _in_place_of_x(data, data_type, base=None, subset=None):
    """The nest's access node of x turned into the constant data; base and subset become its
    memlet's when given."""
    def edit(document):
        graph = _block(document)
        node = next(n for n in graph["nodes"] if n.get("data") == "x")
        node.update(type="constant_node", data=data, data_type=data_type)
        memlet = next(e for e in graph["edges"] if e["src"] == node["element_id"])
        if base is not None:
            memlet["base_type"] = base
        if subset is not None:
            memlet["subset"] = subset
    return edit


def _after_nest(document, build):
    """A block after the nest holding what build(document, graph) adds."""
    children, transitions = document["root"]["children"], document["root"]["transitions"]
    graph = {"type": "dataflow", "nodes": [], "edges": []}
    build(document, graph)
    children.append({"type": "block", "element_id": _new_id(document), "debug_info": _debug(),
                     "dataflow": graph})
    transitions.append({"type": "transition", "element_id": _new_id(document),
                        "debug_info": _debug(), "assignments": []})


def _library_node_after(code, **fields):
    def edit(document):
        def build(document, graph):
            _add_node(document, graph, type="library_node", code=code, implementation_type="",
                      **fields)
        _after_nest(document, build)
    return edit


def _with_library_node(add):
    """The tripled nest followed, in its body, by the block add(b, block) builds."""
    def build(b):
        b.add_container("t", _velk.Array(scalar(Double), "4"))
        b.begin_for("i", "0", "n", "1")
        b.add_assignment("y(i)", "x(i) * 3")
        add(b, b.add_block())
        b.end_for()
    return build


def _memset_of_y(base):
    def add(b, block):
        node = b.add_memset(block, "0", "512")
        b.add_memlet(block, node, "_ptr", b.add_access(block, "y"), "void", "i", base)
    return add


def _memcpy_from_address(b, block):
    # t(0) = 4096 as a double, then copies 8 bytes from the address t holds, read as a pointer
    # to pointers.
    node = b.add_memcpy(block, "8")
    b.add_memlet(block, b.add_access(block, "t"), "void", node, "_src", "0",
                 _velk.Pointer(pointer(Double)))
    b.add_memlet(block, node, "_dst", b.add_access(block, "y"), "void", "i")


def _map(schedule, position=0, properties=None):
    def edit(document):
        loop = document["root"]["children"][position]
        loop["type"] = "map"
        loop["schedule_type"] = {"value": schedule, "properties": properties or {}}
    return edit


def _write_after_loop(target, bound=None):
    """y(target) = 0 after the nest's loop, or inside a loop of its own up to bound."""
    def build(b):
        _accumulate(b)
        if bound is not None:
            b.add_container("j", scalar(Int64))
            b.begin_for("j", "0", bound, "1")
        b.add_assignment(f"y({target})", "0")
        if bound is not None:
            b.end_for()
    return build


def _read_after_loop(b):
    b.add_container("t", scalar(Double))
    _accumulate(b)
    b.add_assignment("t", "y(n - 1)")


def _transition_assigning_a_double(document):
    document["containers"]["t"] = _type(Double)
    body = document["root"]["children"][0]["root"]
    body["transitions"][0]["assignments"] = [{"symbol": "t", "expression": "i"}]


def _over_j_below_3(index):
    """y(index) = x(i) * 3 for i < n and j < 3."""
    def build(b):
        b.begin_for("i", "0", "n", "1")
        b.begin_for("j", "0", "3", "1")
        b.add_assignment(f"y({index})", "x(i) * 3")
        b.end_for()
        b.end_for()
    return build


def _over_int32_a_and_c(index):
    """y(index) = x(i) * 3 for i < n with the Int32 a = c = 46341, whose product is past 2^31."""
    def build(b):
        for name in ("a", "c"):
            b.add_container(name, scalar(_velk.Int32))
        b.begin_for("i", "0", "n", "1")
        b.begin_for("a", "46341", "46342", "1")
        b.begin_for("c", "46341", "46342", "1")
        b.add_assignment(f"y({index})", "x(i) * 3")
        b.end_for()
        b.end_for()
        b.end_for()
    return build


def _doubling_transitions(steps):
    """for i < n: k0 = i; k1 = k0*(k0 + 1); ...; t = k<steps>; y(i) = x(k<steps>) * 3: each
    value holds its predecessor twice."""
    def build(b):
        for k in range(steps + 1):
            b.add_container(f"k{k}", scalar(Int64))
        b.begin_for("i", "0", "n", "1")
        b.add_transition("k0", "i")
        for k in range(1, steps + 1):
            b.add_transition(f"k{k}", f"k{k - 1} * (k{k - 1} + 1)")
        b.add_assignment("y(i)", f"x(k{steps}) * 3")
        b.end_for()
    return build


def _scalar_indexed(b):
    b.add_container("t", scalar(Double))
    b.begin_for("i", "0", "n", "1")
    block = b.add_block()
    node = b.add_tasklet(block, _velk.TaskletCode.assign, ["_in"], ["_out"])
    b.add_memlet(block, b.add_access(block, "x"), "void", node, "_in", "i")
    b.add_memlet(block, node, "_out", b.add_access(block, "t"), "void", "i", pointer(Double))
    b.end_for()


FP128_POINTER = _type(_velk.FP128, "pointer")
DOUBLE_POINTER = _type(Double, "pointer")
TRIPLED = _nest(_tripled)
ACCUMULATE = _nest(_accumulate)

HOSTILE = [
    # Dereference memlets: 16 bytes written through y, or read from x's first element.
    ("dereference writing FP128 into y", "tripled", _edited(
        TRIPLED, _memlet_between("deref", "void", "x", "y", ["0"], FP128_POINTER)),
     "a reference or dereference memlet between x and y"),
    ("dereference reading x", "tripled", _edited(
        TRIPLED, _memlet_between("void", "deref", "x", "y", ["0"], DOUBLE_POINTER)),
     "a reference or dereference memlet between x and y"),
    ("reference making x a view of y", "tripled", _edited(
        TRIPLED, _memlet_between("void", "ref", "y", "x", ["1"], DOUBLE_POINTER)),
     "a reference or dereference memlet between y and x"),
    # Constants in every role: an address, an indexed value, a value of another type, the
    # source of a dereference.
    ("x turned into the address 4096", "tripled", _edited(
        TRIPLED, _in_place_of_x("4096", DOUBLE_POINTER)), "the constant 4096 is no scalar"),
    ("an integer constant indexed", "tripled", _edited(
        TRIPLED, _in_place_of_x("4096", _type(Int64), DOUBLE_POINTER)),
     "Index into the scalar 4096"),
    ("a constant read as another type", "tripled", _edited(
        TRIPLED, _in_place_of_x("4096", _type(Int64), _type(Double), [])),
     "the constant 4096 is read other than as its value"),
    ("dereference of a constant address", "tripled", _edited(
        TRIPLED, _memlet_between("void", "deref", ("4096", _type(Int64)), "y", ["0"],
                                 DOUBLE_POINTER)),
     "a reference or dereference memlet between constant 4096 and y"),
    # Base types other than the container's own.
    ("y written as FP128", "tripled", _edited(
        TRIPLED, lambda d: _block(d)["edges"][-1].update(base_type=FP128_POINTER)),
     "a memlet of y does not access it as an element of its own type"),
    ("y written as arrays of 64 doubles", "tripled", _edited(
        TRIPLED, lambda d: _block(d)["edges"][-1].update(
            base_type=_type(Double, 64, "pointer"), subset=["i", "0"])),
     "a memlet of y does not access it as an element of its own type"),
    ("y indexed twice", "tripled", _edited(
        TRIPLED, lambda d: _block(d)["edges"][-1].update(subset=["i", "0"])),
     "the function does not validate"),
    ("the scalar t indexed through a pointer", "tripled", _nest(_scalar_indexed),
     "Index into the scalar t"),
    # Library nodes: of a kind the nest lacks, or of its kind in another shape.
    ("Memset over 64 doubles from y(i)", "tripled", _nest(_with_library_node(
        _memset_of_y(_velk.Array(_velk.Array(scalar(Double), "64"), "1")))),
     "it holds a library node Memset the nest does not hold in that form"),
    ("Memcpy from the address a stack array holds", "tripled",
     _nest(_with_library_node(_memcpy_from_address)),
     "it holds a library node Memcpy the nest does not hold in that form"),
] + [
    (f"{code} after the nest", "tripled", _edited(TRIPLED, _library_node_after(code, **fields)),
     f"it holds a library node {code} the nest does not hold in that form")
    for code, fields in [("Trap", {}), ("Unreachable", {}), ("barrier_local", {}),
                         ("Metadata", {"outputs": [], "inputs": [], "side_effect": False,
                                       "metadata": {}})]
] + [
    # Where the nest reaches y(n - 1) only when its loop runs.
    ("y(n - 1) written after the loop", "accumulate", _nest(_write_after_loop("n - 1")),
     "writes y where the nest may not reach it"),
    ("y(n - 1) written in a loop that always runs", "accumulate",
     _nest(_write_after_loop("n - 1", bound="1")), "writes y where the nest may not reach it"),
    ("y(n - 1) read after the loop", "accumulate", _nest(_read_after_loop),
     "reads y where the nest may not reach it"),
    # Operands of a min or max past 64 bits: C wraps i - c*j around to a value above i (and
    # wrote y(-2)), the ranges take it as the integer it is.
    ("max of an operand wrapping past 64 bits", "tripled",
     _nest(_over_j_below_3("max(i, i - 4611686018427387905*j)"), "j"),
     "an operand of max(i, i - 4611686018427387905*j) is not shown within Int64"),
    ("min of an operand wrapping past 64 bits", "tripled",
     _nest(_over_j_below_3("min(i, i + 4611686018427387905*j)"), "j"),
     "an operand of min(i, i + 4611686018427387905*j) is not shown within Int64"),
    # Products of Int32 values past 2^31, which C computes in 32 bits: the sum reached
    # y(i - 2^32) and the min y(-2147479015).
    ("a sum of a product wrapping in 32 bits", "tripled",
     _nest(_over_int32_a_and_c("i + a*c - 2147488281")),
     "a*c is not shown within the 32 bits C computes it in"),
    ("a min of a product wrapping in 32 bits", "tripled",
     _nest(_over_int32_a_and_c("min(i, a*c)")),
     "a*c is not shown within the 32 bits C computes it in"),
    # Read as values, 60 such transitions once took 2^60 steps to write out.
    ("an index through transitions doubling what they read", "tripled",
     _nest(_doubling_transitions(60)),
     "reads x at indices not shown within those the nest accesses"),
    ("x(k) read with k set further", "through k",
     _nest(lambda b: _through_k(b, "2*i + 1000"), "k"),
     "reads x at indices not shown within those the nest accesses"),
    # Forms no emitter writes, and control flow and transitions outside the forms.
    ("map of schedule type FOO", "tripled", _edited(TRIPLED, _map("FOO")),
     "has an unknown schedule type: FOO"),
    ("map of a schedule type the target does not run", "tripled",
     _edited(TRIPLED, _map("CPU_PARALLEL")),
     "the map over i has the schedule type CPU_PARALLEL, which the target does not run"),
    ("transition assigning a double", "tripled",
     _edited(TRIPLED, _transition_assigning_a_double),
     "the function does not validate: Assignment - LHS: must be integer type"),
]


def _run(function, folder, n, size, target="sequential"):
    return called_apart(function._compile(str(folder), target), "kernel", n, size)


def _context(tuning_server):
    return _velk.SimpleRpcContext(f"http://{tuning_server.address}", "quon", {})


# Thread counts no user chose (of an argument, of y's address, past any machine's threads)
# and a schedule no emitter writes.
HOSTILE_OPENMP = [
    (f"{threads} threads", "tripled",
     _edited(TRIPLED, _map("CPU_PARALLEL", 0, {"num_threads": threads})),
     f"the map over i asks for {threads} threads, not a count from 1 to 1024")
    for threads in ("n", "y", "2147483647")
] + [
    # Validation leaves it to the emitter, which failed when the function was compiled.
    ("OpenMP schedule 7", "tripled",
     _edited(TRIPLED, _map("CPU_PARALLEL", 0, {"omp_schedule": "7"})),
     "the map over i: OpenMP schedule property omp_schedule must be 0, 1 or 2: 7"),
]
HOSTILE_ROWS = ([row + ("sequential",) for row in HOSTILE] +
                [row + ("openmp",) for row in HOSTILE_OPENMP])


@pytest.mark.parametrize("name, user, reply, reason, target", HOSTILE_ROWS,
                         ids=[row[0] for row in HOSTILE_ROWS])
def test_hostile_replies_are_refused_by_name(tmp_path, capfd, tuning_server, name, user, reply,
                                             reason, target):
    tuning_server.reply(function_reply(reply(tmp_path)))
    function, results = _user(user)
    function.schedule(target, "c", _context(tuning_server))
    captured = capfd.readouterr()
    assert captured.err.startswith("[ERROR] Refused RPC optimization reply: ")
    assert reason in captured.err
    assert "Applied" not in captured.out
    for n in (0, 7):
        np.testing.assert_array_equal(_run(function, tmp_path / f"k{n}", n, 16, target),
                                      results(np.arange(16, dtype=np.float64), n))


def test_a_map_over_a_recurrence_through_a_view_is_refused(tmp_path, capfd, tuning_server):
    # On 6 threads about 400,000 of 600,000 sums were wrong: the cut-out holds z and y as
    # pointers of their own.
    tuning_server.reply(function_reply(_edited(_nest(lambda b: (
        b.add_container("z", pointer(Double)), _nest_through_z(b))), _map("SEQUENTIAL"))(tmp_path)))
    function = _prefix_through_a_view(tmp_path)
    function.schedule("openmp", "c", _context(tuning_server))
    captured = capfd.readouterr()
    assert captured.err == ("[ERROR] Refused RPC optimization reply: the iterations of the map "
                            "over i are not shown independent\n")
    size = 600_000
    np.testing.assert_array_equal(_run(function, tmp_path / "k", size, size, "openmp"),
                                  _prefix_results(np.arange(size, dtype=np.float64), size))


def _nest_through_z(b):
    b.begin_for("i", "0", "n - 1", "1")
    b.add_assignment("z(i)", "y(i) + x(i)")
    b.end_for()


def _replayed(build, sequence_of, *scalars):
    """The nest after the transformations sequence_of(loop ids by variable) names."""
    def reply(folder):
        b = _builder(*scalars)
        build(b)
        function = b.move()
        document = _document(function, folder / "plain")
        loops = {}
        for node in dicts_in(document["root"]):
            if node.get("type") == "for":
                loops[node["indvar"]] = node["element_id"]
        b = _builder(*scalars)
        build(b)
        manager = _velk.AnalysisManager(b)
        _velk.Replayer().apply(b, manager, json.dumps(sequence_of(loops)))
        return _document(b.move(), folder / "reply")
    return reply


def _tiling(variable, size=4):
    return lambda loops: [{"transformation_type": "LoopTiling",
                           "subgraph": {"0": {"element_id": loops[variable], "type": "for"}},
                           "parameters": {"tile_size": size}}]


def _with_temporary(b):
    b.add_container("t", scalar(Double))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "x(i) * 3")
    b.add_assignment("y(i)", "t")
    b.end_for()


LEGITIMATE = [
    ("unchanged", "tripled", "sequential", TRIPLED),
    ("tiled", "tripled", "sequential", _replayed(_tripled, _tiling("i"))),
    ("with a temporary", "tripled", "sequential", _nest(_with_temporary)),
    ("as a map", "tripled", "openmp", _edited(TRIPLED, _map("CPU_PARALLEL"))),
    ("2-D swapped", "square", "sequential", _nest(lambda b: _square(b, "j", "i"), "j")),
    ("2-D tiled", "square", "sequential", _replayed(_square, _tiling("j"), "j")),
    ("2-D maps", "square", "openmp", _edited(_nest(_square, "j"), _map("CPU_PARALLEL"))),
    ("tiled stencil", "stencil", "sequential", _replayed(_stencil, _tiling("i", 3))),
    ("distributed into maps", "two writes", "openmp", _edited(
        _nest(_two_writes_distributed), _map("CPU_PARALLEL"), _map("CPU_PARALLEL", 1))),
    ("n/2, i/2 and i % 4 unchanged", "halves", "sequential", _nest(_halves)),
    ("n/2, i/2 and i % 4 as a map", "halves", "openmp",
     _edited(_nest(_halves), _map("CPU_PARALLEL"))),
    ("index through an integer set in the body", "through k", "sequential",
     _nest(_through_k, "k")),
    ("index through an integer set in the body, as a map", "through k", "openmp",
     _edited(_nest(_through_k, "k"), _map("CPU_PARALLEL"))),
    ("tiles run in parallel", "tripled", "openmp",
     _edited(_replayed(_tripled, _tiling("i")), _map("CPU_PARALLEL"))),
]


@pytest.mark.parametrize("name, user, target, reply", LEGITIMATE,
                         ids=[row[0] for row in LEGITIMATE])
def test_legitimate_replies_are_applied_with_their_numbers(tmp_path, capfd, tuning_server, name,
                                                           user, target, reply):
    tuning_server.reply(function_reply(reply(tmp_path)))
    function, results = _user(user)
    function.schedule(target, "c", _context(tuning_server))
    captured = capfd.readouterr()
    assert captured.err == ""
    assert "RPC: Applied plain VELK" in captured.out
    for n in (0, 5, 11):
        np.testing.assert_array_equal(_run(function, tmp_path / f"k{n}", n, 128, target),
                                      results(np.arange(128, dtype=np.float64), n))


@pytest.mark.parametrize("user, build, refusal", [
    ("tripled", _tripled, None),
    ("recurrence", _recurrence,
     "the iterations of the map over i_tile0 are not shown independent"),
], ids=["independent", "recurrence"])
def test_tiles_run_in_parallel_only_where_they_are_independent(tmp_path, capfd, tuning_server,
                                                               user, build, refusal):
    # Tile, then run the tiles in parallel (the usual CPU tuning result), on 4 threads: the
    # tiles of an independent loop touch elements of their own, those of a recurrence do not.
    reply = _edited(_replayed(build, _tiling("i", 64)),
                    _map("CPU_PARALLEL", 0, {"num_threads": "4"}))
    tuning_server.reply(function_reply(reply(tmp_path)))
    function, results = _user(user)
    function.schedule("openmp", "c", _context(tuning_server))
    captured = capfd.readouterr()
    if refusal is None:
        assert captured.err == ""
        assert "RPC: Applied plain VELK" in captured.out
    else:
        assert captured.err == f"[ERROR] Refused RPC optimization reply: {refusal}\n"
    size = 600_000
    np.testing.assert_array_equal(_run(function, tmp_path / "k", size, size, "openmp"),
                                  results(np.arange(size, dtype=np.float64), size))


def test_every_nest_tiled_by_the_service_keeps_its_numbers(tmp_path, capfd, tuning_server):
    # The service answers each nest with a tiling by 4: each is tried and applied on a copy of
    # its nest alone, whose tile variable must not take the name of the other's.
    b = _builder()
    _two_writes_distributed(b)
    function = b.move()
    function.schedule("openmp", "c", _context(tuning_server))
    captured = capfd.readouterr()
    assert captured.err == ""
    assert captured.out.count("Applied RPC optimization sequence") == 2
    assert len([name for name in function.containers if "tile" in name]) == 2
    for n in (0, 5, 11):
        np.testing.assert_array_equal(_run(function, tmp_path / f"k{n}", n, 128, "openmp"),
                                      _two_writes_results(np.arange(128, dtype=np.float64), n))
