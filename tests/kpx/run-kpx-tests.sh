#!/usr/bin/env bash
# Runs a KPX test program against the loopback test gateway and a real HTTP server: once with a plain gateway and
# once with a TLS gateway (its certificate from a CA made here), one process each. The HTTP server serves a megabyte
# of random bytes whose SHA-256 the program is given.
# Every server started here is ended by its process id.
# Usage: run-kpx-tests.sh PROGRAM WINE-SCRIPT
set -euo pipefail
program="$1"
wine_script="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
gateway="$here/../support/kpx/kpx-gateway.py"

work="$(mktemp -d "${TMPDIR:-/tmp}/kpx-tests.XXXXXX")"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"

# A CA and the gateway's certificate for 127.0.0.1 and localhost.
make_loopback_ca "KPX Test CA" gateway

mkdir -p "$work/www"
head -c 1048576 /dev/urandom >"$work/www/blob.bin"
head -c 4096 /dev/urandom >"$work/www/small.bin"
blob_sha256="$(sha256sum "$work/www/blob.bin" | cut -d' ' -f1)"

http_port="$(free_port)"
python3 -m http.server "$http_port" --bind 127.0.0.1 --directory "$work/www" >"$work/http.log" 2>&1 &
pids+=($!)

start_gateway() {
    local name="$1" port="$2" control="$3"
    shift 3
    python3 "$gateway" --port "$port" --control-port "$control" --ticket "initial-ticket" "$@" \
        >"$work/$name.log" 2>&1 &
    pids+=($!)
}
plain_port="$(free_port)"
plain_control="$(free_port)"
start_gateway plain "$plain_port" "$plain_control"
tls_port="$(free_port)"
tls_control="$(free_port)"
start_gateway tls "$tls_port" "$tls_control" --tls "$work/gateway.pem" "$work/gateway.key"

wait_port "$http_port"
wait_port "$plain_control"
wait_port "$tls_control"

export QDQEL_KPX_HTTP_PORT="$http_port"
export QDQEL_KPX_BLOB_SHA256="$blob_sha256"
export QDQEL_KPX_TICKET="initial-ticket"
export QDQEL_KPX_CA="$(winepath -w "$work/ca.pem" 2>/dev/null)"
export WINEDEBUG="${KPX_TEST_WINEDEBUG:--all}"
status=0
# The fall-back to plain TLS holds for the rest of a process: its tests run in a process of their own.
for filter in "-KpxGatewayFallBack.*" "KpxGatewayFallBack.*"; do
    QDQEL_KPX_GATEWAY_PORT="$plain_port" QDQEL_KPX_CONTROL_PORT="$plain_control" QDQEL_KPX_TLS=0 \
        "$wine_script" "$program" --gtest_filter="$filter" || status=$?
    QDQEL_KPX_GATEWAY_PORT="$tls_port" QDQEL_KPX_CONTROL_PORT="$tls_control" QDQEL_KPX_TLS=1 \
        "$wine_script" "$program" --gtest_filter="$filter" || status=$?
done
if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do echo "== $log"; tail -40 "$log"; done >&2
fi
exit "$status"
