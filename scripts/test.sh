#!/usr/bin/env bash
# Builds everything and runs every test (C++ through CTest, then pytest), then builds the C++
# tests again with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and runs them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELK_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
# Differential tests validate a pipeline's function after every member pass, not only at the end.
VELK_VALIDATE_EACH_PASS=1 ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
if compgen -G "$root/tests/python/test_*.py" >/dev/null; then
    "$root/.venv/bin/python" -m pytest -q -n "$(nproc)" "$root/tests/python"
fi
"$root/scripts/sanitize.sh"
