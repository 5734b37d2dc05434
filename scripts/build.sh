#!/usr/bin/env bash
# Configures and builds the project (both executables, the tests, the tools).
# Usage: scripts/build.sh [BUILD_DIR]   (default: build/ beside the sources)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${QUORBIT_JOBS:-2}"
