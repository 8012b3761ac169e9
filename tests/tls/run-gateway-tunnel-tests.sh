#!/usr/bin/env bash
# Runs a gateway test program whose sessions reach the test gateway through SOCKS5 spoken over TLS: stunnel (TLS with
# a certificate from a CA made here) in front of Dante, which connects to the plain gateway; the gateway relays to a
# real HTTP server that serves a file of random bytes. Every server started here is ended by its process id.
# Usage: run-gateway-tunnel-tests.sh PROGRAM WINE-SCRIPT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"
start_run gateway-tunnel "$@"

# A CA and the proxy's certificate for 127.0.0.1 and localhost.
make_loopback_ca "Tunnel Test CA" proxy

mkdir -p "$work/www"
head -c 524288 /dev/urandom >"$work/www/blob.bin"
http_port="$(free_port)"
start_http_server "$http_port"

gateway_port="$(free_port)"
control_port="$(free_port)"
start_kpx_gateway gateway "$gateway_port" "$control_port"

dante_port="$(free_port)"
start_dante "$dante_port" "command: connect
    log: connect"

stunnel_port="$(free_port)"
start_stunnel "$work" "$work/proxy" "127.0.0.1:$dante_port" "socks=127.0.0.1:$stunnel_port"

wait_port "$http_port"
wait_port "$control_port"
wait_port "$dante_port"
wait_port "$stunnel_port"

export QDQEL_KPX_HTTP_PORT="$http_port"
export QDQEL_KPX_GATEWAY_PORT="$gateway_port"
export QDQEL_KPX_CONTROL_PORT="$control_port"
export QDQEL_KPX_TICKET="initial-ticket"
export QDQEL_TUNNEL_STUNNEL="$stunnel_port"
export QDQEL_TUNNEL_LOGS="$work"
export QDQEL_KPX_CA="$(winepath -w "$work/ca.pem" 2>/dev/null)"
export WINEDEBUG="${KPX_TEST_WINEDEBUG:--all}"
status=0
"$wine_script" "$program" || status=$?
exit_showing_logs "$status" 40 "$work"/*.log
