#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring,
# as a desktop session would have. The keyring files live under the caller's
# XDG_DATA_HOME (or HOME), so a second run with the same environment finds the
# same keyring. QUORBIT_KEYRING_PASSWORD unlocks it (a private keyring for tests
# and demos; the default suits throwaway data only).
#
# The session runs in a process group of its own, and whatever is left in it
# when the command ends (a daemon that D-Bus started) is stopped.
if [ -z "${QUORBIT_KEYRING_GROUP:-}" ]; then
  QUORBIT_KEYRING_GROUP=1 exec setsid -w "$0" "$@"
fi
unset QUORBIT_KEYRING_GROUP

made_runtime=
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quorbit-runtime-XXXXXX") || exit 97
  export XDG_RUNTIME_DIR
  made_runtime=$XDG_RUNTIME_DIR
fi
QUORBIT_KEYRING_PASSWORD=${QUORBIT_KEYRING_PASSWORD:-quorbit-local-keyring}
export QUORBIT_KEYRING_PASSWORD

dbus-run-session -- sh -c '
  printf "%s" "$QUORBIT_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 97
  unset QUORBIT_KEYRING_PASSWORD
  exec "$@"' with-keyring "$@"
status=$?

# Asked to stop first, as a desktop session ends them, so that the next
# session finds the keyring as a desktop would leave it. Whatever still runs
# after two seconds is killed.
running() {
  for pid in $pids; do
    grep -qs '^State:[[:space:]]*[^Z[:space:]]' "/proc/$pid/status" && echo "$pid"
  done
}
pids=$(pgrep -g $$ | grep -vx "$$")
if [ -n "$pids" ]; then
  kill -TERM $pids 2>/dev/null
  tries=0
  while [ -n "$(running)" ] && [ $tries -lt 20 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  for pid in $(running); do kill -KILL "$pid" 2>/dev/null; done
fi
[ -z "$made_runtime" ] || rm -rf "$made_runtime"
exit $status
