# Sourced by the build scripts. Puts ccache in front of the compiler when it
# is installed (scripts/install-deps.sh installs it): a build of sources that
# were built before, in any build directory at the same path, then costs
# little. CCACHE_DIR chooses the cache (ccache's default: ~/.cache/ccache).
#
#   cmake ... "${compiler_cache[@]}"
compiler_cache=()
if command -v ccache >/dev/null 2>&1; then
  compiler_cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # The tests' precompiled header: ccache may use it once it is told that
  # the header's own time stamps and macros do not change what it compiles.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
