"""Benchmark (not a test): loop transformations and the flop analysis on functions of many
top-level nests, driven through the module as users call it. Each figure is the processor time
of one stage in a fresh process, best of three; the growth column divides it by the figure at
half the size (a stage whose work grows with the function stays near 2).

    VELK_BUILD_DIR=build .venv/bin/python bench/transformation_scaling.py [row ...]

Rows (N nests, each `for i: { for j: A(i*n + j) += 1; for k: B(i*n + k) += 1 }`, reusing i, j
and k as a front end writes them):
  distribute     one LoopDistribute entry per nest, Replayer().apply       goal < 2 s at 256
  interchange    those distributions, then an interchange of each new map  goal < 2 s at 256
  normalize      normalize(), which splits every nest the same way          goal < 2 s at 256
  flops          N nests `for i < n_k: for j < n_k: A(i*n_k + j) += 1` over a bound argument
                 of their own, simplified; the manager's flop analysis      goal < 2 s at 4,096
Every row: at most 2.5x per doubling.
"""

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
sys.path.insert(0, str(ROOT / "tests" / "python"))

ROWS = {
    "distribute": (128, 256, 512),
    "interchange": (128, 256, 512),
    "normalize": (128, 256, 512),
    "flops": (1024, 2048, 4096),
}
LIMIT = 120.0


def bound_per_nest(n):
    import _velk
    b = _velk.StructuredVELKBuilder("bounds")
    b.add_container("A", _velk.Pointer(_velk.Scalar(_velk.Double)), True)
    for var in "ij":
        b.add_container(var, _velk.Scalar(_velk.Int64))
    for k in range(n):
        b.add_container(f"n{k}", _velk.Scalar(_velk.Int64), True)
        b.begin_for("i", "0", f"n{k}", "1")
        b.begin_for("j", "0", f"n{k}", "1")
        b.add_assignment(f"A(i*n{k} + j)", f"A(i*n{k} + j) + 1.0")
        b.end_for()
        b.end_for()
    function = b.move()
    function.simplify()
    return function


def replay(b, entries):
    import _velk
    _velk.Replayer().apply(b, _velk.AnalysisManager(b), json.dumps(entries))


def child(row, n, folder):
    """Seconds of processor time of the row's stage at size n."""
    import _velk
    from test_analysis_manager import loop_entry, nests_of, split_nests
    if row == "flops":
        function = bound_per_nest(n)
        start = time.process_time()
        _velk.AnalysisManager(function).flop_analysis()
        return time.process_time() - start
    if row == "normalize":
        function = split_nests(n).move()
        start = time.process_time()
        function.normalize()
        seconds = time.process_time() - start
        assert len(nests_of(function, folder / "normalized")) == 2 * n
        return seconds
    distributions = [loop_entry("LoopDistribute", nest)
                     for nest in nests_of(split_nests(n).move(), folder / "as_built")]
    entries = distributions
    if row == "interchange":
        twin = split_nests(n)
        replay(twin, distributions)
        # The new maps, each holding its j loop.
        entries = distributions + [loop_entry("LoopInterchange", nest, nest[3][0])
                                   for nest in nests_of(twin.move(), folder / "distributed")
                                   if nest[0] == "map"]
    b = split_nests(n)
    start = time.process_time()
    replay(b, entries)
    seconds = time.process_time() - start
    done = nests_of(b.move(), folder / "replayed")
    assert len(done) == 2 * n, len(done)
    return seconds


def measure(row, n):
    best = None
    for _ in range(3):
        with tempfile.TemporaryDirectory(prefix="velk-bench-") as tmp:
            try:
                run = subprocess.run([sys.executable, __file__, "--child", row, str(n), tmp],
                                     capture_output=True, text=True, timeout=LIMIT, check=True)
            except subprocess.TimeoutExpired:
                return None
            seconds = float(run.stdout.split()[-1])
        best = seconds if best is None else min(best, seconds)
        if best > 2.0:
            break
    return best


def main(rows):
    print(f"{'row':12s} {'N':>6s} {'seconds':>9s} {'growth':>7s}")
    for row in rows:
        previous = None
        for n in ROWS[row]:
            seconds = measure(row, n)
            if seconds is None:
                print(f"{row:12s} {n:6d} {'> ' + str(int(LIMIT)):>9s}")
                break
            growth = f"{seconds / previous:.2f}" if previous else ""
            print(f"{row:12s} {n:6d} {seconds:9.3f} {growth:>7s}", flush=True)
            previous = seconds


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        print(child(sys.argv[2], int(sys.argv[3]), pathlib.Path(sys.argv[4])))
    else:
        main(sys.argv[1:] or list(ROWS))
