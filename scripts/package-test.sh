#!/usr/bin/env bash
# Tests the Debian package: lintian, its contents, and a real installation
# with apt on a clean Debian 12 root, where the installed back end runs as an
# ordinary user with a real gnome-keyring and PipeWire (tests/package/).
# Usage (as root): scripts/package-test.sh [PACKAGE.deb]
#   without an argument it builds the package with scripts/package.sh first.
# The clean root is made with debootstrap from deb.debian.org once and kept as
# a tarball in QUORBIT_PACKAGE_CACHE (default /var/cache/quorbit-package-test),
# with the packages apt fetched into it; every run unpacks a fresh copy.
# Exits non-zero when any check fails. All mounts live in a private mount
# namespace and every process of the root in a private PID namespace, so both
# end with the test.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: run as root (debootstrap, chroot and mounts need it)" >&2
  exit 2
fi
started=$SECONDS
phase() { echo; echo "== $1 ($((SECONDS - started)) s)"; }

bash "$src/scripts/install-deps.sh" --packaging
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d /var/tmp/quorbit-package-test-XXXXXX)
bootstrap_pid=
cleanup() {
  if [ -n "$bootstrap_pid" ]; then
    kill -- "-$bootstrap_pid" 2>/dev/null
    wait "$bootstrap_pid" 2>/dev/null
  fi
  # The mounts were private to the namespace that has ended; refuse to delete
  # through one that somehow remained.
  if findmnt -rn -o TARGET | grep -F "$work" >/dev/null; then
    echo "package-test: still mounted under $work; not removed" >&2
    findmnt -rn -o TARGET | grep -F "$work" >&2
    return
  fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

cache=${QUORBIT_PACKAGE_CACHE:-/var/cache/quorbit-package-test}
mkdir -p "$cache/apt-archives/partial"
root_tar=$cache/bookworm-minbase.tar
make_root_tar() {
  # In a mount namespace of its own: whatever debootstrap mounts ends with it.
  unshare --mount --propagation private \
    debootstrap --variant=minbase bookworm "$work/bootstrap" http://deb.debian.org/debian &&
    tar -C "$work/bootstrap" -cf "$root_tar.part" . &&
    mv "$root_tar.part" "$root_tar" &&
    rm -rf --one-file-system "$work/bootstrap"
}
if [ ! -s "$root_tar" ]; then
  # Mostly waiting for the network: it runs while the package builds.
  echo "making $root_tar with debootstrap (log: $work/debootstrap.log)"
  # A process group of its own, so that a failed run can stop all of it.
  export work root_tar
  setsid bash -c "$(declare -f make_root_tar); make_root_tar" >"$work/debootstrap.log" 2>&1 &
  bootstrap_pid=$!
fi

if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  phase "build the package"
  deb=$(bash "$src/scripts/package.sh")
fi
echo "package: $deb"

phase "lintian"
# Every tag is listed; errors fail the test.
lintian --display-info --fail-on error "$deb" || fail "lintian reports errors"

phase "contents"
expected="./usr/lib/quorbit/quorbit-backend
./usr/lib/quorbit/quorbit-ring.oga
./usr/share/doc/quorbit-backend/changelog.gz
./usr/share/doc/quorbit-backend/copyright"
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
if [ "$actual" != "$expected" ]; then
  fail "the package holds other files than the back end, its ring tone and its documentation"
  diff <(echo "$expected") <(echo "$actual") || true
fi
dpkg-deb -x "$deb" "$work/contents"
file -b "$work/contents/usr/lib/quorbit/quorbit-backend" | grep -F ', stripped' >/dev/null ||
  fail "the packaged back end is not stripped"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

phase "clean Debian 12 root"
if [ -n "$bootstrap_pid" ]; then
  status=0
  wait "$bootstrap_pid" || status=$?
  bootstrap_pid=
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$work/debootstrap.log"
    echo "package-test: debootstrap failed ($status)" >&2
    exit 1
  fi
fi
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$root_tar"
cat >"$root/etc/apt/sources.list" <<'LIST'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
LIST
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A throwaway root: dpkg need not sync every file it unpacks to disk.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/quorbit-test-unsafe-io"
mkdir -p "$root/opt/quorbit-test" "$root/tmp/package"
install -m 755 "$src/scripts/with-keyring.sh" "$src/tests/support/with-pipewire.sh" \
  "$src/tests/package/in-root.sh" "$src/tests/package/session.sh" "$root/opt/quorbit-test/"
cp "$deb" "$root/tmp/package/"
chmod 755 "$root/tmp/package"
chmod 644 "$root/tmp/package/"*.deb

phase "install and run in the root"
# PID 1 of the new PID namespace is the shell below: when it ends, the kernel
# kills everything still running in the root.
if ! unshare --mount --propagation private --pid --fork --kill-child \
    /bin/bash -euc '
      root=$1 archives=$2 deb=$3
      mount -t proc proc "$root/proc"
      mount -t sysfs sysfs "$root/sys"
      mount --rbind /dev "$root/dev"
      mount --bind "$archives" "$root/var/cache/apt/archives"
      chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        /bin/bash /opt/quorbit-test/in-root.sh "/tmp/package/$deb"' \
    package-root "$root" "$cache/apt-archives" "$(basename "$deb")"; then
  fail "installing or running the package in the clean root"
fi

phase "done"
if [ "$failures" -ne 0 ]; then
  echo "package-test: $failures check(s) failed"
  exit 1
fi
echo "package-test: all checks passed"
