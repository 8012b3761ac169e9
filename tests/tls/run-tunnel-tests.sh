#!/usr/bin/env bash
# Runs a TLS program through proxies: squid (open CONNECT) and Dante (SOCKS5) here, then the kit's servers and
# certificates from run-kit-tests.sh, and, once those exist, stunnel in front of Dante and a server for a name of the
# tests' own (tunnel-peers.sh). Every server is ended by its process id.
# Usage: run-tunnel-tests.sh PROGRAM WINE-SCRIPT
set -euo pipefail
program="$1"
wine_script="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

work="$(mktemp -d "${TMPDIR:-/tmp}/tls-tunnel.XXXXXX")"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"

dante_port="$(free_port)"
cat >"$work/danted.conf" <<CONF
logoutput: $work/danted.log
internal: 127.0.0.1 port = $dante_port
external: 127.0.0.1
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass {
    from: 127.0.0.0/8 to: 0.0.0.0/0
    command: connect
    log: connect
}
CONF
danted -f "$work/danted.conf" -p "$work/danted.pid" -N 1 >"$work/dante.out" 2>&1 &
pids+=($!)

squid_port="$(free_port)"
mkdir -p "$work/squid"
cat >"$work/squid/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
pid_filename $work/squid/squid.pid
cache_log $work/squid/cache.log
access_log $work/squid/access.log
coredump_dir $work/squid
cache deny all
cache_effective_user proxy
shutdown_lifetime 0 seconds
http_access allow localhost
http_access deny all
CONF
chmod 755 "$work"
chown -R proxy "$work/squid"
squid -N -f "$work/squid/squid.conf" >"$work/squid.log" 2>&1 &
pids+=($!)

wait_port "$dante_port"
wait_port "$squid_port"
export QDQEL_TUNNEL_DANTE="$dante_port"
export QDQEL_TUNNEL_SQUID="$squid_port"
export QDQEL_TUNNEL_LOGS="$work"
export QDQEL_TUNNEL_WINE="$wine_script"
status=0
bash "$here/run-kit-tests.sh" "$program" "$here/tunnel-peers.sh" || status=$?
if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log "$work"/squid/*.log; do echo "== $log"; tail -20 "$log"; done >&2
fi
exit "$status"
