#!/usr/bin/env bash
# The long run of the random programs (not a test): many more than CI builds, each run as built
# against simplify(), normalize() and simplify() followed by schedule("openmp"), then half as
# many plain nests against the last; prints the failures and the time taken.
#
#     bench/random_programs.sh [count [first seed]]      (defaults: 3000 programs from seed 1)
#
# VELK_BUILD_DIR picks the build (default build/), VELK_RANDOM_DIVISION=0 leaves integer
# division out of the programs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELK_BUILD_DIR:-$root/build}"
count="${1:-3000}"
seed="${2:-1}"
start=$(date +%s)
status=0
VELK_RANDOM_PROGRAMS="$count" VELK_RANDOM_SEED="$seed" \
    "$build/tests/velk_passes_tests" --gtest_filter='RandomProgramsTest.*' || status=$?
echo "$count programs from seed $seed in $(( $(date +%s) - start )) s"
exit "$status"
