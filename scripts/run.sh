#!/usr/bin/env bash
# Builds the back end and starts it in this terminal: type JSON commands, one
# per line; events appear one per line. Ctrl-D (end of input) stops it.
#
# Without a desktop keyring (a headless machine, an SSH session) it starts a
# private gnome-keyring in its own D-Bus session, kept under the data
# directory, so the device identity survives from one run to the next.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

bash "$src/scripts/install-deps.sh"
bash "$src/scripts/build.sh" "$src/build" >&2

backend="$src/build/src/quorbit-backend"
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec "$backend"  # a desktop session: its keyring is reached over this bus
fi
echo "run.sh: no desktop keyring found; starting a private one" >&2
exec bash "$src/scripts/with-keyring.sh" "$backend"
