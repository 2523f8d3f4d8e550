"""What the examples share: `_velk` from the build tree, the common types, loading a compiled
kernel through ctypes and timing a call."""

import ctypes
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python" / "lib"))
import _velk  # noqa: E402

DOUBLE = _velk.Scalar(_velk.Double)
INT64 = _velk.Scalar(_velk.Int64)
DOUBLE_PTR = _velk.Pointer(DOUBLE)


def load(function, folder, argtypes):
    """Compiles `function` into `folder` and returns its entry point, called with `argtypes`."""
    library = ctypes.CDLL(function._compile(str(folder), "sequential"))
    entry = getattr(library, function.name)
    entry.argtypes = argtypes
    entry.restype = None
    return entry


def best_time(call, repeats=5):
    """The shortest of `repeats` calls, after one call that warms caches and threads."""
    call()
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best
