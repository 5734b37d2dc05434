#!/bin/bash
# Runs as an ordinary user inside a D-Bus session with an unlocked
# gnome-keyring and a PipeWire session: drives the installed back end over
# its standard input and output, as a front end does.
set -u
backend=/usr/lib/quorbit/quorbit-backend
application=net.quorbit.voice   # the release build's keyring application
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pipes=$(mktemp -d) || exit 1
trap 'rm -rf "$pipes"' EXIT
mkfifo "$pipes/commands" "$pipes/events" || exit 1
start() {
  "$backend" <"$pipes/commands" >"$pipes/events" 2>>"$HOME/backend.stderr" &
  pid=$!
  # Opened in the order the back end's redirections open them.
  exec {commands}>"$pipes/commands" {events}<"$pipes/events"
}
send() {
  echo "> $1"
  printf '%s\n' "$1" >&"$commands"
}
# await SECONDS TEXT...: reads events until one holds every TEXT (it is left in
# $event). Fails at once on an error or fatal event it was not waiting for,
# at the end of the output, or when the time is up.
await() {
  local deadline=$((SECONDS + $1)) line want matched
  shift
  while :; do
    local left=$((deadline - SECONDS))
    if [ "$left" -le 0 ] || ! IFS= read -r -t "$left" line <&"$events"; then
      echo "no event with: $* (time up or end of output)"
      return 1
    fi
    echo "< $line"
    matched=1
    for want; do [[ $line == *"$want"* ]] || matched=0; done
    if [ "$matched" = 1 ]; then event=$line; return 0; fi
    if [[ $line == *'"event":"error"'* || $line == *'"event":"fatal"'* ]]; then
      echo "unexpected: $line"
      return 1
    fi
  done
}
# finish: closes the back end's input and waits up to 30 s for it to end (then
# kills it); its exit status.
finish() {
  exec {commands}>&-
  local tries=0
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the back end did not end within 30 s"
    kill -KILL "$pid"
  fi
  wait "$pid"
  local status=$?
  exec {events}<&-
  return "$status"
}
installation_of() { sed -n 's/.*"installation":"\([^"]*\)".*/\1/p' <<<"$1"; }

echo "-- first start: creates the device identity in the keyring"
start
if await 30 '"event":"identity"' '"installation":"install-'; then
  first_id=$(installation_of "$event")
else
  fail "no identity event"
  first_id=
fi
await 10 '"event":"state"' || fail "no state event after start-up"
send '{"action":"nonsense"}'
await 10 '{"event":"error","message":"Unknown command"}' || fail "unknown command not answered"
send '{"action":"mute"}'
await 10 '"event":"state"' '"muted":true' || fail "mute not reported"
# The ring tone is found beside the installed executable and plays on the
# session's sink.
send '{"action":"test_ringer"}'
await 20 '{"event":"ringer_tested"}' || fail "ring test did not play"
send '{"action":"quit"}'
finish
status=$?
[ "$status" -eq 0 ] || fail "quit: exit status $status"

secret=$(secret-tool lookup application "$application" installation "$first_id")
[ ${#secret} -eq 44 ] || fail "keyring holds no 44-character key for $first_id (${#secret} characters)"

echo "-- second start: the same identity, read back from the keyring"
start
if await 30 '"event":"identity"'; then
  second_id=$(installation_of "$event")
  [ -n "$first_id" ] && [ "$second_id" = "$first_id" ] ||
    fail "second start is installation '$second_id', first was '$first_id'"
else
  fail "no identity event on the second start"
fi
# End of input is the same as quit.
finish
status=$?
[ "$status" -eq 0 ] || fail "end of input: exit status $status"

if [ -s "$HOME/backend.stderr" ]; then
  echo "-- the back end's standard error"
  cat "$HOME/backend.stderr"
fi
[ "$failures" -eq 0 ]
