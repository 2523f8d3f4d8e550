"""Benchmark (not a test): schedule() with a tuning context on N top-level 2-D nests, as a
front end writes them (every nest reuses i and j), through the Python module. The service
answers each nest with an empty sequence or with a tiling of the nest by 4. Goal: under 2 s at
256 nests and at most 2.5x per doubling from 128 to 512.

    VELK_BUILD_DIR=build .venv/bin/python bench/tuning_pass_scaling.py [sizes...]

Each figure is the processor time of the schedule() call in a fresh process (the service runs
in a process of its own), best of two runs.
"""

import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("VELK_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(ROOT / "tests" / "python"))
from tuning_service import TuningService  # noqa: E402

# One run: builds the nests, schedules them with the context and prints the processor time.
RUN = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import _velk
nests, target, address = int(sys.argv[2]), sys.argv[3], sys.argv[4]
double, int64 = _velk.Scalar(_velk.Double), _velk.Scalar(_velk.Int64)
b = _velk.StructuredVELKBuilder("nests")
b.add_container("A", _velk.Pointer(double), True)
b.add_container("B", _velk.Pointer(double), True)
b.add_container("n", int64, True)
b.add_container("i", int64)
b.add_container("j", int64)
for c in range(nests):
    b.begin_for("i", "0", "n", "1")
    b.begin_for("j", "0", "n", "1")
    b.add_assignment(f"B({c}*n*n + i*n + j)", f"A(i*n + j) + {c}")
    b.end_for()
    b.end_for()
function = b.move()
context = _velk.SimpleRpcContext(f"http://{address}", "quon", {})
start = time.process_time()
function.schedule(target, "c", context)
print(time.process_time() - start)
"""

ROWS = [
    ("empty sequence", "openmp", {"local_replay": {"sequence": []}, "metadata": {"speedup": 1}}),
    ("a tiling of each nest", "openmp", None),
    ("empty sequence", "sequential",
     {"local_replay": {"sequence": []}, "metadata": {"speedup": 1}}),
]


def measure(service, nests, target):
    environment = dict(os.environ, NO_PROXY="127.0.0.1", no_proxy="127.0.0.1")
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
        environment.pop(name, None)
    best = None
    for _ in range(2):
        run = subprocess.run(
            ["taskset", "-c", "0", sys.executable, "-c", RUN, str(BUILD / "python" / "lib"),
             str(nests), target, service.address],
            capture_output=True, text=True, env=environment, check=True)
        seconds = float(run.stdout.strip().splitlines()[-1])
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    sizes = [int(arg) for arg in sys.argv[1:]] or [64, 128, 256, 512]
    print(f"{'tuning service answers':24s} {'schedule':10s} " +
          " ".join(f"{n:>8d}" for n in sizes) + "   per doubling 128-512")
    for label, target, reply in ROWS:
        with tempfile.TemporaryDirectory(prefix="velk-bench-") as tmp:
            service = TuningService(pathlib.Path(tmp))
            try:
                if reply is not None:
                    service.reply(reply)
                times = {n: measure(service, n, target) for n in sizes}
            finally:
                service.stop()
        ratios = [times[2 * n] / times[n] for n in sizes if n >= 128 and 2 * n in times]
        print(f"{label:24s} {target:10s} " + " ".join(f"{times[n]:8.2f}" for n in sizes) +
              "   " + " ".join(f"{r:.2f}x" for r in ratios), flush=True)


if __name__ == "__main__":
    main()
