#!/usr/bin/env bash
# Builds what the main job needs (the _velk module and the runtime libraries, not the tests and
# benchmarks) and runs it: kernels written with the builder of the _velk module (a saxpy and a
# matrix product; three memory-bound kernels as written and scheduled for OpenMP), compiled by
# clang-19, run on NumPy arrays and checked against NumPy.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" --target _velk
export VELK_BUILD_DIR="${VELK_BUILD_DIR:-$root/build}"
"$root/.venv/bin/python" "$root/examples/saxpy_matmul.py"
"$root/.venv/bin/python" "$root/examples/openmp_kernels.py"
