#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each for SECONDS
# (default 60) on a temporary copy of its seed corpus (fuzz/corpus/<target>/);
# nothing is ever written into the repository. Exits non-zero on any crash,
# leak, sanitizer report or failed check, naming the target and where its
# input is kept.
#
#   scripts/fuzz.sh          # 60 s per target
#   scripts/fuzz.sh 10       # the CI smoke run
#   scripts/fuzz.sh --build-only
#
# Environment: QUORBIT_FUZZ_BUILD_DIR (default: build-fuzz in the checkout),
# QUORBIT_FUZZ_TARGETS (space-separated names: only those), QUORBIT_FUZZ_KEEP
# (where findings go; default a new directory under $TMPDIR or /tmp),
# QUORBIT_FUZZ_SEED (libFuzzer's -seed: CI fixes it, so that its smoke run
# tries the same inputs every time and fails only for a change of the code).
# Runs as root or as any user: it starts no back end.
set -euo pipefail

build_only=false
seconds=60
case "${1:-}" in
  --build-only) build_only=true ;;
  '') ;;
  *) seconds=$1 ;;
esac
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target | --build-only]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORBIT_FUZZ_BUILD_DIR:-$root/build-fuzz}"

bash "$root/scripts/install-deps.sh" --fuzzing
. "$root/scripts/compiler-cache.sh"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-16 -DQUORBIT_FUZZ=ON -DQUORBIT_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only" \
  "${compiler_cache[@]}"
cmake --build "$build" --target quorbit_fuzz -j "$(nproc)"
[ "$build_only" = false ] || exit 0

# Temporary corpora and run directories; the targets' own scratch files go on
# tmpfs when there is one.
work="$(mktemp -d "${TMPDIR:-/tmp}/quorbit-fuzz.XXXXXX")"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch="$(mktemp -d /dev/shm/quorbit-fuzz.XXXXXX)"
else
  scratch="$work/scratch"
  mkdir -p "$scratch"
fi
keep="${QUORBIT_FUZZ_KEEP:-}"
if [ -z "$keep" ]; then
  keep="$(mktemp -d "${TMPDIR:-/tmp}/quorbit-fuzz-findings.XXXXXX")"
fi
mkdir -p "$keep"
cleanup() {
  rm -rf "$work" "$scratch"
  # An empty findings directory is of no use to anyone.
  rmdir "$keep" 2>/dev/null || true
}
trap cleanup EXIT

if [ -n "${QUORBIT_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$QUORBIT_FUZZ_TARGETS"
else
  targets=()
  for dir in "$root"/fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
printf '%-22s %12s %8s %8s  %s\n' target executions seconds corpus result
for target in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$target"
  seeds="$root/fuzz/corpus/$target"
  if [ ! -x "$exe" ] || [ ! -d "$seeds" ]; then
    echo "fuzz.sh: $target: no executable $exe or no seeds $seeds" >&2
    failed+=("$target")
    continue
  fi
  corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$work/run/$target" "$scratch/$target" "$keep/$target"
  cp -R "$seeds/." "$corpus/"
  log="$work/run/$target/log"
  start=$(date +%s)
  status=0
  # Run in its own directory so that nothing lands in the checkout.
  (cd "$work/run/$target" &&
    QUORBIT_FUZZ_TMP="$scratch/$target" "$exe" \
      -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
      ${QUORBIT_FUZZ_SEED:+-seed="$QUORBIT_FUZZ_SEED"} \
      -artifact_prefix="$keep/$target/" "$corpus") >"$log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - start ))
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  size="$(find "$corpus" -type f | wc -l)"
  if [ "$status" -eq 0 ]; then
    printf '%-22s %12s %8s %8s  %s\n' "$target" "${runs:-?}" "$elapsed" "$size" ok
    rmdir "$keep/$target" 2>/dev/null || true
    continue
  fi
  failed+=("$target")
  cp "$log" "$keep/$target/log"
  printf '%-22s %12s %8s %8s  %s\n' "$target" "${runs:-?}" "$elapsed" "$size" "FAILED (exit $status)"
  echo "---- $target: the end of its log (whole log: $keep/$target/log)"
  grep -E 'ERROR: |FUZZ CHECK FAILED|runtime error|SUMMARY|deadly signal|Test unit written' "$log" | head -20 || true
  tail -n 30 "$log"
  for input in "$keep/$target"/crash-* "$keep/$target"/leak-* "$keep/$target"/timeout-* \
               "$keep/$target"/oom-* "$keep/$target"/slow-unit-*; do
    [ -e "$input" ] && echo "fuzz.sh: $target: the input is kept in $input"
  done
  echo "fuzz.sh: reproduce with: $exe $keep/$target/<input>"
  echo "----"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (kept in $keep)" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets, ${seconds} s each, no findings"
