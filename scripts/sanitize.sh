#!/usr/bin/env bash
# Builds with sanitizers and runs the tests under them; any finding fails.
#
#   scripts/sanitize.sh [--build-only] [asan] [tsan]   (both when none is named)
#
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (and LeakSanitizer):
#         every target, the whole suite, as scripts/test.sh runs it.
#   tsan  ThreadSanitizer: only the threaded suites (TSAN_TARGETS below) and
#         the targets they need; of the real calls between two back ends, the
#         few in TSAN_CALLS (each costs a minute under the sanitizer).
#
# Every sanitized process, the test executables and the back ends they start
# as children alike, writes its reports into one log directory per build
# (log_path); the run fails unless that directory is empty at the end, even
# when a test ignored its child's exit status. Suppressions (GLib, libnice
# and the libraries under them only) are in scripts/sanitize/. Like
# scripts/test.sh, as root it builds and tests as the user quorbit-ci in a
# copy of the tree (the root refusal check alone runs as root) and fails if a
# helper process outlived the tests. Builds are kept between runs (as root in
# QUORBIT_SANITIZE_DIR/<stage>, by default /var/tmp/quorbit-sanitize/asan and
# .../tsan, each with its own copy of the tree, so that one stage can build
# while the other tests; else build-asan/ and build-tsan/ beside the
# sources); delete them for a clean build. --build-only builds and stops.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS

build_only=false
stages=()
for arg in "$@"; do
  case "$arg" in
    --build-only) build_only=true ;;
    asan | tsan) stages+=("$arg") ;;
    *) echo "usage: scripts/sanitize.sh [--build-only] [asan] [tsan]" >&2; exit 2 ;;
  esac
done
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan)

# The suites that run threads of their own, and what they start.
TSAN_TARGETS=(
  test_platform test_call_privacy test_linux_main
  test_voice_audio_engine test_voice_audio_engine_pipewire
  test_voice_call_media test_voice_call_media_engine test_voice_call_media_ice
  test_voice_call_session test_call_session_in_process
)
# Calls that take every thread of the session through its paths: an answered
# call hung up, mute, quitting mid-call, and the sound server dying mid-call.
TSAN_CALLS='^(Call\.AnAnsweredCallCarriesEachVoice|Call\.MuteSilences|Call\.QuittingOrClosingInput|AudioFaultEndsTheCall\.WithItsSentence/SoundServerKilled)'

bash "$src/scripts/install-deps.sh"
. "$src/scripts/compiler-cache.sh"
run_mark=QUORBIT_TEST_RUN=sanitize-$$-$(date +%s)
base=${QUORBIT_SANITIZE_DIR:-}
checked_dirs=()

# use_stage STAGE: sets tree (the sources), dir (the build), logs, user, run.
if [ "$(id -u)" -eq 0 ]; then
  . "$src/scripts/ci-user.sh"
  user=$ci_user
  run=(as_user)
  use_stage() {
    ci_user_prepare "${base:-/var/tmp/quorbit-sanitize}/$1"
    tree=$ci_work/src
    dir=$ci_work/build
    logs=$ci_work/sanitizer-logs
  }
else
  user=$(id -un)
  run=(env)
  use_stage() {
    tree=$src
    dir=${base:-$src}/build-$1
    logs=${base:-$src}/sanitizer-logs-$1
  }
fi

# configure_and_build DIR SANITIZERS [TARGET...]
configure_and_build() {
  local dir=$1 sanitizers=$2
  shift 2
  # -O1 -g1: fast enough for the call tests' real-time audio, with line
  # numbers in the reports. No benchmarks: they are never run here.
  "${run[@]}" cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DQUORBIT_SANITIZE="$sanitizers" \
    -DQUORBIT_BUILD_BENCH=OFF "${compiler_cache[@]}" >/dev/null
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  "${run[@]}" nice -n 10 cmake --build "$dir" -j "${QUORBIT_JOBS:-2}" "${targets[@]}"
}

# check_logs DIR: fails when a sanitized process wrote a report.
check_logs() {
  local logs=$1
  if [ -n "$(ls -A "$logs")" ]; then
    echo "sanitize: findings in $logs:" >&2
    for f in "$logs"/*; do
      echo "== $f" >&2
      cat "$f" >&2
    done
    return 1
  fi
}

status=0
for stage in "${stages[@]}"; do
  use_stage "$stage"
  checked_dirs+=("$dir/")
  if [ "$stage" = asan ]; then
    configure_and_build "$dir" address,undefined
  else
    configure_and_build "$dir" thread "${TSAN_TARGETS[@]}"
  fi
  [ "$build_only" = false ] || continue
  rm -rf "$logs"
  mkdir -p "$logs"
  [ "$user" = "$(id -un)" ] || chown "$user:" "$logs"
  supp=$tree/scripts/sanitize
  stage_status=0
  if [ "$stage" = asan ]; then
    options=(
      # Stacks on allocation unwound with the debug information
      # (fast_unwind_on_malloc=0): GLib and OpenSSL keep no frame pointers,
      # and the leak suppressions need the frames beyond them. Ten frames
      # reach those; the default thirty made every TLS handshake three times
      # slower, too slow for the tests' timeouts.
      "ASAN_OPTIONS=log_path=$logs/asan:log_exe_name=1:fast_unwind_on_malloc=0:malloc_context_size=10"
      "LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=log_path=$logs/ubsan:log_exe_name=1:print_stacktrace=1:halt_on_error=1"
    )
    if [ "$(id -u)" -eq 0 ]; then
      (cd "$dir" && env "$run_mark" "${options[@]}" ctest --output-on-failure -L root) || stage_status=1
      chown -R "$user:" "$dir"  # ctest's logs from the root pass
    fi
    (cd "$dir" && "${run[@]}" "$run_mark" "${options[@]}" \
      ctest --output-on-failure -j 2 -LE root) || stage_status=1
  else
    # Every race is reported before the process fails (exitcode), so one run
    # shows them all.
    options=(
      "TSAN_OPTIONS=log_path=$logs/tsan:log_exe_name=1:suppressions=$supp/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1"
    )
    # The other test executables are not built; CTest lists them as
    # <target>_NOT_BUILT.
    (cd "$dir" && "${run[@]}" "$run_mark" "${options[@]}" \
      ctest --output-on-failure -j 2 -LE 'root|call' -E '_NOT_BUILT$') || stage_status=1
    (cd "$dir" && "${run[@]}" "$run_mark" "${options[@]}" \
      ctest --output-on-failure -L call -R "$TSAN_CALLS") || stage_status=1
  fi
  check_logs "$logs" || stage_status=1
  echo "sanitize: $stage $([ "$stage_status" -eq 0 ] && echo passed || echo FAILED)" >&2
  [ "$stage_status" -eq 0 ] || status=1
done

if [ "$build_only" = false ]; then
  bash "$src/scripts/check-leftovers.sh" "$user" "$run_mark" "${checked_dirs[@]}" || status=1
fi
echo "sanitize: $((SECONDS - started)) s" >&2
exit "$status"
