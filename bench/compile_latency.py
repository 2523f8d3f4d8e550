"""Benchmark (not a test): wall time of _compile for a function of N element-wise Float loops
(add_elementwise_op("add", "x<i>", "x<i>", "y<i>", ["n"]), expanded, simplified, scheduled), on
the cores the process may use. Scheduled "sequential", each loop becomes a Highway kernel in a
file of its own; "none" and "openmp" make no kernel file and are shown for comparison.

    VELK_BUILD_DIR=build .venv/bin/python bench/compile_latency.py [--kernels 1,4,16]
        [--cores 1,2,4,8] [--repeat 3]

Each core count runs in a child process started through taskset on the first cores. Columns:
    cold   into a new folder: Highway's headers are precompiled first
    warm   into a folder an earlier compile left its precompiled headers in (a new function)
    none / openmp   the same function compiled for these targets, into a new folder
    cold cpu / warm cpu   processor time of the compilers the cold and warm compiles ran
                   (the machine's other load inflates wall times, far less these)
Figures are the best of --repeat calls, in seconds. Target: one kernel under 1 s (warm), 16
under 3 s on four or more cores, growing by at most one serial compile per core's share of N.
Every library is checked against NumPy once.
"""

import argparse
import ctypes
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python" / "lib"))
import _velk  # noqa: E402

SIZE = 1000


def function(kernels, target, name="many"):
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("n", _velk.Scalar(_velk.Int64), True)
    for i in range(kernels):
        b.add_container(f"x{i}", _velk.Pointer(_velk.Scalar(_velk.Float)), True)
        b.add_container(f"y{i}", _velk.Pointer(_velk.Scalar(_velk.Float)), True)
    for i in range(kernels):
        b.add_elementwise_op("add", f"x{i}", f"x{i}", f"y{i}", ["n"])
    f = b.move()
    f.expand()
    f.simplify()
    f.schedule(target, "bench")
    return f


def check(path, kernels, name="many"):
    xs = [np.random.default_rng(i).random(SIZE, dtype=np.float32) for i in range(kernels)]
    ys = [np.zeros(SIZE, np.float32) for _ in range(kernels)]
    entry = getattr(ctypes.CDLL(path), name)
    pointers = []
    for x, y in zip(xs, ys):
        pointers += [x.ctypes.data_as(ctypes.c_void_p), y.ctypes.data_as(ctypes.c_void_p)]
    entry(ctypes.c_int64(SIZE), *pointers)
    for x, y in zip(xs, ys):
        np.testing.assert_array_equal(y, x + x)


def compiler_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(kernels, target, folder, name, cpu=None):
    """Wall time of the compile; its compilers' processor time is appended to `cpu`."""
    f = function(kernels, target, name)
    before = compiler_seconds()
    start = time.perf_counter()
    path = f._compile(str(folder), target)
    elapsed = time.perf_counter() - start
    if cpu is not None:
        cpu.append(compiler_seconds() - before)
    check(path, kernels, name)
    return elapsed


def measure(kernel_counts, repeat):
    """One row per kernel count, on the cores of this process."""
    rows = {}
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        for kernels in kernel_counts:
            cold, warm, none, openmp, cold_cpu, warm_cpu = [], [], [], [], [], []
            for r in range(repeat):
                folder = scratch / f"cold{kernels}_{r}"
                cold.append(timed(kernels, "sequential", folder, "many", cold_cpu))
                warm.append(timed(kernels, "sequential", folder, "again", warm_cpu))
                none.append(timed(kernels, "none", scratch / f"none{kernels}_{r}", "many"))
                openmp.append(timed(kernels, "openmp", scratch / f"omp{kernels}_{r}", "many"))
                for used in (folder, scratch / f"none{kernels}_{r}", scratch / f"omp{kernels}_{r}"):
                    shutil.rmtree(used)
            rows[kernels] = [min(cold), min(warm), min(none), min(openmp), min(cold_cpu),
                             min(warm_cpu)]
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kernels", default="1,4,16")
    parser.add_argument("--cores", default="1,2,4,8")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    kernel_counts = [int(k) for k in options.kernels.split(",")]
    if options.child:
        print(json.dumps(measure(kernel_counts, options.repeat)))
        return

    available = sorted(os.sched_getaffinity(0))
    print(f"load average at start: {os.getloadavg()[0]:.2f}")
    print(f"{'cores':>5} {'kernels':>7} {'cold':>7} {'warm':>7} {'none':>7} {'openmp':>7}"
          f" {'cold cpu':>8} {'warm cpu':>8}")
    for cores in (int(c) for c in options.cores.split(",")):
        if cores > len(available):
            print(f"{cores:>5}  (only {len(available)} cores)")
            continue
        cpu_list = ",".join(str(c) for c in available[:cores])
        child = subprocess.run(
            [shutil.which("taskset"), "-c", cpu_list, sys.executable, __file__, "--child",
             "--kernels", options.kernels, "--repeat", str(options.repeat)],
            capture_output=True, text=True, check=True)
        rows = json.loads(child.stdout)
        for kernels, figures in rows.items():
            print(f"{cores:>5} {kernels:>7} " + " ".join(f"{t:7.2f}" for t in figures[:4]) +
                  " " + " ".join(f"{t:8.2f}" for t in figures[4:]))
    print(f"load average at end: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
