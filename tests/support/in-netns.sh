#!/bin/sh
# Runs a command in a network namespace of its own (made with an unprivileged
# user namespace): loopback plus one veth pair carrying 192.0.2.1 (TEST-NET-1).
# WebRTC tests run here, so every packet they send stays inside this sandbox;
# the ICE stack ignores loopback-only hosts, hence the veth address.
#
#   in-netns.sh [--user] [--udp-loss PERCENT] COMMAND [ARG...]
#
#   --user              run COMMAND as uid and gid 1000 of a nested user
#                       namespace instead of as the namespace's root: the back
#                       end refuses to run as root. Files it makes still belong
#                       to whoever started this script.
#   --udp-loss PERCENT  drop that share (0-100) of UDP packets at random,
#                       loopback included (nftables; this kernel has no
#                       netem). They are dropped on arrival (input hook): a
#                       drop on the way out would fail the sender's sendto()
#                       with EPERM, which real loss never does. Set up as the
#                       namespace's root, before --user drops it.
#
# The exit status is COMMAND's, 97 when the sandbox could not be set up, or 2
# for a bad option.
PATH=$PATH:/usr/sbin:/sbin
export PATH

user=
loss=
while :; do
  case "${1:-}" in
    --user)
      user=1
      shift
      ;;
    --udp-loss)
      loss=${2:-}
      case "$loss" in
        '' | *[!0-9]*) echo "in-netns: --udp-loss needs a whole percentage" >&2; exit 2 ;;
      esac
      if [ "$loss" -gt 100 ]; then
        echo "in-netns: --udp-loss needs a whole percentage" >&2
        exit 2
      fi
      shift 2
      ;;
    *) break ;;
  esac
done

# The options travel as the inner script's first two arguments, so nothing of
# them leaks into COMMAND's environment.
exec unshare -rn sh -c '
  loss=$1 user=$2
  shift 2
  ip link set lo up &&
  ip link add quorbit0 type veth peer name quorbit1 &&
  ip addr add 192.0.2.1/24 dev quorbit0 &&
  ip link set quorbit1 up &&
  ip link set quorbit0 up || exit 97
  if [ -n "$loss" ]; then
    nft add table inet lossy &&
    nft add chain inet lossy in "{ type filter hook input priority 0; }" &&
    nft add rule inet lossy in meta l4proto udp numgen random mod 100 "<" "$loss" drop || {
      echo "in-netns: cannot set up UDP loss (is nftables installed?)" >&2
      exit 97
    }
  fi
  if [ -n "$user" ]; then
    exec unshare --map-user=1000 --map-group=1000 -- "$@"
  fi
  exec "$@"' in-netns "$loss" "$user" "$@"
