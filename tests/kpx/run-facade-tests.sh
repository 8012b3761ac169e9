#!/usr/bin/env bash
# Runs a facade test program against a real HTTP server and a real SOCKS 5 proxy (Dante) on free loopback ports.
# Every server started here is ended by its process id.
# Usage: run-facade-tests.sh PROGRAM WINE-SCRIPT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"
start_run facade-tests "$@"

mkdir -p "$work/www"
body="served to the facade $(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s' "$body" >"$work/www/hello.txt"
# The server names that a name-enumeration module asks the browser for: one a line, fresh for each run.
names="srv-$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n'),srv-$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s\n' ${names//,/ } >"$work/www/names.txt"
http_port="$(free_port)"
start_http_server "$http_port"

dante_port="$(free_port)"
start_dante "$dante_port" "command: connect"

wait_port "$http_port"
wait_port "$dante_port"

export QDQEL_FACADE_HTTP_PORT="$http_port"
export QDQEL_FACADE_SOCKS_PORT="$dante_port"
export QDQEL_FACADE_DEAD_PORT="$(free_port)"
export QDQEL_FACADE_BODY="$body"
export QDQEL_FACADE_NAMES="$names"
export WINEDEBUG="${FACADE_TEST_WINEDEBUG:--all}"
status=0
"$wine_script" "$program" || status=$?
exit_showing_logs "$status" 20 "$work"/*.log
