#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (Release, clang-19, ccache).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELK_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
        -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
fi
cmake --build "$build" "$@"
