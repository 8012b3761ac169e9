#!/usr/bin/env bash
# Runs a KPX test program against the loopback test gateway and a real HTTP server: once with a plain gateway and
# once with a TLS gateway (its certificate from a CA made here), one process each. The HTTP server serves a megabyte
# of random bytes whose SHA-256 the program is given.
# Every server started here is ended by its process id.
# Usage: run-kpx-tests.sh PROGRAM WINE-SCRIPT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"
start_run kpx-tests "$@"

# A CA and the gateway's certificate for 127.0.0.1 and localhost.
make_loopback_ca "KPX Test CA" gateway

mkdir -p "$work/www"
head -c 1048576 /dev/urandom >"$work/www/blob.bin"
head -c 4096 /dev/urandom >"$work/www/small.bin"
blob_sha256="$(sha256sum "$work/www/blob.bin" | cut -d' ' -f1)"

http_port="$(free_port)"
start_http_server "$http_port"

plain_port="$(free_port)"
plain_control="$(free_port)"
start_kpx_gateway plain "$plain_port" "$plain_control"
tls_port="$(free_port)"
tls_control="$(free_port)"
start_kpx_gateway tls "$tls_port" "$tls_control" --tls "$work/gateway.pem" "$work/gateway.key"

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
exit_showing_logs "$status" 40 "$work"/*.log
