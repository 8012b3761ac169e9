#!/usr/bin/env bash
# Runs the launch-file tests against a real HTTP server on a free loopback port, and ends the server it started.
# The program finds the server's port in QDQEL_HTTP_PORT and a port where nothing listens in QDQEL_DEAD_PORT.
# Usage: run-launch-file-tests.sh PROGRAM WINE-SCRIPT [PROGRAM-ARGUMENTS...]
set -euo pipefail
program="$1"
wine_script="$2"
shift 2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

work="$(mktemp -d "${TMPDIR:-/tmp}/launch-files.XXXXXX")"
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

printf '[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n' >"$work/desk.qel"
printf 'These are notes, not a launch file.\r\n' >"$work/notes.txt"
head -c 64 /dev/zero >"$work/zeros.bin"

python3 "$here/launch_file_server.py" "$work" >"$work/port" 2>"$work/server.log" &
server=$!
for _ in $(seq 1 100); do
    [ -s "$work/port" ] && break
    kill -0 "$server" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.1
done
QDQEL_HTTP_PORT="$(head -n 1 "$work/port")"
QDQEL_DEAD_PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
export QDQEL_HTTP_PORT QDQEL_DEAD_PORT
"$wine_script" "$program" "$@"
