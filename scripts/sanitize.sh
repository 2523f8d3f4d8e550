#!/usr/bin/env bash
# Builds the library, the runtime libraries and the C++ test programs with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ (not the Python module, not the benchmarks) and
# runs them; kernels the tests compile are instrumented too. Any report fails its test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELK_ASAN_BUILD_DIR:-$root/build-asan}"
if [ ! -f "$build/build.ninja" ]; then
    # -O1 keeps the instrumented build quick to compile and its stack traces readable.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELK_SANITIZE=ON \
        -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
        -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
fi
cmake --build "$build" "$@"
# Reports name functions when a symbolizer is installed (given by its real path: the runtime
# does not take the link on the search path).
if symbolizer="$(command -v llvm-symbolizer)"; then
    export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(readlink -f "$symbolizer")}"
    export UBSAN_SYMBOLIZER_PATH="${UBSAN_SYMBOLIZER_PATH:-$ASAN_SYMBOLIZER_PATH}"
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
VELK_VALIDATE_EACH_PASS=1 ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
echo "[sanitize] every C++ test passed under AddressSanitizer and UndefinedBehaviorSanitizer"
