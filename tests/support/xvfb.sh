#!/bin/bash
# xvfb.sh [-s "SERVER ARGS"] COMMAND [ARGS...]
# Runs COMMAND against an Xvfb of its own and returns COMMAND's status. The server picks
# a free display itself (-displayfd), so tests started together, or beside other X
# servers on the machine, never share or mistake one another's display.
set -u
server_args="-screen 0 1024x768x24"
if [ "${1:-}" = "-s" ]; then
    server_args=$2
    shift 2
fi
[ $# -gt 0 ] || { echo "usage: xvfb.sh [-s \"SERVER ARGS\"] COMMAND [ARGS...]" >&2; exit 2; }
number_file=$(mktemp)
# -noreset: a server that resets whenever its last client leaves refuses connections
# for a moment, and SDL opens the display, closes it and opens it again.
# shellcheck disable=SC2086
Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 3>"$number_file" 2>"$number_file.log" &
server=$!
cleanup() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -f "$number_file" "$number_file.log"
}
trap cleanup EXIT
for _ in $(seq 1 300); do
    grep -q '^[0-9][0-9]*$' "$number_file" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$number_file.log" >&2; echo "xvfb.sh: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
display=$(head -n 1 "$number_file")
[ -n "$display" ] || { cat "$number_file.log" >&2; echo "xvfb.sh: no display after 30 s" >&2; exit 1; }
DISPLAY=":$display" XAUTHORITY=/dev/null "$@"
