"""Functions that would validate and then fail in clang, or compile into something other than
what the analyses read: integer positions holding no integer, types no declaration can spell,
returns the signature does not take, jumps outside loops. The builder, the document reader and
validate() refuse each with one message naming the element, before any file is written."""

import json

import pytest

import _velk
from velk_kernels import dumped, pointer, scalar, transformed

INTEGER = r"[0-9]+"


def base(return_type=None):
    b = (_velk.StructuredVELKBuilder("f") if return_type is None
         else _velk.StructuredVELKBuilder("f", return_type))
    b.add_container("A", pointer(_velk.Double), True)
    b.add_container("B", pointer(_velk.Double), True)
    b.add_container("C", pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    b.add_container("x", scalar(_velk.Double), True)
    b.add_container("i", scalar(_velk.Int64))
    return b


def scale(b):
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("A(i)", "x")
    b.end_for()
    return b


def pointer_as(kind):
    return rf"Pointer\(Scalar\({kind}\)\)"


# Where generated code computes an integer: a symbol holding none, a fraction and a division
# by the literal zero are refused by the call that brings them.
BUILDER_CALLS = [
    ("pointer bound", lambda b: b.begin_for("i", "0", "A", "1"),
     rf"Symbol A in loop {INTEGER} is not an integer: {pointer_as('Double')}"),
    ("pointer loop variable", lambda b: b.begin_for("A", "0", "n", "1"),
     rf"Symbol A in loop {INTEGER} is not an integer: {pointer_as('Double')}"),
    ("double bound", lambda b: b.begin_for("i", "0", "x", "1"),
     rf"Symbol x in loop {INTEGER} is not an integer: Scalar\(Double\)"),
    ("step of one half", lambda b: b.begin_for("i", "0", "n", "0.5"),
     rf"Non-integer value in loop {INTEGER}: 0.5"),
    ("fractional bound", lambda b: b.begin_for("i", "0", "10.5", "1"),
     rf"Non-integer value in loop {INTEGER}: 10.5"),
    ("bound divided by zero", lambda b: b.begin_for("i", "0", "n/0", "1"),
     rf"Division by zero in loop {INTEGER}: idiv\(n, 0\)"),
    ("pointer index", lambda b: b.add_assignment("A(A)", "1.0"),
     rf"Symbol A in memlet {INTEGER} is not an integer: {pointer_as('Double')}"),
    ("fractional index", lambda b: b.add_assignment("A(1.5)", "1.0"),
     rf"Non-integer value in memlet {INTEGER}: 1.5"),
    ("index divided by zero", lambda b: b.add_assignment("x", "A(n/0)"),
     rf"Division by zero in memlet {INTEGER}: idiv\(n, 0\)"),
    ("pointer transition", lambda b: b.add_transition("i", "A"),
     rf"Symbol A in transition {INTEGER} is not an integer: {pointer_as('Double')}"),
    ("transition divided by zero", lambda b: b.add_transition("i", "n % 0"),
     rf"Division by zero in transition {INTEGER}: imod\(n, 0\)"),
    ("pointer compared", lambda b: b.begin_if("A < n"),
     rf"Symbol A in if-else {INTEGER} is not a number: {pointer_as('Double')}"),
    ("while divided by zero", lambda b: b.begin_while("x < n/0"),
     rf"Division by zero in if-else {INTEGER}: idiv\(n, 0\)"),
    ("fractional DOT stride", lambda b: b.add_dot("A", "B", "x", "n", "0.5", "1"),
     rf"Non-integer value in library node {INTEGER}: 0.5"),
    ("DOT length divided by zero", lambda b: b.add_dot("A", "B", "x", "n/0", "1", "1"),
     rf"Division by zero in library node {INTEGER}: idiv\(n, 0\)"),
    ("GEMM size divided by zero",
     lambda b: b.add_gemm("A", "B", "C", "1.0", "0.0", "n/0", "n", "n"),
     rf"Division by zero in library node {INTEGER}: idiv\(n, 0\)"),
    ("GEMM operand at a fraction",
     lambda b: b.add_gemm("A", "B", "C", "1.0", "0.0", "n", "n", "n", a_subset=["0.5"]),
     rf"Non-integer value in memlet {INTEGER}: 0.5"),
    ("fractional extent", lambda b: b.add_elementwise_op("add", "A", "1", "C", ["2.5"]),
     rf"Non-integer value in library node {INTEGER}: 2.5"),
    ("pointer extent", lambda b: b.add_elementwise_unary_op("abs", "A", "C", ["A"]),
     rf"Symbol A in library node {INTEGER} is not an integer: {pointer_as('Double')}"),
    ("malloc size divided by zero", lambda b: b.add_malloc(b.add_block(), "8*n/0"),
     rf"Division by zero in library node {INTEGER}: idiv\(8\*n, 0\)"),
    ("array of a negative size",
     lambda b: b.add_container("q", _velk.Array(scalar(_velk.Double), "-4")),
     r"Array size in container q is negative: -4"),
    ("array past the address space",
     lambda b: b.add_container("q", _velk.Array(scalar(_velk.Double), "2^62")),
     r"Array size in container q is too large: 4611686018427387904 elements of 8 bytes"),
    ("array of a fractional size",
     lambda b: b.add_container("q", _velk.Pointer(_velk.Array(scalar(_velk.Double), "5/2"))),
     r"Non-integer value in the array size in container q: 5/2"),
]


@pytest.mark.parametrize("call,message", [c[1:] for c in BUILDER_CALLS],
                         ids=[c[0] for c in BUILDER_CALLS])
def test_builder_refuses_what_is_no_integer(call, message):
    b = base()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        call(b)
    scale(b).move().validate()


# A structure type's name is declared as it stands: "int z = (abort(), 0); int q;" would run
# in the kernel, or at load time from the return type.
@pytest.mark.parametrize("name,problem", [
    ("int z = (abort(), 0); int", "contains a space"),
    ("S{}", "is not a plain identifier"),
    ("double", "is a C or C++ keyword"),
    ("", "is not a plain identifier")])
def test_structure_types_are_made_with_identifier_names(name, problem):
    for make in (lambda: _velk.Structure(name),
                 lambda: _velk.Pointer(_velk.Structure(name)),
                 lambda: _velk.Array(_velk.Structure(name), "4")):
        with pytest.raises(RuntimeError) as info:
            make()
        assert str(info.value) == f"Structure name {name} {problem}"


def the_loop(document):
    return document["root"]["children"][0]


def the_memlet_subset(document):
    return next(edge["subset"] for edge in the_loop(document)["root"]["children"][0]
                ["dataflow"]["edges"] if edge["subset"])


def set_container(name, type_document):
    def edit(document):
        document["containers"][name] = type_document
    return edit


def structure_type(name):
    return {"type": "structure", "name": name, "storage_type": {}, "initializer": "",
            "alignment": 0}


def array_type(count):
    return {"type": "array", "num_elements": count, "storage_type": {}, "initializer": "",
            "alignment": 0,
            "element_type": {"type": "scalar", "primitive_type": 15, "storage_type": {},
                             "initializer": "", "alignment": 0}}


def set_in_loop(key, text):
    def edit(document):
        the_loop(document)[key] = text
    return edit


def set_subset(text):
    def edit(document):
        the_memlet_subset(document)[0] = text
    return edit


def set_transition(text):
    def edit(document):
        document["root"]["transitions"][0]["assignments"] = [{"symbol": "n", "expression": text}]
    return edit


# The reader refuses the same faults in a document, with the builder's message.
DOCUMENT_EDITS = [
    ("pointer bound", set_in_loop("condition", "i < A"),
     rf"Symbol A in loop {INTEGER} is not an integer: {pointer_as('Double')}"),
    ("step of one half", set_in_loop("update", "1/2 + i"),
     rf"Non-integer value in loop {INTEGER}: 1/2"),
    ("index divided by zero", set_subset("idiv(i, 0)"),
     rf"Division by zero in memlet {INTEGER}: idiv\(i, 0\)"),
    ("floating-point index", set_subset("2.5"), rf"Non-integer value in memlet {INTEGER}: 2.5"),
    ("pointer transition", set_transition("A"),
     rf"Symbol A in transition {INTEGER} is not an integer: {pointer_as('Double')}"),
    ("code as a structure name", set_container("q", structure_type("int z = (abort(), 0); int")),
     r"Structure name int z = \(abort\(\), 0\); int contains a space"),
    ("undefined structure", set_container("q", structure_type("S")),
     r"Structure S in container q is not defined"),
    ("array of a negative size", set_container("q", array_type("-4")),
     r"Array size in container q is negative: -4"),
    ("array past the address space", set_container("q", array_type("4611686018427387904")),
     r"Array size in container q is too large: 4611686018427387904 elements of 8 bytes"),
]


@pytest.mark.parametrize("edit,message", [c[1:] for c in DOCUMENT_EDITS],
                         ids=[c[0] for c in DOCUMENT_EDITS])
def test_reader_refuses_what_the_builder_refuses(tmp_path, edit, message):
    document = dumped(scale(base()).move(), tmp_path)
    edit(document)
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        _velk.StructuredVELK.parse(json.dumps(document))


def test_library_node_parameters_are_read_as_integers(tmp_path):
    b = base()
    b.add_gemm("A", "B", "C", "1.0", "0.0", "n", "n", "n")
    document = dumped(b.move(), tmp_path)
    node = next(node for child in document["root"]["children"]
                for node in child["dataflow"]["nodes"] if node["type"] == "library_node")
    node["m"] = "idiv(n, 0)"
    with pytest.raises(RuntimeError, match=rf"^Division by zero in library node {INTEGER}: "):
        _velk.StructuredVELK.parse(json.dumps(document))


# Functions the builder makes, each refused by validate() on every road: as built, and after
# simplify(), normalize() and the OpenMP and Highway schedules.
def returns(data, return_type=None):
    def build():
        b = scale(base(return_type))
        b.add_return(data)
        return b.move()
    return build


def constant_return():
    b = scale(base())
    b.add_constant_return("1.0", scalar(_velk.Double))
    return b.move()


def array_return():
    return scale(base(_velk.Array(scalar(_velk.Double), "4"))).move()


def undefined_member():
    b = scale(base())
    b.add_structure("T", [_velk.Structure("S")])
    b.add_container("t", _velk.Structure("T"))
    return b.move()


FUNCTIONS = [
    ("double from a void function", returns("x"),
     "Return node with data 'x' returns a value from a function without one"),
    ("constant from a void function", constant_return,
     "Return node with constant data '1.0' returns a value from a function without one"),
    ("pointer from an Int64 function", returns("A", scalar(_velk.Int64)),
     "Return node with data 'A' of type Pointer(Scalar(Double)) does not convert to the return "
     "type Scalar(Int64)"),
    ("nothing from a Double function", returns("", scalar(_velk.Double)),
     "Return node without data in a function returning Scalar(Double)"),
    ("array return type", array_return,
     "Return type Array(Scalar(Double)) is not a scalar, pointer or structure"),
    # validate() raised IndexError "vector::_M_range_check" here.
    ("undefined structure as a member", undefined_member,
     "Structure S in structure T is not defined"),
]


@pytest.mark.parametrize("road", ["as built", "simplify", "normalize", "openmp", "highway"])
@pytest.mark.parametrize("build,message", [c[1:] for c in FUNCTIONS],
                         ids=[c[0] for c in FUNCTIONS])
def test_validate_refuses_what_clang_would(tmp_path, road, build, message):
    with pytest.raises(RuntimeError) as info:
        transformed(build(), road)
    assert str(info.value) == message
    with pytest.raises(RuntimeError) as info:
        build()._compile(str(tmp_path / "out"), "sequential")
    assert str(info.value) == message
    assert not (tmp_path / "out" / "f.cpp").exists()


def add_root_child(child):
    def edit(document):
        document["root"]["children"].append(child)
        document["root"]["transitions"].append(
            {"type": "transition", "element_id": 900, "assignments": [],
             "debug_info": {"has": False}})
    return edit


def jump(kind):
    return {"type": kind, "element_id": 901, "debug_info": {"has": False}}


# Loaded documents: the reader takes them, validate() refuses them.
LOADED = [
    ("break outside a loop", add_root_child(jump("break")), "Break 901 is not inside a loop"),
    ("continue outside a loop", add_root_child(jump("continue")),
     "Continue 901 is not inside a loop"),
    ("empty container name", set_container("", {"type": "scalar", "primitive_type": 15,
                                                 "storage_type": {}, "initializer": "",
                                                 "alignment": 0}),
     "Container name is empty"),
]


@pytest.mark.parametrize("edit,message", [c[1:] for c in LOADED], ids=[c[0] for c in LOADED])
def test_loaded_documents_are_refused_by_validate(tmp_path, edit, message):
    document = dumped(scale(base()).move(), tmp_path)
    document["element_counter"] = 1000
    edit(document)
    loaded = _velk.StructuredVELK.parse(json.dumps(document))
    with pytest.raises(RuntimeError) as info:
        loaded.validate()
    assert str(info.value) == message


def test_empty_container_name_is_refused_as_built():
    b = scale(base())
    b.add_container("", scalar(_velk.Double))
    with pytest.raises(RuntimeError, match="^Container name is empty$"):
        b.move().validate()


def test_addresses_still_compare_with_addresses(tmp_path):
    b = base()
    b.begin_if("A == B")
    b.add_assignment("C(0)", "1.0")
    b.end_if()
    b.move().validate()
