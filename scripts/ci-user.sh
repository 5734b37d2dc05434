# Sourced by the test scripts when they run as root. The back end refuses to
# run as root, so they build and test as an unprivileged user of their own
# (quorbit-ci) in a copy of the tree.
#
#   ci_user_prepare WORK   makes the user, copies the tree (without build
#                          dirs or .git) to WORK/src, gives WORK/home, and
#                          hands WORK to the user; builds already in WORK stay
#   as_user [NAME=VALUE...] COMMAND [ARG...]
#                          runs COMMAND as that user in a clean environment
# The user's compiler cache (scripts/compiler-cache.sh) outlives the work
# directories: QUORBIT_CCACHE_DIR, by default /var/cache/quorbit-ccache.
ci_user=quorbit-ci
ci_work=
ci_ccache=${QUORBIT_CCACHE_DIR:-/var/cache/quorbit-ccache}

ci_user_prepare() {
  ci_work=$1
  # Two scripts may get here at once (CI builds while it tests).
  id -u "$ci_user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin "$ci_user" 2>/dev/null ||
    id -u "$ci_user" >/dev/null
  rm -rf "$ci_work/src" "$ci_work/home"
  mkdir -p "$ci_work/src" "$ci_work/home"
  (cd "$src" && tar --exclude='./build' --exclude='./build-*' --exclude='./.git' -cf - .) |
    tar -C "$ci_work/src" -xf -
  chown -R "$ci_user:" "$ci_work"
  chmod 755 "$ci_work"
  mkdir -p "$ci_ccache"
  chown "$ci_user:" "$ci_ccache"
}

as_user() {
  setpriv --reuid="$ci_user" --regid="$ci_user" --init-groups \
    env -i HOME="$ci_work/home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TMPDIR=/tmp \
    CCACHE_DIR="$ci_ccache" CCACHE_MAXSIZE=12G "$@"
}
