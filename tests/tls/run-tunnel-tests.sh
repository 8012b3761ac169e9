#!/usr/bin/env bash
# Runs a TLS program through proxies: squid (open CONNECT) and Dante (SOCKS5) here, then the kit's servers and
# certificates from run-kit-tests.sh, and, once those exist, stunnel in front of Dante and a server for a name of the
# tests' own (tunnel-peers.sh). Every server is ended by its process id.
# Usage: run-tunnel-tests.sh PROGRAM WINE-SCRIPT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"
start_run tls-tunnel "$@"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

dante_port="$(free_port)"
start_dante "$dante_port" "command: connect
    log: connect"

squid_port="$(free_port)"
start_squid squid "$squid_port" "http_access allow localhost
http_access deny all"

wait_port "$dante_port"
wait_port "$squid_port"
export QDQEL_TUNNEL_DANTE="$dante_port"
export QDQEL_TUNNEL_SQUID="$squid_port"
export QDQEL_TUNNEL_LOGS="$work"
export QDQEL_TUNNEL_WINE="$wine_script"
status=0
bash "$here/run-kit-tests.sh" "$program" "$here/tunnel-peers.sh" || status=$?
exit_showing_logs "$status" 20 "$work"/*.log "$work"/squid/*.log
