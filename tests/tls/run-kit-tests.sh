#!/usr/bin/env bash
# Runs the kit's test program against real openssl servers on free loopback ports. Makes a CA with a server leaf, an
# expired leaf, a revoked leaf (its CRL served over HTTP), a leaf whose CRL cannot be had and a client certificate, a
# second CA with its own leaf, and a look-alike of the first CA (its name and serial, another key) with its own leaf;
# starts one server per case, runs the program under Wine and ends every server it started.
# Usage: run-kit-tests.sh PROGRAM WINE-SCRIPT [PROGRAM-ARGUMENTS...]
set -euo pipefail
program="$1"
wine_script="$2"
shift 2

work="$(mktemp -d "${TMPDIR:-/tmp}/kit-tls.XXXXXX")"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"

crl_port="$(free_port)"

# make_ca NAME SUBJECT [SERIAL]: a CA folder with its own openssl configuration; SERIAL fixes the CA's own serial.
make_ca() {
    local dir="$work/$1"
    mkdir -p "$dir/new"
    : >"$dir/index.txt"
    # Serials new every run: the platform remembers revocation answers by serial number across runs.
    openssl rand -hex 12 >"$dir/serial"
    echo 1000 >"$dir/crlnumber"
    cat >"$dir/openssl.cnf" <<CNF
[ca]
default_ca = this_ca
[this_ca]
dir = $dir
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
crlnumber = \$dir/crlnumber
certificate = \$dir/ca.pem
private_key = \$dir/ca.key
default_md = sha256
default_days = 30
default_crl_days = 30
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[req]
distinguished_name = dn
[dn]
[ca_cert]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
certificatePolicies = 1.2.3.4.5
crlDistributionPoints = URI:http://127.0.0.1:$crl_port/$1.crl
[server_unlisted]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
crlDistributionPoints = URI:http://127.0.0.1:$crl_port/missing.crl
[client]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = clientAuth
CNF
    openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -subj "/CN=$2" -days 3650 \
        ${3:+-set_serial "$3"} -config "$dir/openssl.cnf" -extensions ca_cert -out "$dir/ca.pem" 2>/dev/null
}

# issue CA NAME SUBJECT EXTENSIONS [openssl ca options...]: a leaf with its key.
issue() {
    local ca="$work/$1" name="$2" subject="$3" extensions="$4"
    shift 4
    openssl req -new -newkey rsa:2048 -nodes -keyout "$work/$name.key" -subj "/CN=$subject" \
        -out "$work/$name.csr" 2>/dev/null
    openssl ca -batch -notext -config "$ca/openssl.cnf" -extensions "$extensions" -in "$work/$name.csr" \
        -out "$work/$name.pem" "$@" 2>/dev/null
}

make_ca ca1 "Kit Test CA"
make_ca ca2 "Kit Other CA"
# A look-alike of the trusted CA: its name and serial number, a key of its own.
make_ca forger "Kit Test CA" "0x$(openssl x509 -in "$work/ca1/ca.pem" -noout -serial | cut -d= -f2)"
issue ca1 server localhost server
issue ca1 expired localhost server -startdate 20200101000000Z -enddate 20200201000000Z
issue ca1 revoked localhost server
issue ca1 unlisted localhost server_unlisted
# Wine's Schannel cannot sign with an imported RSA key whose private parts are shorter than their full size, so
# the client key is made until none is.
full_size_key() {
    openssl rsa -in "$1" -noout -text 2>/dev/null | python3 -c '
import re, sys
text = sys.stdin.read()
sizes = {"privateExponent": 256, "prime1": 128, "prime2": 128, "exponent1": 128, "exponent2": 128, "coefficient": 128}
for name, size in sizes.items():
    digits = re.search(name + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
    value = bytes.fromhex(re.sub(r"[^0-9a-f]", "", digits)).lstrip(b"\0")
    if len(value) != size:
        sys.exit(1)
'
}
for attempt in $(seq 1 50); do
    issue ca1 client "Kit Test Client" client
    full_size_key "$work/client.key" && break
done
issue ca2 other localhost server
issue forger forged localhost server
openssl ca -config "$work/ca1/openssl.cnf" -revoke "$work/revoked.pem" 2>/dev/null
mkdir -p "$work/crl"
for ca in ca1 ca2; do
    openssl ca -config "$work/$ca/openssl.cnf" -gencrl -out "$work/$ca.crl.pem" 2>/dev/null
    openssl crl -in "$work/$ca.crl.pem" -outform DER -out "$work/crl/$ca.crl"
done
cp "$work/ca1/ca.pem" "$work/ca.pem"
openssl x509 -in "$work/server.pem" -outform DER -out "$work/server.der"
openssl pkcs12 -export -in "$work/client.pem" -inkey "$work/client.key" -out "$work/client.p12" -passout pass:kit \
    -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES -macalg sha1 -name "Kit Test Client"

# The body: full records of 16 KB and a short tail, from the generator the test program repeats.
body_size=$((64 * 16384 + 1000))
python3 - "$work/body.bin" "$body_size" <<'PY'
import sys
state, out = 1, bytearray(int(sys.argv[2]))
for i in range(len(out)):
    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
    out[i] = state >> 24
open(sys.argv[1], "wb").write(out)
PY

# A stream that never ends and never brings data, for servers that must not read an end of input.
mkfifo "$work/idle"
exec {idle}<>"$work/idle"

python3 -m http.server --bind 127.0.0.1 --directory "$work/crl" "$crl_port" </dev/null >"$work/crl.log" 2>&1 &
pids+=($!)

# listening PORT: whether a socket listens on the loopback port (the servers run quiet, so they announce nothing).
listening() {
    grep -qi "^ *[0-9]*: 0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp
}

# serve VARIABLE INPUT OPTIONS...: starts a quiet s_server on a free port and exports the port once it listens.
# Quiet also keeps the server from reading commands in its input. A port taken in between gets another try.
serve() {
    local variable="$1" input="$2" port attempt i
    shift 2
    for attempt in 1 2 3; do
        port="$(free_port)"
        openssl s_server -quiet -accept "127.0.0.1:$port" "$@" <"$input" >"$work/$variable.log" 2>&1 &
        pids+=($!)
        for i in $(seq 1 200); do
            listening "$port" && break
            kill -0 "${pids[-1]}" 2>/dev/null || break
            sleep 0.05
        done
        if listening "$port"; then
            export "$variable=$port"
            return 0
        fi
    done
    echo "s_server for $variable did not start:" >&2
    cat "$work/$variable.log" >&2
    exit 1
}

serve QDQEL_TLS_PORT_BODY "$work/body.bin" -cert "$work/server.pem" -key "$work/server.key" -naccept 1
serve QDQEL_TLS_PORT_GOOD "/dev/fd/$idle" -cert "$work/server.pem" -key "$work/server.key"
serve QDQEL_TLS_PORT_ECHO "/dev/fd/$idle" -cert "$work/server.pem" -key "$work/server.key" -rev
serve QDQEL_TLS_PORT_CHACHA "/dev/fd/$idle" -cert "$work/server.pem" -key "$work/server.key" \
    -cipher ECDHE-RSA-CHACHA20-POLY1305
serve QDQEL_TLS_PORT_OTHER_CA "/dev/fd/$idle" -cert "$work/other.pem" -key "$work/other.key"
serve QDQEL_TLS_PORT_OTHER_CA_CHAIN "/dev/fd/$idle" -cert "$work/other.pem" -key "$work/other.key" \
    -cert_chain "$work/ca2/ca.pem"
serve QDQEL_TLS_PORT_FORGED "/dev/fd/$idle" -cert "$work/forged.pem" -key "$work/forged.key" \
    -cert_chain "$work/forger/ca.pem"
serve QDQEL_TLS_PORT_EXPIRED "/dev/fd/$idle" -cert "$work/expired.pem" -key "$work/expired.key"
serve QDQEL_TLS_PORT_REVOKED "/dev/fd/$idle" -cert "$work/revoked.pem" -key "$work/revoked.key"
serve QDQEL_TLS_PORT_UNLISTED "/dev/fd/$idle" -cert "$work/unlisted.pem" -key "$work/unlisted.key"
serve QDQEL_TLS_PORT_CLIENT_AUTH "/dev/fd/$idle" -cert "$work/server.pem" -key "$work/server.key" \
    -Verify 1 -CAfile "$work/ca.pem"

# The SOCKS5 relay inside TLS, for the layer's multiplexed connects.
relay_port="$(free_port)"
python3 "$(dirname "$0")/socks5-relay.py" "$relay_port" "$work/server.pem" "$work/server.key" "$work/relay-request.bin" \
    </dev/null >"$work/relay.log" 2>&1 &
pids+=($!)
for i in $(seq 1 200); do
    listening "$relay_port" && break
    sleep 0.05
done
listening "$relay_port" || { echo "the SOCKS5 relay did not start:" >&2; cat "$work/relay.log" >&2; exit 1; }
export QDQEL_TLS_PORT_RELAY="$relay_port"

export QDQEL_TLS_BODY_SIZE="$body_size"
export QDQEL_TLS_DIR="$(winepath -w "$work" 2>/dev/null)"
"$wine_script" "$program" "$@"
