#!/usr/bin/env bash
# One whole call between two devices, Ann and Bob, on this machine alone:
# the reference signaling service with a throw-away certificate, a STUN
# server, and two real back ends, each with its own data directory, keyring
# and PipeWire session (a virtual microphone carrying a tone, a recorded
# speaker), in a private network namespace. Ann invites Bob, Bob accepts, Ann
# calls, Bob answers, Ann mutes for four seconds, Bob hangs up. Prints the
# timeline of both devices as it goes and writes a report: what each side
# heard (WAV and spectrogram), both devices' diagnostics, the figures.
#
#   scripts/demo.sh [REPORT_DIR]     (default: demo-report/ beside the sources)
#
# Exits non-zero, saying why, when a step fails. Everything it starts ends
# with it. As a user it needs unprivileged user namespaces (as root, none).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
report=$(realpath -m "${1:-$src/demo-report}")

bash "$src/scripts/install-deps.sh" >&2
echo "demo: building the back end, the reference service and the demo" >&2
bash "$src/scripts/build.sh" "$src/build" quorbit-demo >&2
rm -rf "$report"
exec sh "$src/tests/support/in-netns.sh" --user "$src/build/tools/demo/quorbit-demo" "$report"
