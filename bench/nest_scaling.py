"""Benchmark (not a test): the module's stages on N top-level 2-D loop nests written as a front end
writes them (every nest reuses the loop variables i and j), through the _velk module as users
call it. Each measurement runs in a fresh process and takes its processor time (one core).
Target: each row under 2 s at 256 nests and at most 2.5x per doubling from 128 to 512; the
nests over arrays and loop variables of their own under 4 s at 1,024.

    VELK_BUILD_DIR=build .venv/bin/python bench/nest_scaling.py [--rows a,b] [--sizes 64,128]

Rows (N nests over n x n doubles; each nest's stage as named):
    base         A(i*n + j) = A(i*n + j) + c, every nest alone        schedule("openmp")
    scale        s = A(0) * 0.5 once, then B(...) = A(...) * s        schedule("openmp")
    accumulate   acc = acc + A(i*n + j) from nest to nest, r(0) = acc schedule("openmp")
    rowsum       t0 = 0.0; for j: t0 = t0 + A(i*n + j); B(c*n + i) = t0   schedule("openmp")
    view         base with one view V = &C(0) written before the nests    schedule("openmp")
    branches     each nest in the then or else branch of if n > c      schedule("openmp")
    stack_temp   nest c writes T(i*n + j), nest c + 1 reads it (T on the stack)
                                                                      schedule("openmp")
    heap_temp    the same with T from malloc                          schedule("openmp")
    time_loop    base inside one loop for t < steps                   schedule("openmp")
    simplified   accumulate, simplify() then schedule("openmp")        both
    tiling       one LoopTiling entry per nest                        Replayer().apply
    time_tiling  the same for the nests of time_loop                  Replayer().apply
    tiled        base with each nest tiled by 32 first (untimed)      schedule("openmp")
    distribute   for i: { for j: A(i*n + j) += c; for k: B(i*n + k) += c }, one LoopDistribute
                 entry per nest                                       Replayer().apply
    own          each nest over arrays and loop variables of its own  schedule("openmp")
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python" / "lib"))
sys.path.insert(0, str(ROOT / "bench"))
import _velk  # noqa: E402
from loop_frontend import DOUBLE, Frontend  # noqa: E402

SIZES = [64, 128, 256, 512]
OWN_SIZES = [256, 512, 1024]


def nest(f, target, value, i="i", j="j"):
    with f.loop(i, "0", "n"):
        with f.loop(j, "0", "n"):
            f.let(target, value)


def base(count):
    f = Frontend("base", ["A"], ["n"])
    for c in range(count):
        nest(f, "A[i*n + j]", f"A[i*n + j] + {c + 1}.0")
    return f


def scale(count):
    f = Frontend("scale", ["A", "B"], ["n"], locals_=["s"])
    f.let("s", "A[0] * 0.5")
    for c in range(count):
        nest(f, "B[i*n + j]", f"B[i*n + j] + A[i*n + j] * s + {c}.0")
    return f


def accumulate(count):
    f = Frontend("accumulate", ["A", "r"], ["n"], locals_=["acc"])
    f.let("acc", "0.0")
    for c in range(count):
        nest(f, "acc", f"acc + A[i*n + j] * {c + 1}.0")
    f.let("r[0]", "acc")
    return f


def rowsum(count):
    f = Frontend("rowsum", ["A", "B"], ["n"], locals_=["t0"])
    for c in range(count):
        with f.loop("i", "0", "n"):
            f.let("t0", "0.0")
            with f.loop("j", "0", "n"):
                f.let("t0", "t0 + A[i*n + j]")
            f.let(f"B[{c}*n + i]", "t0")
    return f


def view(count):
    f = Frontend("view", ["A", "C"], ["n"])
    b = f.builder
    b.add_container("V", _velk.Pointer(DOUBLE))
    block = b.add_block()
    b.add_reference_memlet(block, b.add_access(block, "C"), b.add_access(block, "V"), "0")
    f.let("V[0]", "1.0")
    for c in range(count):
        nest(f, "A[i*n + j]", f"A[i*n + j] + {c + 1}.0")
    return f


def branches(count):
    f = Frontend("branches", ["A", "B"], ["n"])
    for c in range(count):
        f.builder.begin_if(f"n > {c}")
        nest(f, "A[i*n + j]", f"A[i*n + j] + {c + 1}.0")
        f.builder.begin_else()
        nest(f, "B[i*n + j]", f"B[i*n + j] + {c + 1}.0")
        f.builder.end_if()
    return f


def temporaries(count, heap):
    f = Frontend("temporaries", ["A", "B"], ["n"])
    b = f.builder
    if heap:
        b.add_container("T", _velk.Pointer(DOUBLE))
        block = b.add_block()
        b.add_memlet(block, b.add_malloc(block, "8*n*n"), "_ret", b.add_access(block, "T"), "void", "")
    else:
        b.add_container("T", _velk.Array(DOUBLE, "4096"))
    nest(f, "T[i*n + j]", "A[i*n + j]")
    for c in range(count - 1):
        # T carries each nest's result to the next one.
        nest(f, "T[i*n + j]", f"T[i*n + j] * {c + 2}.0")
    nest(f, "B[i*n + j]", "T[i*n + j]")
    return f


def time_loop(count):
    f = Frontend("time_loop", ["A"], ["n", "steps"])
    with f.loop("t", "0", "steps"):
        for c in range(count):
            nest(f, "A[i*n + j]", f"A[i*n + j] + {c + 1}.0")
    return f


def own(count):
    arrays = [f"A{c}" for c in range(count)]
    f = Frontend("own", arrays, ["n"])
    for c in range(count):
        nest(f, f"A{c}[i{c}*n + j{c}]", f"A{c}[i{c}*n + j{c}] + 1.0", f"i{c}", f"j{c}")
    return f


def schedule(build):
    def run(count):
        function = build(count).move()
        start = time.process_time()
        function.schedule("openmp", "server")
        return time.process_time() - start
    return run


def simplified(count):
    function = accumulate(count).move()
    start = time.process_time()
    function.simplify()
    function.schedule("openmp", "server")
    return time.process_time() - start


def outer_loop_ids(build, count, depth_of_nests=0):
    """Element ids of the loops at this depth (0: outermost), in order; the same build gives the
    same ids."""
    with tempfile.TemporaryDirectory(prefix="velk-bench-") as tmp:
        function = build(count).move()
        function.dump(tmp)
        root = json.loads((pathlib.Path(tmp) / f"{function.name}.json").read_text())["root"]
    ids = []

    def walk(node, depth):
        if isinstance(node, dict):
            if node.get("type") == "for":
                if depth == depth_of_nests:
                    ids.append(node["element_id"])
                depth += 1
            for value in node.values():
                walk(value, depth)
        elif isinstance(node, list):
            for value in node:
                walk(value, depth)

    walk(root, 0)
    return ids


def two_rows(count):
    f = Frontend("two_rows", ["A", "B"], ["n"])
    for c in range(count):
        with f.loop("i", "0", "n"):
            with f.loop("j", "0", "n"):
                f.let("A[i*n + j]", f"A[i*n + j] + {c + 1}.0")
            with f.loop("k", "0", "n"):
                f.let("B[i*n + k]", f"B[i*n + k] + {c + 1}.0")
    return f


def replay(build, entry, depth=0):
    """One entry per nest, applied by one Replayer().apply from Python."""
    def run(count):
        sequence = json.dumps([{"transformation_type": entry[0],
                                "subgraph": {"0": {"element_id": loop, "type": "for"}}, **entry[1]}
                               for loop in outer_loop_ids(build, count, depth)])
        b = build(count).builder
        manager = _velk.AnalysisManager(b)
        start = time.process_time()
        _velk.Replayer().apply(b, manager, sequence)
        return time.process_time() - start
    return run


def tiled(count):
    """The nests of base, each tiled by 32 from Python (untimed), then scheduled."""
    sequence = json.dumps([{"transformation_type": "LoopTiling", "parameters": {"tile_size": 32},
                            "subgraph": {"0": {"element_id": loop, "type": "for"}}}
                           for loop in outer_loop_ids(base, count)])
    b = base(count).builder
    _velk.Replayer().apply(b, _velk.AnalysisManager(b), sequence)
    function = b.move()
    start = time.process_time()
    function.schedule("openmp", "server")
    return time.process_time() - start


ROWS = {
    "base": schedule(base),
    "scale": schedule(scale),
    "accumulate": schedule(accumulate),
    "rowsum": schedule(rowsum),
    "view": schedule(view),
    "branches": schedule(branches),
    "stack_temp": schedule(lambda count: temporaries(count, False)),
    "heap_temp": schedule(lambda count: temporaries(count, True)),
    "time_loop": schedule(time_loop),
    "simplified": simplified,
    "tiling": replay(base, ("LoopTiling", {"parameters": {"tile_size": 32}})),
    "time_tiling": replay(time_loop, ("LoopTiling", {"parameters": {"tile_size": 32}}), 1),
    "tiled": tiled,
    "distribute": replay(two_rows, ("LoopDistribute", {})),
    "own": schedule(own),
}


def measure(row, count, limit):
    try:
        done = subprocess.run([sys.executable, __file__, "--child", row, str(count)],
                              capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        return done.stderr.strip().splitlines()[-1]
    return float(done.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", default=",".join(ROWS))
    parser.add_argument("--sizes")
    parser.add_argument("--limit", type=float, default=120.0)
    parser.add_argument("--child", nargs=2)
    args = parser.parse_args()
    if args.child:
        print(ROWS[args.child[0]](int(args.child[1])))
        return
    for row in args.rows.split(","):
        sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else (
            OWN_SIZES if row == "own" else SIZES)
        cells = []
        previous = None
        for count in sizes:
            seconds = measure(row, count, args.limit)
            if seconds is None:
                cells.append(f"{count}: > {args.limit:.0f} s")
                break
            if isinstance(seconds, str):
                cells.append(f"{count}: {seconds}")
                break
            growth = f" ({seconds / previous:.2f}x)" if previous else ""
            cells.append(f"{count}: {seconds:.3f} s{growth}")
            previous = seconds
        print(f"{row:12s} " + "  ".join(cells), flush=True)


if __name__ == "__main__":
    main()
