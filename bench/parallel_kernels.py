"""Benchmark (not a test): the classic kernels of bench/classic_kernels.py, each compiled as
written and after simplify() + schedule("openmp", "server"), timed on 1 thread and on all
cores, beside a hand-written OpenMP C loop where one is simple to write (mvt, syrk, jacobi_2d).
Every result is checked against the function compiled as written.

    VELK_BUILD_DIR=build .venv/bin/python bench/parallel_kernels.py [kernel ...]

Prints per kernel the best time of each variant, the ratio scheduled / as written on 1 thread
and on all cores, and the loops that became "CPU_PARALLEL" (loop variable and nest depth, outer
first). The OpenMP runtime reads OMP_NUM_THREADS once per process, so each thread count runs in
a child process; the libraries are compiled once, in the parent. "All cores" are the cores
the process may run on: pin it (taskset -c 4-7 ...) to time on quiet cores. Last it prints
where a parallel region starts to pay on these cores, beside the bar the back end uses.
"""

import ctypes
import json
import math
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python" / "lib"))
sys.path.insert(0, str(ROOT / "bench"))
import _velk  # noqa: E402
from classic_kernels import KERNELS, data  # noqa: E402

FLAGS = ["-fPIC", "-O3", "-march=native", "-mtune=native", "-funroll-loops", "-fopenmp"]
REPEATS = 5
MAX_REPEATS = 30
ROUNDS_SECONDS = 4.0

HAND_WRITTEN = r"""
#include <stdint.h>
#include <time.h>

/* The break-even size of a parallel region: y = a*x + y over n elements on threads and alone,
   timed here so that no call overhead from Python hides a region's cost. */
static void triad(double a, const double *x, double *y, int64_t n, int threads) {
    /* threads = 0: the same loop without starting the threads */
    #pragma omp parallel for schedule(static) if(threads)
    for (int64_t i = 0; i < n; i++) y[i] = a * x[i] + y[i];
}
double triad_seconds(const double *x, double *y, int64_t n, int threads, int64_t calls) {
    struct timespec start, end;
    triad(0.5, x, y, n, threads);
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int64_t c = 0; c < calls; c++) triad(0.5, x, y, n, threads);
    clock_gettime(CLOCK_MONOTONIC, &end);
    return ((end.tv_sec - start.tv_sec) + 1e-9 * (end.tv_nsec - start.tv_nsec)) / calls;
}
void mvt(double *A, double *x1, double *x2, double *y1, double *y2, int64_t n) {
    #pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++)
        for (int64_t j = 0; j < n; j++) x1[i] = x1[i] + A[i * n + j] * y1[j];
    #pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++)
        for (int64_t j = 0; j < n; j++) x2[i] = x2[i] + A[j * n + i] * y2[j];
}
void syrk(double *C, double *A, int64_t n, int64_t m, double alpha, double beta) {
    #pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; i++) {
        for (int64_t j = 0; j <= i; j++) C[i * n + j] *= beta;
        for (int64_t k = 0; k < m; k++)
            for (int64_t j = 0; j <= i; j++) C[i * n + j] += alpha * A[i * m + k] * A[j * m + k];
    }
}
void jacobi_2d(double *A, double *B, int64_t n, int64_t tsteps) {
    for (int64_t t = 0; t < tsteps; t++) {
        #pragma omp parallel for schedule(static)
        for (int64_t i = 1; i < n - 1; i++)
            for (int64_t j = 1; j < n - 1; j++)
                B[i * n + j] = 0.2 * (A[i * n + j] + A[i * n + j - 1] + A[i * n + j + 1]
                                      + A[(i + 1) * n + j] + A[(i - 1) * n + j]);
        #pragma omp parallel for schedule(static)
        for (int64_t i = 1; i < n - 1; i++)
            for (int64_t j = 1; j < n - 1; j++)
                A[i * n + j] = 0.2 * (B[i * n + j] + B[i * n + j - 1] + B[i * n + j + 1]
                                      + B[(i + 1) * n + j] + B[(i - 1) * n + j]);
    }
}
"""


def ctype(value):
    if isinstance(value, np.ndarray):
        return ctypes.c_void_p
    return ctypes.c_int64 if isinstance(value, int) else ctypes.c_double


def parallel_loops(function, folder):
    """'var@depth' of every CPU_PARALLEL map, in program order."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    found = []

    def visit(node, depth):
        if isinstance(node, dict):
            inner = depth
            if node.get("type") in ("for", "map", "while"):
                inner = depth + 1
                if node.get("schedule_type", {}).get("value") == "CPU_PARALLEL":
                    found.append(f"{node['indvar']}@{inner}")
            for child in node.values():
                visit(child, inner)
        elif isinstance(node, list):
            for child in node:
                visit(child, depth)

    visit(document["root"], 0)
    return found


def compile_all(names, folder):
    libraries, loops = {}, {}
    for name in names:
        written = KERNELS[name]()
        libraries[name] = {"written": written._compile(str(folder / name / "written"),
                                                       "sequential")}
        scheduled = KERNELS[name]()
        scheduled.simplify()
        scheduled.schedule("openmp", "server")
        loops[name] = parallel_loops(scheduled, folder / name / "doc")
        libraries[name]["scheduled"] = scheduled._compile(str(folder / name / "scheduled"),
                                                          "sequential")
    source = folder / "hand.c"
    source.write_text(HAND_WRITTEN)
    subprocess.run(["clang-19", *FLAGS, "-shared", str(source), "-o", str(folder / "libhand.so")],
                   check=True)
    for name in ("mvt", "syrk", "jacobi_2d"):
        if name in libraries:
            libraries[name]["hand C"] = str(folder / "libhand.so")
    return libraries, loops


def measure(folder, names):
    """Best seconds per kernel and variant, in this process's thread count.

    All variants of a kernel run on the same buffers, in turn (A B C A B C ...): a strided
    kernel's time depends on where its pages lie (cache sets), which differs between buffers
    and between processes far more than between the variants."""
    libraries = json.loads((folder / "libraries.json").read_text())
    results = {}
    for name in names:
        arguments = data(name, np.random.default_rng(0))
        buffers = [a.copy() if isinstance(a, np.ndarray) else a for a in arguments]
        call = [a.ctypes.data if isinstance(a, np.ndarray) else a for a in buffers]
        entries = {}
        for variant, path in libraries[name].items():
            entry = getattr(ctypes.CDLL(path), name)
            entry.argtypes = [ctype(a) for a in arguments]
            entry.restype = None
            entries[variant] = entry
        expected = None
        times = {variant: math.inf for variant in entries}
        started = time.perf_counter()
        repeat = 0
        # Short kernels get more rounds: a round taken by another process's burst is then
        # one of many.
        while repeat < REPEATS or (repeat < MAX_REPEATS and
                                   time.perf_counter() - started < ROUNDS_SECONDS):
            for variant, entry in entries.items():
                for buffer, original in zip(buffers, arguments):
                    if isinstance(original, np.ndarray):
                        np.copyto(buffer, original)
                start = time.perf_counter()
                entry(*call)
                times[variant] = min(times[variant], time.perf_counter() - start)
                if repeat > 0:
                    continue
                outputs = [a.copy() for a in buffers if isinstance(a, np.ndarray)]
                if expected is None:
                    expected = outputs
                    continue
                for got, want in zip(outputs, expected):
                    if not np.allclose(got, want, rtol=1e-9, atol=1e-12, equal_nan=True):
                        raise AssertionError(f"{name} ({variant}) differs from as written")
            repeat += 1
        results[name] = times
    return results


def break_even(folder):
    """Seconds per triad call on threads and alone, per size: where threads start to pay."""
    library = ctypes.CDLL(str(folder / "libhand.so"))
    library.triad_seconds.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64,
                                      ctypes.c_int, ctypes.c_int64]
    library.triad_seconds.restype = ctypes.c_double
    rows = {}
    for exponent in range(8, 21, 2):
        n = 1 << exponent
        x, y = np.ones(n), np.zeros(n)
        calls = max(20, (1 << 24) // n)
        rows[n] = [min(library.triad_seconds(x.ctypes.data, y.ctypes.data, n, threads, calls)
                       for _ in range(3)) for threads in (0, 1)]
    return rows


def main():
    names = sys.argv[1:] or list(KERNELS)
    cores = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(temporary)
        libraries, loops = compile_all(names, folder)
        (folder / "libraries.json").write_text(json.dumps(libraries))
        by_threads = {}
        for threads in sorted({1, cores}):
            environment = dict(os.environ, OMP_NUM_THREADS=str(threads), OMP_PROC_BIND="false")
            child = subprocess.run(
                [sys.executable, __file__, "--child", str(folder), *names],
                env=environment, capture_output=True, text=True)
            if child.returncode != 0:
                sys.exit(child.stderr)
            by_threads[threads] = json.loads(child.stdout)
        break_even_rows = by_threads[cores]["break_even"]
        by_threads = {threads: found["kernels"] for threads, found in by_threads.items()}

    print(f"{'kernel':15} {'threads':>7} {'as written':>11} {'scheduled':>10} {'hand C':>9}"
          f" {'ratio':>6}   CPU_PARALLEL loops")
    ratios = {threads: [] for threads in by_threads}
    for name in names:
        for threads, results in by_threads.items():
            times = results[name]
            ratio = times["scheduled"] / times["written"]
            ratios[threads].append(ratio)
            hand = f"{times['hand C'] * 1e3:7.1f}ms" if "hand C" in times else ""
            shown = ", ".join(loops[name]) or "-" if threads == cores else ""
            print(f"{name:15} {threads:>7} {times['written'] * 1e3:9.1f}ms"
                  f" {times['scheduled'] * 1e3:8.1f}ms {hand:>9} {ratio:6.2f}   {shown}")
    for threads, values in ratios.items():
        mean = math.exp(sum(math.log(r) for r in values) / len(values))
        print(f"geometric mean of scheduled / as written on {threads} thread(s): {mean:.2f}")
    print(f"\nbreak-even of a parallel region on {cores} cores (y = a*x + y, 3 operations an"
          " element):")
    for n, (alone, threads) in break_even_rows.items():
        print(f"  n = {int(n):>8}  {3 * int(n):>8} operations  alone {alone * 1e6:9.2f} us"
              f"  threads {threads * 1e6:9.2f} us  ratio {threads / alone:5.2f}")
    winning = [3 * int(n) for n, (alone, threads) in break_even_rows.items() if threads < alone]
    print(f"threads first win at {min(winning) if winning else 'no size'} operations here;"
          f" the bar compiled in is {parallel_work_bar()} operations"
          " (kMinParallelWork, targets/openmp/omp_parallel_work.h)")


def parallel_work_bar():
    """The work below which a map stays sequential, as the OpenMP back end was built with."""
    header = (ROOT / "targets" / "openmp" / "omp_parallel_work.h").read_text()
    shift = re.search(r"kMinParallelWork = std::int64_t\{1\} << (\d+);", header)
    return 1 << int(shift.group(1)) if shift else "unknown"


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        folder = pathlib.Path(sys.argv[2])
        print(json.dumps({"kernels": measure(folder, sys.argv[3:]),
                          "break_even": break_even(folder)}))
    else:
        main()
