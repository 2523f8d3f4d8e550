"""Module start-up, enumerations, types and debug information."""

import importlib
import json
import pathlib
import pickle
import shutil
import subprocess
import sys

import pytest

import _velk
from velk_kernels import run_apart

DOC = "A JIT compiler for Numpy-based Python programs targeting various hardware backends."


def test_docstring_and_definition_order():
    assert _velk.__doc__ == DOC
    names = list(vars(_velk))
    order = ["PrimitiveType", "Type", "Scalar", "Array", "Pointer", "Structure", "TaskletCode",
             "DebugInfo", "StructuredVELK", "StructuredVELKBuilder"]
    assert [names.index(n) for n in order] == sorted(names.index(n) for n in order)


def test_second_import_returns_the_same_initialised_module():
    first = sys.modules.pop("_velk")
    try:
        second = importlib.import_module("_velk")
        assert second is first
        assert second.__doc__ == DOC
    finally:
        sys.modules["_velk"] = first


def _other_interpreter():
    candidates = [pathlib.Path.home() / ".pyenv/versions" / v / "bin/python3"
                  for v in ("3.13.0", "3.11.7")]
    candidates += [shutil.which(n) for n in ("python3.13", "python3.11")]
    for candidate in candidates:
        if candidate and pathlib.Path(candidate).exists():
            return str(candidate)
    pytest.skip("no Python interpreter other than 3.12 available")


def test_import_under_another_interpreter_version_fails_with_the_version_message(tmp_path):
    python = _other_interpreter()
    # A plain ".so" name is accepted by every interpreter version; lazy binding lets the
    # entry point run even where the other version lacks some of the module's symbols.
    shutil.copy(_velk.__file__, tmp_path / "_velk.so")
    script = (
        "import os, sys\n"
        "sys.setdlopenflags(os.RTLD_LAZY)\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "try:\n"
        "    import _velk\n"
        "except ImportError as e:\n"
        "    print(e)\n"
        "print(sys.version)\n")
    result = subprocess.run([python, "-c", script, str(tmp_path)], capture_output=True,
                            text=True, check=True)
    message, version = result.stdout.split("\n", 1)
    assert message == ("Python version mismatch: module was compiled for Python 3.12, but the "
                       f"interpreter version is incompatible: {version.rstrip()}.")


def test_sub_interpreters_are_refused():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interpreter = interpreters.create()
    try:
        with pytest.raises(interpreters.RunFailedError, match="ImportError"):
            interpreters.run_string(
                interpreter, f"import sys; sys.path[:0] = {sys.path!r}; import _velk")
    finally:
        interpreters.destroy(interpreter)


@pytest.mark.parametrize("member,value,equal_to_int", [
    (_velk.PrimitiveType.Int32, 4, True),
    (_velk.PrimitiveType.PPC_FP128, 18, True),
    (_velk.TaskletCode.fp_add, 2, True),
    (_velk.TaskletCode.int_abs, 51, True),
])
def test_enumerations_compare_with_their_values(member, value, equal_to_int):
    assert (member == value) is equal_to_int
    assert (member != value) is not equal_to_int
    assert member != None  # noqa: E711
    assert int(member) == value and hash(member) == value


def test_enumeration_members_and_exports():
    assert len(_velk.PrimitiveType.__members__) == 19
    assert len(_velk.TaskletCode.__members__) == 52
    assert _velk.Double is _velk.PrimitiveType.Double
    assert _velk.fp_fma is _velk.TaskletCode.fp_fma and int(_velk.fp_fma) == 7
    assert _velk.PrimitiveType(4) == _velk.Int32
    assert _velk.PrimitiveType(4).name == "Int32"
    assert int(_velk.PrimitiveType(25)) == 25
    assert str(_velk.Int32) == "PrimitiveType.Int32"
    assert repr(_velk.Int32) == "<PrimitiveType.Int32: 4>"
    with pytest.raises(TypeError):
        _velk.Scalar(4)


def test_types():
    array = _velk.Array(_velk.Scalar(_velk.Float), "n")
    assert array.print() == repr(array) == "Array(Scalar(Float))"
    assert array.num_elements == "n"
    assert array.primitive_type == _velk.Float
    element = array.element_type
    del array
    assert element.print() == "Scalar(Float)"  # the view keeps the array alive

    opaque = _velk.Pointer()
    assert (opaque.print(), opaque.has_pointee_type(), opaque.primitive_type) == (
        "Pointer()", False, _velk.Void)
    with pytest.raises(RuntimeError):
        opaque.pointee_type
    typed = _velk.Pointer(_velk.Array(_velk.Scalar(_velk.Int8), "4"))
    assert isinstance(typed.pointee_type, _velk.Array)
    assert typed.print() == "Pointer(Array(Scalar(Int8)))"
    assert _velk.Structure("S").name == "S" and _velk.Structure("S").print() == "Structure(S)"

    with pytest.raises(TypeError):
        _velk.Type()
    with pytest.raises(TypeError):
        _velk.Array(None, "n")
    with pytest.raises(ValueError, match="^Invalid primitive type$"):
        _velk.Scalar(_velk.PrimitiveType(25)).print()
    with pytest.raises(RuntimeError):
        _velk.Array(_velk.Scalar(_velk.Float), "n +* 2")


def test_debug_info():
    empty = _velk.DebugInfo()
    assert (empty.filename, empty.function, empty.start_line, empty.end_column) == ("", "", 0, 0)
    five = _velk.DebugInfo("a.py", 1, 2, 3, 4)
    assert (five.filename, five.function, five.start_line, five.start_column, five.end_line,
            five.end_column) == ("a.py", "", 1, 2, 3, 4)
    assert _velk.DebugInfo("a.py", "f", 1, 2, 3, 4).function == "f"
    with pytest.raises(TypeError):
        _velk.DebugInfo("a.py", -1, 2, 3, 4)


# One use of an object of each class that __new__ made without __init__: as self, or as an
# argument (o stands for it). Before, they ran on raw storage: validate(), move(), users(),
# print() and add_container() of such an object ended the interpreter.
UNMADE_USES = {
    "PrimitiveType": "int(o)",
    "TaskletCode": "repr(o)",
    "CMathFunction": "o == _velk.sqrt",
    "Type": "o.print()",
    "Scalar": "o.print()",
    "Scalar as an argument": 'builder().add_container("x", o)',
    "Array": "o.element_type",
    "Pointer": "o.has_pointee_type()",
    "Structure": "o.name",
    "Python subclass of Structure": "Named.__new__(Named).name",
    "AnalysisManager": "o.users()",
    **{handle: "repr(o)" for handle in (
        "ArgumentsAnalysis", "AssumptionsAnalysis", "ControlFlowAnalysis", "DominanceAnalysis",
        "EscapeAnalysis", "FlopAnalysis", "LoopAnalysis", "ScopeAnalysis", "TypeAnalysis",
        "Users")},
    "Replayer": 'o.apply(b := builder(), _velk.AnalysisManager(b), "[]")',
    "RpcContext": 'builder().move().schedule("sequential", "c", o)',
    "SimpleRpcContext": 'builder().move().schedule("openmp", "c", o)',
    "VantorelTransfertuningRpcContext": 'builder().move().schedule("sequential", "c", o)',
    "DebugInfo": "builder().add_block(o)",
    "StructuredVELK": "o.validate()",
    "StructuredVELK in AnalysisManager": "_velk.AnalysisManager(o)",
    "StructuredVELKBuilder": "o.move()",
    "StructuredVELKBuilder in AnalysisManager": "_velk.AnalysisManager(o)",
}

_USE_UNMADE = r"""
import json, sys
import _velk

class Named(_velk.Structure):
    pass

def builder():
    return _velk.StructuredVELKBuilder("f")

found = {}
for case, use in CASES.items():
    print(case, file=sys.stderr, flush=True)  # names the case that ends the child
    cls = getattr(_velk, case.split()[0], None)
    o = cls.__new__(cls) if cls is not None else None
    try:
        eval(use)
        found[case] = "no error"
    except Exception as error:
        found[case] = f"{type(error).__name__}: {error}"
print(json.dumps(found))
"""


def test_objects_made_without_init_raise():
    classes = {name for name, value in vars(_velk).items() if isinstance(value, type)}
    assert classes == {case.split()[0] for case in UNMADE_USES if case.split()[0] in classes}
    script = _USE_UNMADE.replace("CASES", repr(UNMADE_USES))
    found = json.loads(run_apart(script))
    refusal = ("TypeError: An object of _velk made by __new__ without __init__ holds nothing and "
               "cannot be used; make it by calling its class")
    assert found == {case: refusal for case in UNMADE_USES}


def with_container(b):
    b.add_container("x", _velk.Scalar(_velk.Double))
    return b


# (a live object, a second initialisation of it, what shows its value). Before, the binding
# library ignored the second __init__ and returned as if it had run.
REINITIALISED = {
    "PrimitiveType": (lambda: _velk.PrimitiveType(4), lambda o: o.__init__(5), int),
    "PrimitiveType by __setstate__": (lambda: _velk.PrimitiveType(4),
                                      lambda o: o.__setstate__(5), int),
    "TaskletCode": (lambda: _velk.TaskletCode(2), lambda o: o.__init__(3), int),
    "CMathFunction": (lambda: _velk.CMathFunction(22), lambda o: o.__setstate__(0), int),
    "Scalar": (lambda: _velk.Scalar(_velk.Double), lambda o: o.__init__(_velk.Int8), repr),
    "Array": (lambda: _velk.Array(_velk.Scalar(_velk.Double), "4"),
              lambda o: o.__init__(_velk.Scalar(_velk.Int8), "8"),
              lambda o: (repr(o), o.num_elements)),
    "Pointer": (lambda: _velk.Pointer(), lambda o: o.__init__(_velk.Scalar(_velk.Int8)), repr),
    "Structure": (lambda: _velk.Structure("S"), lambda o: o.__init__("T"), repr),
    "DebugInfo": (lambda: _velk.DebugInfo("a.py", 1, 2, 3, 4), lambda o: o.__init__(),
                  lambda o: (o.filename, o.start_line)),
    "StructuredVELKBuilder": (lambda: with_container(_velk.StructuredVELKBuilder("f")),
                              lambda o: o.__init__("g"), lambda o: o.exists("x")),
    "AnalysisManager": (lambda: _velk.AnalysisManager(_velk.StructuredVELKBuilder("f")),
                        lambda o: o.__init__(_velk.StructuredVELKBuilder("g")), repr),
    "Replayer": (lambda: _velk.Replayer(), lambda o: o.__init__(), repr),
    "SimpleRpcContext": (lambda: _velk.SimpleRpcContext("http://a", "e", {}),
                         lambda o: o.__init__("http://b", "e", {}), type),
    "VantorelTransfertuningRpcContext": (
        lambda: _velk.VantorelTransfertuningRpcContext("t"), lambda o: o.__init__("u"), type),
}


@pytest.mark.parametrize("case", REINITIALISED)
def test_a_second_initialisation_is_refused(case):
    make, again, shown = REINITIALISED[case]
    made = make()
    before = shown(made)
    cls = case.split()[0]
    with pytest.raises(TypeError, match=rf"^{cls}\.__(init|setstate)__: the object was already "
                                        "initialised; make a new one$"):
        again(made)
    assert shown(made) == before


def test_every_constructor_is_guarded_and_pickling_still_works():
    constructible = {name for name, value in vars(_velk).items() if isinstance(value, type)
                     and hasattr(vars(value).get("__init__"), "__func__")}
    assert constructible == {case.split()[0] for case in REINITIALISED}
    assert pickle.loads(pickle.dumps(_velk.Int32)) == _velk.Int32
    assert _velk.Scalar.__init__.__doc__.startswith("__init__(self: _velk.Scalar")


def wrapped(inner, levels, wraps):
    """inner inside `levels` types, made by the wraps in turn (outermost last)."""
    for level in range(levels):
        inner = wraps[level % len(wraps)](inner)
    return inner


def pointer_to(inner):
    return _velk.Pointer(inner)


def array_of(inner):
    return _velk.Array(inner, "2")


def pointer_object(inner):
    return {"type": "pointer", "pointee_type": inner, "storage_type": {}, "initializer": "",
            "alignment": 0}


def function_object(parameter):
    void = {"type": "scalar", "primitive_type": 0, "storage_type": {}, "initializer": "",
            "alignment": 0}
    return {"type": "function", "return_type": void, "params": [parameter], "is_var_arg": False,
            "storage_type": {}, "initializer": "", "alignment": 0}


def parsed_with_container(tmp_path, make_type):
    """A function read from a document with a container of the type that make_type makes
    around a Double scalar's object."""
    b = _velk.StructuredVELKBuilder("f")
    b.add_container("x", _velk.Scalar(_velk.Double))
    b.move().dump(str(tmp_path))
    document = json.loads((tmp_path / "f.json").read_text())
    document["containers"]["deep"] = make_type(document["containers"]["x"])
    return _velk.StructuredVELK.parse(json.dumps(document))


# Types nesting as deep as Python makes them (24 levels: a Double scalar and 23 types around
# it) and documents give them (27), and one level deeper. Before, a Pointer nested 5,000 deep
# crashed, and a container nested 600 deep validated but its copy did not read back: a failed
# call then kept what it had changed. (made as deep as allowed, one deeper, the error.)
NESTED_TYPES = {
    "pointers": (lambda tmp: wrapped(_velk.Scalar(_velk.Double), 23, [pointer_to]),
                 lambda tmp: wrapped(_velk.Scalar(_velk.Double), 24, [pointer_to]), ValueError,
                 "^Type nested more than 24 levels deep$"),
    "arrays": (lambda tmp: wrapped(_velk.Scalar(_velk.Double), 23, [array_of]),
               lambda tmp: wrapped(_velk.Scalar(_velk.Double), 24, [array_of]), ValueError,
               "^Type nested more than 24 levels deep$"),
    "arrays and pointers": (
        lambda tmp: wrapped(_velk.Scalar(_velk.Double), 23, [array_of, pointer_to]),
        lambda tmp: wrapped(_velk.Scalar(_velk.Double), 24, [array_of, pointer_to]), ValueError,
        "^Type nested more than 24 levels deep$"),
    "pointers in a document": (
        lambda tmp: parsed_with_container(tmp, lambda x: wrapped(x, 26, [pointer_object])),
        lambda tmp: parsed_with_container(tmp, lambda x: wrapped(x, 27, [pointer_object])),
        RuntimeError, "^JSON: type nested more than 27 levels deep$"),
    "a function's parameter in a document": (
        lambda tmp: parsed_with_container(
            tmp, lambda x: function_object(wrapped(x, 25, [pointer_object]))),
        lambda tmp: parsed_with_container(
            tmp, lambda x: function_object(wrapped(x, 26, [pointer_object]))),
        RuntimeError, "^JSON: type nested more than 27 levels deep$"),
}


@pytest.mark.parametrize("case", NESTED_TYPES)
def test_types_nest_no_deeper_than_python_and_documents_may(tmp_path, case):
    deepest, deeper, error, message = NESTED_TYPES[case]
    made = deepest(tmp_path)
    if isinstance(made, _velk.StructuredVELK):
        made.validate()
        made = made.type("deep")
    depth, deepest_depth = 0, 0
    for character in made.print():
        depth += {"(": 1, ")": -1}.get(character, 0)
        deepest_depth = max(depth, deepest_depth)
    assert str(deepest_depth) in message
    with pytest.raises(error, match=message):
        deeper(tmp_path)


_DEEP_POINTERS_IN_A_SMALL_STACK = r"""
import threading
import _velk

def deepest():
    pointer = _velk.Scalar(_velk.Double)
    for level in range(5000):
        try:
            pointer = _velk.Pointer(pointer)
        except ValueError as error:
            print(level, error)
            break
    b = _velk.StructuredVELKBuilder("f")
    b.add_container("p", pointer, True)
    function = b.move()
    function.validate()
    function.dump(FOLDER)
    print(_velk.StructuredVELK.from_file(FOLDER + "/f.json").type("p").print() == pointer.print())

threading.stack_size(1 << 20)
thread = threading.Thread(target=deepest)
thread.start()
thread.join()
"""


def test_deep_pointers_in_a_thread_with_a_small_stack(tmp_path):
    script = _DEEP_POINTERS_IN_A_SMALL_STACK.replace("FOLDER", repr(str(tmp_path)))
    assert run_apart(script) == "23 Type nested more than 24 levels deep\nTrue\n"
