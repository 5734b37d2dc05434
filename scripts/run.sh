#!/usr/bin/env bash
# The back end in this terminal: type JSON commands, one per line; events
# appear one per line. End of input (Ctrl-D) stops it.
#
#   scripts/run.sh [--verbose]
#                           a local sandbox: the reference signaling service
#                           with a throw-away certificate, and a second device,
#                           "Echo", already paired, which answers every call,
#                           sends back what it hears a second later and calls
#                           you when you type ":call-me". Standard output
#                           carries the back end's events alone (the idle
#                           polls' diagnostics only with --verbose); the
#                           sandbox talks on standard error. It ends with the
#                           back end's exit status, and stops every helper it
#                           started also when the terminal closes or on SIGTERM.
#   scripts/run.sh --real   the release back end against the real service.
#
# Without a desktop keyring (a headless machine, an SSH session) the real back
# end gets a private gnome-keyring in its own D-Bus session, kept under the
# data directory, so the device identity survives from one run to the next.
# The sandbox's devices always have private keyrings and fresh identities, and
# use the PipeWire session of this desktop, or a private one when none runs.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

mode=sandbox
sandbox_args=()
case "${1:-}" in
  --real) mode=real ;;
  --verbose) sandbox_args=(--verbose) ;;
  '') ;;
  *) echo "usage: scripts/run.sh [--verbose | --real]" >&2; exit 2 ;;
esac

bash "$src/scripts/install-deps.sh" >&2
if [ "$mode" = sandbox ]; then
  bash "$src/scripts/build.sh" "$src/build" quorbit-sandbox >&2
  exec sh "$src/tests/support/in-netns.sh" --user "$src/build/tools/sandbox/quorbit-sandbox" \
    "${sandbox_args[@]}"
fi

bash "$src/scripts/build.sh" "$src/build" quorbit-backend >&2
backend="$src/build/src/quorbit-backend"
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec "$backend"  # a desktop session: its keyring is reached over this bus
fi
echo "run.sh: no desktop keyring found; starting a private one" >&2
exec bash "$src/scripts/with-keyring.sh" "$backend"
