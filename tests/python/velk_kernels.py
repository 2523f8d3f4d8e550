"""Compiles a function through _velk and calls it with NumPy arrays through ctypes.

A test that uses the fixture `simplified_variants` (tests/python/conftest.py) runs three
times: as written, with every kernel simplified once before it is compiled, and simplified
twice. The test's own checks against NumPy then hold for the simplified kernels too. Whether
the second simplify() still changed a kernel is recorded in `SECOND_SIMPLIFY_CHANGED` (the
passes promise no fixed point) and listed at the end of the run."""

import ctypes
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy as np

import _velk

_SCALARS = {
    _velk.Bool: ctypes.c_bool,
    _velk.Int8: ctypes.c_int8,
    _velk.Int16: ctypes.c_int16,
    _velk.Int32: ctypes.c_int32,
    _velk.Int64: ctypes.c_int64,
    _velk.UInt8: ctypes.c_uint8,
    _velk.UInt16: ctypes.c_uint16,
    _velk.UInt32: ctypes.c_uint32,
    _velk.UInt64: ctypes.c_uint64,
    _velk.Float: ctypes.c_float,
    _velk.Double: ctypes.c_double,
    # Half and BFloat scalars cross the signature as their 16-bit patterns.
    _velk.Half: ctypes.c_uint16,
    _velk.BFloat: ctypes.c_uint16,
}


def _ctype(velk_type):
    if isinstance(velk_type, _velk.Pointer):
        return ctypes.c_void_p
    if isinstance(velk_type, _velk.Scalar):
        if velk_type.primitive_type == _velk.Void:
            return None
        return _SCALARS[velk_type.primitive_type]
    raise TypeError(f"no ctypes equivalent for {velk_type}")


class Kernel:
    """A compiled function, called with its arguments in order: NumPy arrays are passed by
    address (they must be contiguous and of the element type the function expects)."""

    simplify_rounds = 0

    def __init__(self, function, folder, target="sequential"):
        _simplify(function, Kernel.simplify_rounds)
        self.name = function.name
        self.path = function._compile(str(folder), target)
        self.library = ctypes.CDLL(self.path)
        self.entry = getattr(self.library, self.name)
        self.entry.argtypes = [_ctype(function.type(a)) for a in function.arguments]
        self.entry.restype = _ctype(function.return_type)

    def __call__(self, *args):
        converted = []
        for value in args:
            if isinstance(value, np.ndarray):
                assert value.flags["C_CONTIGUOUS"]
                converted.append(value.ctypes.data)
            else:
                converted.append(value)
        return self.entry(*converted)


# Elements on each side of a guarded array: more than the widest vector holds.
GUARD = 64
_SENTINEL = -777


def guarded(values):
    """`values` between GUARD sentinel elements on each side. Returns the whole array and the
    view of the values, which is what a kernel is given; see `guards`."""
    whole = np.full(len(values) + 2 * GUARD, _SENTINEL, dtype=values.dtype)
    whole[GUARD:GUARD + len(values)] = values
    return whole, whole[GUARD:GUARD + len(values)]


def guards(whole):
    """Whether a kernel left the sentinels of a guarded array alone: it wrote nothing just
    before or after the values."""
    return bool((whole[:GUARD] == _SENTINEL).all() and (whole[-GUARD:] == _SENTINEL).all())


# Calls entry(x, y, n) in a child process with x = 0, 1, 2, ... and y = -1, ... between guard
# elements, so that a kernel that dies or writes outside y fails the test instead of the run.
# With more inputs and outputs, entry(x0, x1, ..., y0, y1, ..., n): x_i = 100 * i, 100 * i + 1,
# ..., and every y_i between guard elements of its own; with several n, one call each on new
# arrays.
_GUARDED_CALL = r"""
import ctypes, json, sys
import numpy as np
entry = getattr(ctypes.CDLL(sys.argv[1]), sys.argv[2])
values = [int(value) for value in sys.argv[3].split(",")]
size, inputs, outputs = (int(value) for value in sys.argv[4:7])
guard = 256
entry.argtypes = [ctypes.c_void_p] * (inputs + outputs) + [ctypes.c_int64]
entry.restype = None
results = []
for n in values:
    xs = [np.arange(size, dtype=np.float64) + 100 * i for i in range(inputs)]
    wholes = [np.full(size + 2 * guard, -777.0) for _ in range(outputs)]
    ys = [whole[guard:guard + size] for whole in wholes]
    for y in ys:
        y[:] = -1.0
    entry(*[x.ctypes.data for x in xs], *[y.ctypes.data for y in ys], n)
    guards = all((w[:guard] == -777.0).all() and (w[-guard:] == -777.0).all() for w in wholes)
    results.append({"guards": bool(guards), "ys": [y.tolist() for y in ys]})
print(json.dumps(results))
"""


def called_apart(library, entry, n, size, timeout=120, inputs=1, outputs=1):
    """y after entry(x, y, n) of the library ran in a child process (see _GUARDED_CALL), or the
    list of every y where there are several outputs, or a list of those for a list of n;
    fails where the call did not end well or wrote beside a y."""
    values = list(n) if isinstance(n, (list, tuple)) else [n]
    run = subprocess.run([sys.executable, "-c", _GUARDED_CALL, library, entry,
                          ",".join(str(value) for value in values), str(size), str(inputs),
                          str(outputs)],
                         capture_output=True, text=True, timeout=timeout)
    assert run.returncode == 0, run.stderr
    results = []
    for result in json.loads(run.stdout):
        assert result["guards"]
        ys = [np.array(y) for y in result["ys"]]
        results.append(ys[0] if outputs == 1 else ys)
    return results if isinstance(n, (list, tuple)) else results[0]


def run_apart(script, timeout=120):
    """What the Python script printed, run in a child process that imports this _velk; fails
    where the child did not end well, so that a crash fails the test instead of the run."""
    environment = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=timeout, env=environment)
    assert run.returncode == 0, run.stderr
    return run.stdout


def transformed(function, how):
    """The function as written, after simplify(), normalize(), simplify() and the OpenMP
    schedule, the Highway schedule, or dumped and loaded again; validated."""
    if how == "loaded":
        folder = pathlib.Path(tempfile.mkdtemp())
        try:
            function.dump(str(folder))
            function = _velk.StructuredVELK.parse((folder / f"{function.name}.json").read_text())
        finally:
            shutil.rmtree(folder)
    if how in ("simplify", "openmp"):
        function.simplify()
    elif how == "normalize":
        function.normalize()
    if how == "openmp":
        function.schedule("openmp", "server")
    elif how == "highway":
        function.schedule("sequential", "c")
    function.validate()
    return function


def dicts_in(tree):
    """Every object of a JSON document tree, each before what it holds; one may be changed
    when it is handed out."""
    if isinstance(tree, dict):
        yield tree
        for child in list(tree.values()):
            yield from dicts_in(child)
    elif isinstance(tree, list):
        for child in tree:
            yield from dicts_in(child)


def parallel_writes(function, folder):
    """The containers that some "CPU_PARALLEL" map of the function touches."""
    function.dump(str(folder))
    root = json.loads((folder / f"{function.name}.json").read_text())["root"]
    found = set()

    def visit(node, parallel):
        if isinstance(node, dict):
            parallel = parallel or node.get("schedule_type", {}).get("value") == "CPU_PARALLEL"
            if parallel and node.get("type") == "access_node":
                found.add(node["data"])
            for child in node.values():
                visit(child, parallel)
        elif isinstance(node, list):
            for child in node:
                visit(child, parallel)

    visit(root, False)
    return found


def scalar(kind):
    return _velk.Scalar(kind)


def pointer(kind):
    return _velk.Pointer(_velk.Scalar(kind))


# Kernel name to whether its second simplify() changed it.
SECOND_SIMPLIFY_CHANGED = {}


def dumped(function, folder):
    """The function's document as dump() writes it into folder (a pathlib.Path)."""
    function.dump(str(folder))
    return json.loads((folder / f"{function.name}.json").read_text())


def _document(function):
    """The function as JSON, without the metadata that names the dump's folder."""
    folder = pathlib.Path(tempfile.mkdtemp())
    try:
        document = dumped(function, folder)
    finally:
        shutil.rmtree(folder)
    del document["metadata"]
    return document


def _simplify(function, rounds):
    for round in range(rounds):
        before = _document(function) if round == 1 else None
        function.simplify()
        function.validate()
        if before is not None:
            changed = _document(function) != before
            SECOND_SIMPLIFY_CHANGED[function.name] = (
                SECOND_SIMPLIFY_CHANGED.get(function.name, False) or changed)
