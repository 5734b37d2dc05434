#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test.
#
# The back end refuses to run as root, so when this runs as root (as CI does)
# it builds and tests as an unprivileged user of its own (quorbit-ci) in a copy
# of the tree, and runs only the root-refusal check as root.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

bash "$src/scripts/install-deps.sh"

if [ "$(id -u)" -ne 0 ]; then
  bash "$src/scripts/build.sh" "$src/build"
  cd "$src/build"
  exec ctest --output-on-failure -j 2 -LE root
fi

user=quorbit-ci
id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
work=${QUORBIT_CI_DIR:-/var/tmp/quorbit-ci}
rm -rf "$work"
mkdir -p "$work/src" "$work/home"
(cd "$src" && tar --exclude='./build' --exclude='./build-*' --exclude='./.git' -cf - .) | tar -C "$work/src" -xf -
chown -R "$user:" "$work"
chmod 755 "$work"

as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$work/home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TMPDIR=/tmp "$@"
}

as_user bash "$work/src/scripts/build.sh" "$work/build"
(cd "$work/build" && ctest --output-on-failure -L root)
chown -R "$user:" "$work/build"  # ctest's logs from the root pass
cd "$work/build"
as_user ctest --output-on-failure -j 2 -LE root
