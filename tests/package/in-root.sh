#!/bin/bash
# Runs as root inside the clean Debian root (scripts/package-test.sh): installs
# the package with apt as a user would, checks that what the back end starts
# and loads came with it, then starts the installed back end as an ordinary
# user (session.sh) with a real gnome-keyring and a real PipeWire session.
# Usage: in-root.sh PACKAGE.deb
set -euo pipefail
deb=$1
here=$(dirname "$0")
export DEBIAN_FRONTEND=noninteractive
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "== apt-get install $deb"
apt-get update -q
# Without recommends: what the package declares must be enough on its own.
apt-get install -y -q --no-install-recommends "$deb"

echo "== what the back end runs and loads"
# The tools, by the paths the release build runs them from.
for tool in /usr/bin/timeout /usr/bin/secret-tool /usr/bin/pw-play /usr/bin/wpctl; do
  [ -x "$tool" ] || fail "$tool is not installed"
done
# Call audio loads the client configuration that asks for real-time
# scheduling.
[ -f /usr/share/pipewire/client-rt.conf ] || fail "PipeWire's client-rt.conf is missing"
if ldd /usr/lib/quorbit/quorbit-backend | grep 'not found'; then
  fail "shared libraries missing"
fi

# Tools of the test alone, installed after the checks above so that they
# cannot stand in for a missing dependency.
apt-get install -y -q --no-install-recommends procps dbus >/dev/null

echo "== the installed back end as a user"
useradd --create-home --shell /bin/bash quorbit-user
# No network: the release build's signaling service is never contacted from
# a test; the back end starts and answers without it.
if ! unshare --net setpriv --reuid=quorbit-user --regid=quorbit-user --init-groups \
    env -i HOME=/home/quorbit-user PATH=/usr/bin:/bin LANG=C.UTF-8 TMPDIR=/tmp \
    QUORBIT_PW_SINKS="quorbit-test-sink=Test Sink" \
    "$here/with-pipewire.sh" "$here/with-keyring.sh" /bin/bash "$here/session.sh"; then
  fail "the back end session"
fi

if [ "$failures" -ne 0 ]; then
  echo "in-root: $failures check(s) failed"
  exit 1
fi
echo "in-root: all checks passed"
