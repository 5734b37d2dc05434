#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs every test.
#
# The back end refuses to run as root, so when this runs as root (as CI does)
# it builds and tests as an unprivileged user of its own (quorbit-ci) in a copy
# of the tree, and runs only the root-refusal check as root.
#
# Afterwards no helper process that the tests started may be left
# (scripts/check-leftovers.sh); one that is fails the run.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

bash "$src/scripts/install-deps.sh"
# Marks every process of this run, for the leftover check.
run_mark=QUORBIT_TEST_RUN=test-$$-$(date +%s)

if [ "$(id -u)" -ne 0 ]; then
  bash "$src/scripts/build.sh" "$src/build"
  status=0
  (cd "$src/build" && env "$run_mark" ctest --output-on-failure -j 2 -LE root) || status=$?
  bash "$src/scripts/check-leftovers.sh" "$(id -un)" "$run_mark" "$src/build/" || status=1
  exit "$status"
fi

. "$src/scripts/ci-user.sh"
work=${QUORBIT_CI_DIR:-/var/tmp/quorbit-ci}
rm -rf "$work"
ci_user_prepare "$work"

as_user bash "$work/src/scripts/build.sh" "$work/build"
status=0
(cd "$work/build" && env "$run_mark" ctest --output-on-failure -L root) || status=$?
chown -R "$ci_user:" "$work/build"  # ctest's logs from the root pass
(cd "$work/build" && as_user "$run_mark" ctest --output-on-failure -j 2 -LE root) || status=$?
bash "$src/scripts/check-leftovers.sh" "$ci_user" "$run_mark" "$work/build/" || status=1
exit "$status"
