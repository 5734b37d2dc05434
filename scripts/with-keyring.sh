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
  # --unlock returns as soon as the daemon has forked, before it has unlocked
  # the keyring and taken its bus name. A request sent in between makes D-Bus
  # start a second daemon, one without the password. So the command starts
  # only once the keyring is served, and unlocked.
  tries=0
  until dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    if [ $tries -ge 500 ]; then
      echo "with-keyring.sh: the keyring daemon did not come up" >&2
      exit 97
    fi
    sleep 0.02
  done
  locked=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
      /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
      string:org.freedesktop.Secret.Collection string:Locked 2>&1)
  case "$locked" in
    *"boolean false"*) ;;
    *)
      echo "with-keyring.sh: the keyring did not unlock: $locked" >&2
      ls -la "${XDG_DATA_HOME:-$HOME/.local/share}/keyrings" >&2
      exit 97 ;;
  esac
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
