#!/bin/sh
# Runs a command in a network namespace of its own (made with an unprivileged
# user namespace): loopback plus one veth pair carrying 192.0.2.1 (TEST-NET-1).
# WebRTC tests run here, so every packet they send stays inside this sandbox;
# the ICE stack ignores loopback-only hosts, hence the veth address.
PATH=$PATH:/usr/sbin:/sbin
export PATH
exec unshare -rn sh -c '
  ip link set lo up &&
  ip link add quorbit0 type veth peer name quorbit1 &&
  ip addr add 192.0.2.1/24 dev quorbit0 &&
  ip link set quorbit1 up &&
  ip link set quorbit0 up || exit 97
  exec "$@"' in-netns "$@"
