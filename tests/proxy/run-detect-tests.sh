#!/usr/bin/env bash
# Runs the detection test program against Python's HTTP server on a free loopback port, serving the scripts and
# settings files of tests/support/proxy/scripts and a settings file that names a script on that server.
# The server is ended by its process id.
# Usage: run-detect-tests.sh PROGRAM WINE-SCRIPT
set -euo pipefail
program="$1"
wine_script="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
support="$here/../support/proxy"

work="$(mktemp -d "${TMPDIR:-/tmp}/detect-tests.XXXXXX")"
pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
cp "$support"/scripts/* "$work/"
cat >"$work/url.ins" <<INS
[URL]
AutoConfigJSURL=http://127.0.0.1:$port/proxy.pac

[Proxy]
Proxy_Enable=1
HTTP_Proxy_Server=ignored:1
INS

python3 "$support/script-server.py" "$port" "$work" >"$work/server.log" 2>&1 &
pid=$!
for i in $(seq 1 200); do
    python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1', $port)))" && break
    sleep 0.05
done

export PROXY_TEST_SCRIPT_HTTP="$port"
export WINEDEBUG="${PROXY_TEST_WINEDEBUG:--all}"
"$wine_script" "$program"
