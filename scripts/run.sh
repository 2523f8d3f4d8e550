#!/usr/bin/env bash
# Builds everything and runs the main job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
"${VELK_BUILD_DIR:-$root/build}/apps/velk_demo"
