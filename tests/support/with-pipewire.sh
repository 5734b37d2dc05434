#!/bin/sh
# Runs a command inside a private PipeWire session, as a desktop session has
# one: its own XDG_RUNTIME_DIR (made with mktemp) and D-Bus session, `pipewire`
# and then `wireplumber` started in the background and waited for, then the
# test devices asked for below, then the command.
#
#   with-pipewire.sh COMMAND [ARG...]
#
# Devices, from the environment (all optional; made in this order):
#   QUORBIT_PW_SINKS="name=Description;name2=Description 2;name3"
#       null sinks (media.class Audio/Sink, mono), the first the default sink;
#       one given without "=Description" has no node.description
#   QUORBIT_PW_SOURCES="name=Description;..."
#       silent null sources (media.class Audio/Source/Virtual, mono)
#   QUORBIT_PW_MIC=name
#       a microphone carrying a known signal: a loopback whose sink is `name`
#       and whose source is `name.source`, made the default source. Whatever is
#       played to the sink (pw-play --target name tone.wav) is what a
#       capture stream on the default source records.
# Every device exists (and the default source is set) before COMMAND starts.
#
#   QUORBIT_PW_PRIORITY="command prefix"
#       how to start the session's audio processes (the daemons and the
#       microphone's loopback), e.g. with a short scheduler slice; none: as
#       they are
#
# COMMAND runs with XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS of the private
# session; the daemons keep their state under that directory too, so nothing of
# the caller's own audio settings is read or changed. When COMMAND ends,
# everything started here is killed and the directory removed. The exit status
# is COMMAND's, or 97 when the session could not be set up (the reason is on
# standard error).

if [ "${1:-}" != "--inside-session" ]; then
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/quorbit-pipewire-XXXXXX") || exit 97
  chmod 700 "$runtime"
  # dbus-daemon complains on standard error about its file limit in
  # containers: keep the real standard error on descriptor 3 for the command.
  exec 3>&2
  XDG_RUNTIME_DIR=$runtime dbus-run-session -- /bin/sh "$0" --inside-session "$@" 2>/dev/null
  status=$?
  rm -rf "$runtime"
  exit "$status"
fi
shift
exec 2>&3 3>&-

# The daemons' own chatter goes to a log that is printed when set-up fails.
log=$XDG_RUNTIME_DIR/session.log
pids=
cleanup() {
  for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
  for pid in $pids; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
trap 'exit 129' HUP INT TERM

give_up() {
  echo "with-pipewire: $1" >&2
  cat "$log" >&2
  exit 97
}

# Polls `$@` every 100 ms for up to 10 s.
await() {
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -ge 100 ] && return 1
    sleep 0.1
  done
}

# The object id of the node named $1, from pw-cli's listing.
node_id() {
  pw-cli ls Node 2>/dev/null | awk -v want="node.name = \"$1\"" '
    /^[[:space:]]*id [0-9]+,/ { id = $2; sub(",", "", id) }
    index($0, want) { print id; exit }'
}
node_exists() { [ -n "$(node_id "$1")" ]; }
default_source_is() {
  wpctl inspect @DEFAULT_AUDIO_SOURCE@ 2>/dev/null | grep -q "node.name = \"$1\""
}
socket_ready() { [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; }
wireplumber_ready() { wpctl status 2>/dev/null | grep -q WirePlumber; }

state=$XDG_RUNTIME_DIR/state
mkdir -p "$state"

# Word splitting on purpose: a command and its arguments.
priority=${QUORBIT_PW_PRIORITY:-}
XDG_STATE_HOME=$state $priority pipewire >>"$log" 2>&1 &
pids="$!"
await socket_ready || give_up "pipewire did not start"
# WirePlumber gives up at once if the socket is not there yet.
XDG_STATE_HOME=$state $priority wireplumber >>"$log" 2>&1 &
pids="$! $pids"
await wireplumber_ready || give_up "wireplumber did not start"

# make_nodes CLASS "name=Description;..."
make_nodes() {
  class=$1
  rest=$2
  while [ -n "$rest" ]; do
    entry=${rest%%;*}
    case "$rest" in *";"*) rest=${rest#*;} ;; *) rest= ;; esac
    [ -z "$entry" ] && continue
    name=${entry%%=*}
    described=
    case "$entry" in *=*) described="node.description=\"${entry#*=}\"" ;; esac
    pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=\"$name\" \
      $described media.class=$class object.linger=true audio.position=[MONO] }" \
      >>"$log" 2>&1 || give_up "could not create $name"
    await node_exists "$name" || give_up "$name did not appear"
  done
}

make_nodes Audio/Sink "${QUORBIT_PW_SINKS:-}"
make_nodes Audio/Source/Virtual "${QUORBIT_PW_SOURCES:-}"

if [ -n "${QUORBIT_PW_MIC:-}" ]; then
  mic=$QUORBIT_PW_MIC
  $priority pw-loopback \
    --capture-props "media.class=Audio/Sink node.name=$mic node.description=\"Microphone feed\" audio.position=[MONO]" \
    --playback-props "media.class=Audio/Source node.name=$mic.source node.description=\"Test microphone\" audio.position=[MONO]" \
    >>"$log" 2>&1 &
  pids="$! $pids"
  await node_exists "$mic.source" || give_up "the loopback microphone did not appear"
  await node_exists "$mic" || give_up "the loopback microphone feed did not appear"
  wpctl set-default "$(node_id "$mic.source")" >>"$log" 2>&1
  await default_source_is "$mic.source" || give_up "the loopback microphone is not the default source"
fi

"$@"
