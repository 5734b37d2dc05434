#!/usr/bin/env bash
# Fails when a helper process that a test run started is still alive after it:
# a STUN server, PipeWire session, D-Bus or keyring daemon, browser, reference
# signaling service or back end. Every test runs in a PID namespace of its own
# (tests/support/in-pidns.sh), so none should ever be left.
#
#   check-leftovers.sh USER MARK...
#
# Counts only processes of USER whose environment holds one of the MARKs as a
# whole entry (QUORBIT_TEST_RUN=<token>, which the test scripts set for their
# run) or whose command line or executable contains one (the build dir), so a
# developer's own desktop PipeWire and D-Bus, or another run's helpers, never
# count. Lists what it found and exits 1, or exits 0.
set -uo pipefail
user=$1
shift
uid=$(id -u "$user") || exit 2

# /proc/PID/comm holds at most 15 characters.
names=' chromium chrome_crashpad turnserver pipewire wireplumber pw-loopback gnome-keyring-d dbus-daemon dbus-run-sessio quorbit-signali quorbit-backend '

marked() {
  local dir=$1 mark
  local env cmd exe
  env=$(tr '\0' '\n' <"$dir/environ" 2>/dev/null)
  cmd=$(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)
  exe=$(readlink "$dir/exe" 2>/dev/null)
  for mark in "$@"; do
    grep -qxF -- "$mark" <<<"$env" && return 0
    case "$cmd $exe" in *"$mark"*) return 0 ;; esac
  done
  return 1
}

left=0
for dir in /proc/[0-9]*; do
  comm=$(cat "$dir/comm" 2>/dev/null) || continue
  case "$names" in *" $comm "*) ;; *) continue ;; esac
  [ "$(stat -c %u "$dir" 2>/dev/null)" = "$uid" ] || continue
  marked "$dir" "$@" || continue
  echo "check-leftovers: still running after the tests: ${dir#/proc/} $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)" >&2
  left=1
done
exit "$left"
