"""The builder object: scope discipline, data-flow nodes and memlets, assignments, and the
errors that reach Python. The shape of what is built is read back from the JSON dump."""

import json
import re

import pytest

import _velk
from velk_kernels import pointer, scalar

Int64, Double, UInt64 = _velk.Int64, _velk.Double, _velk.UInt64


def builder(**containers):
    b = _velk.StructuredVELKBuilder("f")
    for name, type_ in containers.items():
        b.add_container(name, type_)
    return b


def document(b, tmp_path):
    function = b.move()
    function.dump(str(tmp_path))
    return json.loads((tmp_path / "f.json").read_text())


def root_children(doc):
    return doc["root"]["children"]


def test_construction_arguments_and_sizes():
    b = _velk.StructuredVELKBuilder("f")
    for name in "abc":
        b.add_container(name, scalar(Int64), True)
    b.add_container("d", scalar(Int64))
    assert not b.exists("e") and b.exists("d")
    assert b.get_sizeof(scalar(Double)) == "8" and b.get_sizeof(scalar(_velk.Int32)) == "4"
    f = b.move()
    assert f.arguments == ["a", "b", "c"]
    assert f.is_argument("a") and f.is_transient("d") and not f.exists("e")
    assert f.return_type.print() == "Scalar(Void)"
    with pytest.raises(RuntimeError, match="already moved"):
        b.add_container("x", scalar(Int64))
    with pytest.raises(RuntimeError, match="already moved"):
        b.move()


def test_structures_in_the_document(tmp_path):
    b = _velk.StructuredVELKBuilder("f")
    b.add_structure("S", [scalar(_velk.Int32), scalar(Double)])
    b.add_structure("S", [scalar(_velk.Float)])
    b.add_structure("E", [])
    with pytest.raises(TypeError):
        b.add_structure("T", [scalar(Double), None])
    structures = {s["name"]: s for s in document(b, tmp_path)["structures"]}
    assert sorted(structures) == ["E", "S"]
    assert [m["primitive_type"] for m in structures["S"]["members"]] == [
        int(_velk.Int32), int(Double)]
    assert structures["E"]["members"] == [] and not structures["S"]["is_packed"]


@pytest.mark.parametrize("calls,exception,message", [
    ([("end_for",)], RuntimeError, "Cannot end_for: not in a for loop"),
    ([("end_while",)], RuntimeError, "Cannot end_while: not in a while loop"),
    ([("end_if",)], RuntimeError, "Cannot end_if: not in an if/else block"),
    ([("begin_else",)], RuntimeError, "Cannot begin_else: not in an if block or already in else"),
    ([("begin_if", "i > 0"), ("begin_else",), ("begin_else",)], RuntimeError,
     "Cannot begin_else: not in an if block or already in else"),
    ([("begin_for", "i", "0", "n", "1"), ("begin_else",)], RuntimeError,
     "Cannot begin_else: not in an if block or already in else"),
    ([("begin_while", "i < n"), ("end_for",)], RuntimeError, "Cannot end_for: not in a for loop"),
    ([("begin_if", "i")], RuntimeError, "Condition must be a boolean expression: i"),
    ([("add_transition", "2", "i")], RuntimeError, "rcp_dynamic_cast: cannot convert."),
    ([("add_assignment", "x", "a + b + c")], RuntimeError, "Only binary add/sub supported"),
    ([("add_assignment", "x", "a * b * c")], RuntimeError, "Only binary mul supported"),
    ([("add_assignment", "x", "x**2")], RuntimeError, "Unsupported assignment expression: x**2"),
    ([("add_assignment", "C(i)", "x")], RuntimeError, "Target container not found: C"),
    ([("add_assignment", "A(i", "x")], RuntimeError,
     "Invalid target format: unbalanced parentheses"),
])
def test_refused_calls(calls, exception, message):
    b = builder(i=scalar(Int64), n=scalar(Int64), x=scalar(Double), A=pointer(Double))
    *setup, failing = calls
    for name, *args in setup:
        getattr(b, name)(*args)
    with pytest.raises(exception) as info:
        getattr(b, failing[0])(*failing[1:])
    assert str(info.value) == message


# Every operand is exactly a container, an element of one or a number: anything else would
# be pasted into the kernel as a constant's text, dropping the rest of a compound operand
# (a(i)*b(i) + c(i) computed a(i) + c(i)) or reading a container outside every memlet.
@pytest.mark.parametrize("target,value,message", [
    ("z(i)", "a(i)*b(i) + c(i)", "Unsupported assignment expression: a(i)*b(i) + c(i)"),
    ("z(i)", "(a(i) + b(i))*c(i)", "Unsupported assignment expression: (a(i) + b(i))*c(i)"),
    ("y(i)", "x(i) - 0.5*t", "Unsupported assignment expression: x(i) - 0.5*t"),
    ("y(i)", "x(i) + sqrt(t)", "Unsupported assignment expression: x(i) + sqrt(t)"),
    ("y(i)", "sqrt(x(i))", "Unsupported assignment expression: sqrt(x(i))"),
    ("y(i)", "t + u", "Unsupported assignment expression: t + u"),  # u names no container
    ("y(i)", "k", "Unsupported assignment expression: k"),
    ("y(i)", "x(i, i)", "Unsupported assignment expression: x(i, i)"),
    ("y(i)", "idiv(t, 2)", "Unsupported assignment expression: idiv(t, 2)"),
    ("n", "n + t/2", "Unsupported assignment expression: n + t/2"),
    # One operation cannot compute these as C does: a product and a quotient, and integer
    # operations on fractional constants (C computes them in floating point).
    ("t", "t * 3 / 5", "Unsupported assignment expression: t * 3 / 5"),
    ("n", "n / 2.0", "Unsupported assignment expression: n / 2.0 (computed in Double as C "
     "does, which takes a conversion of the Int64 operand first)"),
    ("n", "n * 2.5", "Unsupported assignment expression: n * 2.5 (computed in Double as C "
     "does, which takes a conversion of the Int64 operand first)"),
    ("n", "n + 99999999999999999999",
     "ConstantNode 99999999999999999999 is out of range of its type"),
    ("A(i)*2", "t", "Invalid target format: text after the index: *2"),
    ("A(i)junk", "t", "Invalid target format: text after the index: junk"),
    ("A(i)(j)", "t", "Invalid target format: text after the index: (j)"),
])
def test_refused_assignments_add_nothing(tmp_path, target, value, message):
    b = builder(i=scalar(Int64), n=scalar(Int64), t=scalar(Double), A=pointer(Double),
                **{name: pointer(Double) for name in "abcxyz"})
    with pytest.raises(RuntimeError) as info:
        b.add_assignment(target, value)
    assert str(info.value) == message
    assert root_children(document(b, tmp_path)) == []


def test_keyword_names_are_refused(tmp_path):
    b = _velk.StructuredVELKBuilder("f")
    for name in ("while", "int", "return", "class", "and", "not", "xor"):
        with pytest.raises(RuntimeError, match=f"^Container name {name} is a C or C\\+\\+ "
                                               "keyword$"):
            b.add_container(name, scalar(Int64))
    with pytest.raises(RuntimeError, match="^Structure name union is a C or C\\+\\+ keyword$"):
        b.add_structure("union", [scalar(Int64)])
    keyword = _velk.StructuredVELKBuilder("for").move()
    with pytest.raises(ValueError, match="^Function name is a C or C\\+\\+ keyword: for$"):
        keyword._compile(str(tmp_path / "out"), "sequential")
    with pytest.raises(ValueError, match="^Function name is a C or C\\+\\+ keyword: for$"):
        keyword.dump(str(tmp_path / "out"))
    assert list(tmp_path.iterdir()) == []


def test_regions_stay_open_after_a_refused_close(tmp_path):
    b = builder(i=scalar(Int64), n=scalar(Int64))
    b.begin_while("i < n")
    with pytest.raises(RuntimeError):
        b.end_for()
    b.add_transition("i", "i + 1")
    b.end_while()
    b.add_block()
    children = root_children(document(b, tmp_path))
    assert [c["type"] for c in children] == ["while", "block"]
    body = children[0]["root"]["children"]
    assert [c["type"] for c in body] == ["if_else", "block"]
    [exit_test] = body[0]["branches"]
    assert exit_test["condition"] == "(n <= i)"
    assert [c["type"] for c in exit_test["root"]["children"]] == ["break"]


def test_nesting_stops_where_the_dump_still_loads(tmp_path):
    # Before, 16,000 nested ifs crashed move(), and 120 made a dump the reader refused.
    b = builder(n=scalar(Int64))
    depth = 0
    with pytest.raises(RuntimeError) as refused:
        while depth < 16_000:
            b.begin_if(f"n > {depth}")
            depth += 1
    cap = re.fullmatch(r"Control flow nested more than (\d+) regions deep: the function would "
                       r"not load back from its own dump", str(refused.value))
    assert cap and depth == int(cap.group(1))
    b.add_assignment("n", "n + 1")
    function = b.move()
    function.validate()
    function.dump(str(tmp_path))
    _velk.StructuredVELK.from_file(str(tmp_path / "f.json")).validate()


def test_the_deepest_type_at_the_deepest_statement_loads_back(tmp_path):
    deepest = scalar(Double)
    for _ in range(23):  # Python makes types at most 24 levels deep
        deepest = _velk.Pointer(deepest)
    b = builder(P=deepest, Q=deepest, n=scalar(Int64))
    with pytest.raises(RuntimeError, match="^Control flow nested more than"):
        for depth in range(16_000):  # into the deepest region the builder opens
            b.begin_if(f"n > {depth}")
    block = b.add_block()
    b.add_reference_memlet(block, b.add_access(block, "P"), b.add_access(block, "Q"))
    function = b.move()
    function.validate()
    function.dump(str(tmp_path))
    loaded = _velk.StructuredVELK.from_file(str(tmp_path / "f.json"))
    loaded.validate()
    assert loaded.type("P").print() == deepest.print()


def test_refused_while_condition_leaves_no_loop(tmp_path):
    b = builder(i=scalar(Int64))
    with pytest.raises(RuntimeError, match="^Condition must be a boolean expression: i$"):
        b.begin_while("i")
    b.add_block()
    assert [c["type"] for c in root_children(document(b, tmp_path))] == ["block"]


def test_if_else_and_for_headers(tmp_path):
    b = builder(i=scalar(Int64), n=scalar(Int64), x=scalar(Double), u=scalar(UInt64))
    b.begin_if("n > 0")
    b.add_assignment("x", "1.0")
    b.begin_else()
    b.add_assignment("x", "2.0")
    b.end_if()
    b.begin_for("i", "n - 1", "-1", "-1")
    b.end_for()
    # A fractional step would never advance the integer counter.
    with pytest.raises(RuntimeError, match=r"^Non-integer value in loop [0-9]+: -0.5$"):
        b.begin_for("i", "10", "0", "-0.5")
    # A step of unknown sign runs as range() would for either sign; a sign the assumptions
    # prove (u is unsigned) takes the single relation.
    b.begin_for("i", "0", "n", "n")
    b.end_for()
    b.begin_for("i", "0", "n", "2*u + 1")
    b.end_for()
    b.begin_for("i", "n", "0", "-u - 1")
    b.end_for()
    if_else, *loops = root_children(document(b, tmp_path))
    assert [case["condition"] for case in if_else["branches"]] == ["(0 < n)", "(n <= 0)"]
    assert [len(case["root"]["children"]) for case in if_else["branches"]] == [1, 1]
    assert [(l["init"], l["condition"], l["update"]) for l in loops] == [
        ("-1 + n", "(-1 < i)", "-1 + i"),
        ("0", "Or(And((0 < n), (i < n)), And((n < 0), (n < i)))", "i + n"),
        ("0", "(i < n)", "1 + i + 2*u"),
        ("n", "(0 < i)", "-1 + i - u"),
    ]


def test_data_flow_nodes_and_memlets(tmp_path):
    b = builder(x=scalar(Double), p=pointer(Double), i=scalar(Int64))
    block = b.add_block()
    other = b.add_block()
    assert block != other
    x = b.add_access(block, "x")
    one = b.add_constant(block, "1.0", scalar(Double))
    task = b.add_tasklet(block, _velk.fp_add, ["_in1", "_in2"], ["_out", "extra"])
    p = b.add_access(block, "p")
    b.add_memlet(block, x, "void", task, "_in1")
    b.add_memlet(block, one, "void", task, "_in2")
    b.add_memlet(block, task, "_out", p, "void", "i,")
    with pytest.raises(RuntimeError, match="^Tasklet must have at least one output$"):
        b.add_tasklet(block, _velk.assign, ["_in"], [])
    with pytest.raises(RuntimeError, match=r"^Unsupported memlet connection \(must be Access<->"
                                           r"Tasklet/LibraryNode\)$"):
        b.add_memlet(block, x, "void", p, "void")
    with pytest.raises(RuntimeError, match="^Could not determine type for memlet"):
        b.add_memlet(block, task, "_out", task, "_in1")
    with pytest.raises(RuntimeError, match="^Unsupported memlet connection"):
        b.add_memlet(block, 0, "void", task, "_in1", "", scalar(Double))
    with pytest.raises(ValueError, match="^Not a node of this block"):
        b.add_memlet(other, x, "void", task, "_in1")
    with pytest.raises(ValueError, match="^Not a block of this builder"):
        b.add_access(block + 8, "x")
    with pytest.raises(RuntimeError):
        b.add_memlet(block, x, "void", task, "_in1", "max(i, 1)")
    with pytest.raises(RuntimeError):
        b.add_memlet(block, x, "void", task, "_in1", "", "not a type")
    graph = root_children(document(b, tmp_path))[0]["dataflow"]
    tasklet = next(n for n in graph["nodes"] if n["type"] == "tasklet")
    assert tasklet["output"] == "_out" and tasklet["inputs"] == ["_in1", "_in2"]
    memlets = {(e["src_conn"], e["dst_conn"]): e for e in graph["edges"]}
    assert memlets[("void", "_in2")]["base_type"]["primitive_type"] == int(Double)
    assert memlets[("_out", "void")]["subset"] == ["i"]
    assert memlets[("_out", "void")]["base_type"]["type"] == "pointer"


def test_assignment_shapes(tmp_path):
    b = builder(x=scalar(Double), n=scalar(Int64), m=scalar(Int64), A=pointer(Double),
                B=pointer(Int64))
    b.add_assignment("x", "2.5")
    b.add_assignment("x", "A(i) / x")
    b.add_assignment("n", "n / m")
    b.add_assignment("x", "x - A(i)")
    b.add_assignment("B(i)", "B(i) + 1")
    blocks = [c["dataflow"] for c in root_children(document(b, tmp_path))]

    def tasklet_and_inputs(graph):
        nodes = {n["element_id"]: n for n in graph["nodes"]}
        tasklet = next(n for n in nodes.values() if n["type"] == "tasklet")
        inputs = {}
        for edge in graph["edges"]:
            if edge["dst"] == tasklet["element_id"]:
                source = nodes[edge["src"]]
                inputs[edge["dst_conn"]] = (source["data"], edge["subset"])
        return _velk.TaskletCode(tasklet["code"]), inputs

    assert tasklet_and_inputs(blocks[0]) == (_velk.assign, {"_in": ("2.5", [])})
    assert tasklet_and_inputs(blocks[1]) == (_velk.fp_div,
                                             {"_in1": ("A", ["i"]), "_in2": ("x", [])})
    assert tasklet_and_inputs(blocks[2]) == (_velk.int_sdiv,
                                             {"_in1": ("n", []), "_in2": ("m", [])})
    assert tasklet_and_inputs(blocks[3]) == (_velk.fp_sub,
                                             {"_in1": ("x", []), "_in2": ("A", ["i"])})
    assert tasklet_and_inputs(blocks[4]) == (_velk.int_add,
                                             {"_in1": ("1", []), "_in2": ("B", ["i"])})


def test_debug_information_reaches_the_function(tmp_path):
    b = builder(x=scalar(Double))
    b.add_assignment("x", "1.0", _velk.DebugInfo("k.py", "kernel", 3, 1, 3, 9))
    b.add_assignment("x", "2.0", debug_info=_velk.DebugInfo("k.py", "kernel", 5, 1, 5, 9))
    root = document(b, tmp_path)["root"]
    span = root["debug_info"]
    assert (span["filename"], span["start_line"], span["end_line"]) == ("k.py", 3, 5)
