#!/usr/bin/env bash
# Runs the detection test program against Python's HTTP server on a free loopback port, serving the scripts and
# settings files of tests/support/proxy/scripts and a settings file that names a script on that server.
# The server is ended by its process id.
# Usage: run-detect-tests.sh PROGRAM WINE-SCRIPT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"
start_run detect-tests "$@"
support="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../support/proxy"

port="$(free_port)"
cp "$support"/scripts/* "$work/"
cat >"$work/url.ins" <<INS
[URL]
AutoConfigJSURL=http://127.0.0.1:$port/proxy.pac

[Proxy]
Proxy_Enable=1
HTTP_Proxy_Server=ignored:1
INS

python3 "$support/script-server.py" "$port" "$work" >"$work/server.log" 2>&1 &
pids+=($!)
wait_port "$port"

export PROXY_TEST_SCRIPT_HTTP="$port"
export WINEDEBUG="${PROXY_TEST_WINEDEBUG:--all}"
"$wine_script" "$program"
