"""Benchmark (not a test): Highway kernels against the same loops compiled sequentially and
against NumPy, in one run, on doubles from an L1-sized array up to 2^26 elements.

    VELK_BUILD_DIR=build .venv/bin/python bench/highway_kernels.py [largest log2 size]

    triad  y = a*x + y   memory-bound (reads 2, writes 1 array)
    exp    y = exp(x)    compute-bound
    sin    y = sin(x)    compute-bound (inputs in [-100, 100], where Highway computes every lane)

Each kernel is compiled twice through _velk from the same document, its loop a sequential map:
once scheduled with schedule("sequential", ...), which hands the map to Highway, once not. The
figures are the best of several calls, in millions of elements per second, and the ratios
Highway / sequential and Highway / NumPy.
"""

import ctypes
import json
import os
import pathlib
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python" / "lib"))
import _velk  # noqa: E402


def as_map(function, folder):
    """The function loaded back with its for loop a sequential map."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    loop = document["root"]["children"][0]
    loop["type"] = "map"
    loop["schedule_type"] = {"value": "SEQUENTIAL", "properties": {}}
    return _velk.StructuredVELK.parse(json.dumps(document))


def pointer():
    return _velk.Pointer(_velk.Scalar(_velk.Double))


def build_triad():
    b = _velk.StructuredVELKBuilder("triad")
    b.add_container("a", _velk.Scalar(_velk.Double), True)
    b.add_container("x", pointer(), True)
    b.add_container("y", pointer(), True)
    b.add_container("n", _velk.Scalar(_velk.Int64), True)
    b.add_container("i", _velk.Scalar(_velk.Int64))
    b.add_container("t", _velk.Scalar(_velk.Double))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("t", "a * x(i)")
    b.add_assignment("y(i)", "t + y(i)")
    b.end_for()
    return b.move()


def build_unary(name, function):
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("x", pointer(), True)
    b.add_container("y", pointer(), True)
    b.add_container("n", _velk.Scalar(_velk.Int64), True)
    b.add_container("i", _velk.Scalar(_velk.Int64))
    b.begin_for("i", "0", "n", "1")
    block = b.add_block()
    node = b.add_cmath(block, function)
    b.add_memlet(block, b.add_access(block, "x"), "void", node, "_in1", "i")
    b.add_memlet(block, node, "_out", b.add_access(block, "y"), "void", "i")
    b.end_for()
    return b.move()


def compiled(build, folder, highway):
    function = as_map(build(), folder / "doc")
    if highway:
        function.schedule("sequential", "bench")
    path = function._compile(str(folder / "lib"), "sequential")
    entry = getattr(ctypes.CDLL(path), function.name)
    entry.restype = None
    return entry


def best(call, n):
    """Millions of elements per second of the fastest of several calls."""
    repeats = max(3, min(200, (1 << 24) // max(n, 1)))
    fastest = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        fastest = min(fastest, time.perf_counter() - start)
    return n / fastest / 1e6


def main():
    largest = int(sys.argv[1]) if len(sys.argv) > 1 else 26
    sizes = [1 << k for k in range(10, largest + 1, 2)]
    work = pathlib.Path(tempfile.mkdtemp(prefix="velk_highway_bench_"))
    kernels = {
        "triad": build_triad,
        "exp": lambda: build_unary("vexp", _velk.exp),
        "sin": lambda: build_unary("vsin", _velk.sin),
    }
    print(f"{'kernel':6} {'n':>10} {'highway':>10} {'scalar':>10} {'numpy':>10} "
          f"{'hwy/scalar':>10} {'hwy/numpy':>10}   (M elements/s)")
    for name, build in kernels.items():
        highway = compiled(build, work / name / "highway", True)
        scalar = compiled(build, work / name / "scalar", False)
        for n in sizes:
            rng = np.random.default_rng(0)
            x = rng.uniform(-100.0 if name == "sin" else -10.0, 100.0 if name == "sin" else 10.0, n)
            y = rng.uniform(-1.0, 1.0, n)
            px, py = x.ctypes.data_as(ctypes.c_void_p), y.ctypes.data_as(ctypes.c_void_p)
            if name == "triad":
                a = ctypes.c_double(1.0001)
                figures = [best(lambda: highway(a, px, py, ctypes.c_int64(n)), n),
                           best(lambda: scalar(a, px, py, ctypes.c_int64(n)), n),
                           best(lambda: np.add(y, 1.0001 * x, out=y), n)]
            else:
                numpy_function = np.exp if name == "exp" else np.sin
                figures = [best(lambda: highway(px, py, ctypes.c_int64(n)), n),
                           best(lambda: scalar(px, py, ctypes.c_int64(n)), n),
                           best(lambda: numpy_function(x, out=y), n)]
            print(f"{name:6} {n:>10} {figures[0]:>10.1f} {figures[1]:>10.1f} {figures[2]:>10.1f} "
                  f"{figures[0] / figures[1]:>10.2f} {figures[0] / figures[2]:>10.2f}", flush=True)
            del x, y


if __name__ == "__main__":
    main()
