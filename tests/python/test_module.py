"""Module start-up, enumerations, types and debug information."""

import importlib
import pathlib
import shutil
import subprocess
import sys

import pytest

import _velk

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
