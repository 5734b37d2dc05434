#!/usr/bin/env bash
# Builds the Debian package of the release back end (the executable and its
# ring tone) with CPack and prints the path of the .deb on standard output;
# everything else goes to standard error.
# Usage: scripts/package.sh [BUILD_DIR]   (default: build-package/ beside the sources)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-package}

bash "$src/scripts/install-deps.sh" --packaging >&2

# Debian's hardening flags (stack protector, fortify, relro, bind now) and its
# optimisation level, -O2, the one the test suite's build uses too. No -g: the
# packaged binary is stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

. "$src/scripts/compiler-cache.sh"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORBIT_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${compiler_cache[@]}" >&2
nice -n 10 cmake --build "$build" -j "${QUORBIT_JOBS:-2}" --target quorbit-backend quorbit_ring_tone >&2

rm -f "$build"/quorbit-backend_*.deb
(cd "$build" && cpack -G DEB) >&2
debs=("$build"/quorbit-backend_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: expected one quorbit-backend_*.deb in $build, found: ${debs[*]}" >&2
  exit 1
fi
echo "${debs[0]}"
