#!/usr/bin/env bash
# Called by run-kit-tests.sh in place of the Wine script, once the kit's certificates exist: starts stunnel (TLS with
# the kit's server certificate) in front of Dante, on 127.0.0.1 alone and on one port of both ::1 and 127.0.0.1, and
# an openssl server whose certificate names "two-addresses.invalid", then runs the program under Wine and ends both
# by their process ids.
# Usage: tunnel-peers.sh PROGRAM [ARGUMENTS...]  (QDQEL_TUNNEL_WINE names the Wine script)
set -euo pipefail
kit="${QDQEL_TLS_DIR#?:}"
kit="${kit//\\//}"
logs="$QDQEL_TUNNEL_LOGS"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"

stunnel_port="$(free_port)"
# A port free on both loopback addresses.
dual_port="$(python3 -c '
import socket
while True:
    four = socket.socket(); four.bind(("127.0.0.1", 0)); port = four.getsockname()[1]
    six = socket.socket(socket.AF_INET6)
    try:
        six.bind(("::1", port)); print(port); break
    except OSError:
        pass
    finally:
        four.close(); six.close()
')"
start_stunnel "$logs" "$kit/server" "127.0.0.1:$QDQEL_TUNNEL_DANTE" "socks=127.0.0.1:$stunnel_port" \
    "socks-ipv6=::1:$dual_port" "socks-ipv4=127.0.0.1:$dual_port"

# A leaf of the kit's CA for the name that the test stores with two addresses.
cat >"$logs/multi.ext" <<EXT
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:two-addresses.invalid
certificatePolicies = 1.2.3.4.5
EXT
openssl req -new -newkey rsa:2048 -nodes -keyout "$logs/multi.key" -subj "/CN=two-addresses.invalid" \
    -out "$logs/multi.csr" 2>/dev/null
openssl x509 -req -in "$logs/multi.csr" -CA "$kit/ca1/ca.pem" -CAkey "$kit/ca1/ca.key" -CAcreateserial \
    -days 30 -sha256 -extfile "$logs/multi.ext" -out "$logs/multi.pem" 2>/dev/null
mkfifo "$logs/idle"
exec {idle}<>"$logs/idle"
multi_port="$(free_port)"
openssl s_server -quiet -accept "127.0.0.1:$multi_port" -cert "$logs/multi.pem" -key "$logs/multi.key" -rev \
    <"/dev/fd/$idle" >"$logs/multi.log" 2>&1 &
pids+=($!)

wait_port "$stunnel_port"
wait_port "$dual_port"
wait_port "$multi_port"
export QDQEL_TUNNEL_STUNNEL="$stunnel_port"
export QDQEL_TUNNEL_STUNNEL_DUAL="$dual_port"
export QDQEL_TUNNEL_MULTI="$multi_port"
"$QDQEL_TUNNEL_WINE" "$@"
