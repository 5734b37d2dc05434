#!/usr/bin/env bash
# Configures and builds the project: everything (both executables, the tests,
# the tools), or only the targets named.
# Usage: scripts/build.sh [BUILD_DIR [TARGET...]]   (default: build/ beside the sources)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
shift || true
targets=()
for t in "$@"; do targets+=(--target "$t"); done
. "$src/scripts/compiler-cache.sh"
# -g1: line numbers and function names for backtraces, at a quarter less
# compile time than full debug information.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${compiler_cache[@]}" >/dev/null
cmake --build "$build" -j "${QUORBIT_JOBS:-2}" "${targets[@]}"
