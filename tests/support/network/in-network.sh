#!/bin/sh
# Runs a test of calls across a network of hosts: in a network namespace of its
# own (nothing it sends reaches the machine's interfaces) and as uid and gid
# 1000 of a nested user namespace (the back end refuses root), keeping that
# namespace's capabilities so that the test can make the hosts, routers and
# links itself (tests/support/network/network.hpp). Every namespace it makes
# belongs to that nested user namespace and goes when the test ends.
#
#   in-network.sh COMMAND [ARG...]
#
# The exit status is COMMAND's, or 97 when the sandbox could not be set up.
PATH=$PATH:/usr/sbin:/sbin
export PATH
exec unshare -rn sh -c '
  ip link set lo up || exit 97
  exec unshare --map-user=1000 --map-group=1000 --keep-caps -- "$@"' in-network "$@"
