#!/usr/bin/env bash
# Runs the proxy test program against real proxy servers on free loopback ports: Dante (SOCKS 4 and 5), the Perl
# SOCKS server (4a, and 5 with a login), squid (CONNECT: open, Basic, NTLM) and Python's HTTP server (a proxy script).
# The Perl servers resolve "proxy-only.test", which the client cannot.
# Every server started here is ended by its process id.
# Usage: run-proxy-tests.sh PROGRAM WINE-SCRIPT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/peers"
start_run proxy-tests "$@"
support="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../support/proxy"

# A hosts file of the proxies' own: the name that only they resolve.
cat >"$work/hosts" <<HOSTS
127.0.0.1 localhost
127.0.0.1 proxy-only.test
HOSTS
nss=(env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_HOSTS="$work/hosts")

perl_port="$(free_port)"
"${nss[@]}" perl "$support/socks-server.pl" "$perl_port" >"$work/perl.log" 2>&1 &
pids+=($!)

login_port="$(free_port)"
"${nss[@]}" perl "$support/socks-server.pl" "$login_port" proxyuser "s3cret pass" >"$work/login.log" 2>&1 &
pids+=($!)

dante_port="$(free_port)"
start_dante "$dante_port" "command: connect udpassociate bindreply udpreply" "${nss[@]}"

# squid, three ways: open, Basic login, NTLM (a helper of the tests' own that challenges in full and takes any
# account).
printf 'proxyuser:%s\n' "$(openssl passwd -apr1 'open sesame')" >"$work/passwd"
chmod 644 "$work/passwd"
squid_open_port="$(free_port)"
start_squid squid-open "$squid_open_port" "http_access allow localhost
http_access deny all"
squid_basic_port="$(free_port)"
start_squid squid-basic "$squid_basic_port" "auth_param basic program /usr/lib/squid/basic_ncsa_auth $work/passwd
auth_param basic realm proxy-tests
acl login proxy_auth REQUIRED
http_access allow login
http_access deny all"
squid_ntlm_port="$(free_port)"
cp "$support/ntlm-helper.py" "$work/ntlm-helper.py"
chmod 755 "$work/ntlm-helper.py"
start_squid squid-ntlm "$squid_ntlm_port" "auth_param ntlm program /usr/bin/python3 $work/ntlm-helper.py
auth_param ntlm children 2
acl login proxy_auth REQUIRED
http_access allow login
http_access deny all"

# A proxy script from Python's HTTP server whose list starts with a proxy that nobody runs and goes on to the open
# squid.
dead_port="$(free_port)"
mkdir "$work/scripts"
cat >"$work/scripts/walk.pac" <<PAC
function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:$dead_port; PROXY 127.0.0.1:$squid_open_port"; }
PAC
script_port="$(free_port)"
python3 "$support/script-server.py" "$script_port" "$work/scripts" >"$work/script-server.log" 2>&1 &
pids+=($!)

wait_port "$perl_port"
wait_port "$script_port"
wait_port "$squid_open_port"
wait_port "$squid_basic_port"
wait_port "$squid_ntlm_port"
wait_port "$dante_port"
wait_port "$login_port"

export PROXY_TEST_PERL_SOCKS="$perl_port"
export PROXY_TEST_DANTE="$dante_port"
export PROXY_TEST_LOGIN_SOCKS="$login_port"
export PROXY_TEST_SQUID_OPEN="$squid_open_port"
export PROXY_TEST_SQUID_BASIC="$squid_basic_port"
export PROXY_TEST_SQUID_NTLM="$squid_ntlm_port"
export PROXY_TEST_WALK_SCRIPT="http://127.0.0.1:$script_port/walk.pac"
export WINEDEBUG="${PROXY_TEST_WINEDEBUG:--all}"
status=0
"$wine_script" "$program" || status=$?
exit_showing_logs "$status" 20 "$work"/*.log "$work"/*/cache.log "$work"/*/access.log
