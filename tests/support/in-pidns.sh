#!/bin/sh
# Runs a command in a PID namespace of its own, with its own /proc, so that
# nothing it starts can outlive it: when the namespace's first process ends,
# the kernel kills every process left in it. That covers the helpers a test
# starts (STUN server, PipeWire, D-Bus, keyring and back end processes) even
# when the test crashes or is SIGKILLed, and daemons that double-fork out of
# every process group. If this launcher itself is killed (a CTest timeout),
# --kill-child takes the namespace with it.
#
#   in-pidns.sh COMMAND [ARG...]
#
# The namespace's first process is a shell that waits for COMMAND and reaps
# the orphans reparented to it, so COMMAND keeps an ordinary parent. As anyone
# but root the namespace comes with a user namespace that maps the caller to
# itself (the back end refuses root). The exit status is COMMAND's (128 plus
# the signal when it was killed).
userns=
[ "$(id -u)" -eq 0 ] || userns=--map-current-user
# A background command's standard input is /dev/null, even for `<&0`: it
# gets ours through descriptor 3.
exec unshare $userns --pid --fork --kill-child --mount-proc /bin/sh -c 'exec 3<&0
"$@" <&3 3<&- &
exec 3<&-
wait $!' in-pidns "$@"
