#!/usr/bin/env bash
# Throwaway GOST PKI with loopback OCSP and time-stamp responders, for tests.
#
#   pki_fixture.sh start DIR TSA_RESPONDER_BINARY   create DIR, the PKI and start the responders
#   pki_fixture.sh stop DIR                         stop the responders started in DIR
#
# DIR/pki.env lists the addresses (shell syntax, also usable as KEY=VALUE lines); README.md next
# to this script lists the files. Responders listen on 127.0.0.1 (openssl ocsp binds the wildcard
# address; clients only use 127.0.0.1) and end by themselves after an hour at the latest.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[[ -n "$cmd" && -n "$dir" ]] || { echo "usage: $0 start DIR TSA_RESPONDER | stop DIR" >&2; exit 2; }
lifetime=3600

alive() {  # pid: running and not merely waiting to be reaped
    [[ -r /proc/$1/stat ]] && [[ "$(sed 's/.*) //' /proc/"$1"/stat | cut -c1)" != Z ]]
}

stop_all() {
    local pidfile pid
    [[ -d "$dir" ]] || return 0
    for pidfile in "$dir"/*.pid; do
        [[ -e "$pidfile" ]] || continue
        pid=$(cat "$pidfile")
        # Only a process that still runs with this folder on its command line is ours.
        if [[ "$pid" =~ ^[0-9]+$ ]] && [[ -r /proc/$pid/cmdline ]] \
            && tr '\0' ' ' </proc/"$pid"/cmdline | grep -qF -- "$dir"; then
            kill -TERM "$pid" 2>/dev/null || true
            for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
            alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
        fi
        rm -f "$pidfile"
    done
}

if [[ "$cmd" == stop ]]; then
    stop_all
    echo "devcsp PKI responders in $dir stopped"
    exit 0
fi
[[ "$cmd" == start ]] || { echo "unknown command $cmd" >&2; exit 2; }
tsa_bin=${3:?tsa_responder binary required}
[[ -x "$tsa_bin" ]] || { echo "not executable: $tsa_bin" >&2; exit 2; }
tsa_bin=$(cd "$(dirname "$tsa_bin")" && pwd)/$(basename "$tsa_bin")

stop_all
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cd "$dir"
# A start that fails half-way leaves nothing running.
trap 'rc=$?; if ((rc != 0)); then stop_all; fi; exit $rc' EXIT

# A private configuration that loads the GOST engine; the system openssl.cnf is not touched.
enginesdir=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')
[[ -f "$enginesdir/gost.so" ]] || { echo "GOST engine not found in $enginesdir (libengine-gost-openssl)" >&2; exit 1; }
cat >gost.cnf <<EOF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
gost = gost_section
[gost_section]
engine_id = gost
dynamic_path = $enginesdir/gost.so
default_algorithms = ALL
EOF
export OPENSSL_CONF=$dir/gost.cnf

# Free loopback ports for the OCSP responders and one that stays unused ("dead").
read -r ocsp_port ocsp_sub_port dead_port < <(python3 - <<'EOF'
import socket
socks = []
for _ in range(3):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
EOF
)
ocsp_url=http://127.0.0.1:$ocsp_port
ocsp_sub_url=http://127.0.0.1:$ocsp_sub_port
dead_url=http://127.0.0.1:$dead_port

umask 077
newkey() {  # name algorithm
    openssl genpkey -algorithm "$2" -pkeyopt paramset:A -out "$1.key" 2>>pki.log
    # The hash that goes with the key, for what this key signs.
    case "$2" in gost2012_512) echo md_gost12_512 ;; *) echo md_gost12_256 ;; esac >"$1.md"
}
# name subject issuer serial(hex) days extensions...
issue() {
    local name=$1 subj=$2 issuer=$3 serial=$4 days=$5
    shift 5
    printf '%s\n' "$@" >"$name.ext"
    openssl req -new -utf8 -key "$name.key" -"$(cat "$name.md")" -subj "$subj" -out "$name.csr" 2>>pki.log
    if [[ "$issuer" == self ]]; then
        openssl x509 -req -in "$name.csr" -signkey "$name.key" -"$(cat "$name.md")" -set_serial "0x$serial" \
            -days "$days" -extfile "$name.ext" -out "$name.pem" 2>>pki.log
    else
        openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -"$(cat "$issuer.md")" \
            -set_serial "0x$serial" -days "$days" -extfile "$name.ext" -out "$name.pem" 2>>pki.log
    fi
    rm -f "$name.csr" "$name.ext"
    echo "$serial" >"$name.serial"
}
ca_ext=("basicConstraints=critical,CA:TRUE" "keyUsage=critical,keyCertSign,cRLSign,digitalSignature"
        "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid")
ee_ext=("basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,nonRepudiation"
        "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid")

newkey ca gost2012_256
issue ca "/CN=devcsp Test Root CA/O=devcsp tests" self 01 3650 "${ca_ext[@]}"
newkey subca gost2012_256
issue subca "/CN=devcsp Test Sub CA/O=devcsp tests" ca 02 3650 "${ca_ext[@]}" \
    "authorityInfoAccess=OCSP;URI:$ocsp_url"
newkey ocsp gost2012_256
issue ocsp "/CN=devcsp Test OCSP Responder/O=devcsp tests" ca 03 3650 "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=critical,OCSPSigning" "noCheck=ignored"
newkey tsa gost2012_256
issue tsa "/CN=devcsp Test TSA/O=devcsp tests" ca 04 3650 "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature,nonRepudiation" "extendedKeyUsage=critical,timeStamping"
newkey ee gost2012_256
issue ee "/CN=Иванов Иван Иванович/O=ООО Тест/C=RU" ca 1001 365 "${ee_ext[@]}" \
    "authorityInfoAccess=OCSP;URI:$ocsp_url"
newkey ee512 gost2012_512
issue ee512 "/CN=Петров Пётр 512/O=ООО Тест/C=RU" ca 1002 365 "${ee_ext[@]}" \
    "authorityInfoAccess=OCSP;URI:$ocsp_url"
newkey ee-revoked gost2012_256
issue ee-revoked "/CN=Revoked Signer/O=devcsp tests" ca 1003 365 "${ee_ext[@]}" \
    "authorityInfoAccess=OCSP;URI:$ocsp_url"
newkey ee-noaia gost2012_256
issue ee-noaia "/CN=Signer Without AIA/O=devcsp tests" ca 1004 365 "${ee_ext[@]}"
newkey ee-deadocsp gost2012_256
issue ee-deadocsp "/CN=Signer With Dead OCSP/O=devcsp tests" ca 1005 365 "${ee_ext[@]}" \
    "authorityInfoAccess=OCSP;URI:$dead_url"
newkey ee-sub gost2012_256
issue ee-sub "/CN=Sub CA Signer/O=devcsp tests" subca 2001 365 "${ee_ext[@]}" \
    "authorityInfoAccess=OCSP;URI:$ocsp_sub_url"

for n in ee ee512 ee-revoked ee-noaia ee-deadocsp; do cat "$n.pem" ca.pem >"$n-chain.pem"; done
cat ee-sub.pem subca.pem ca.pem >ee-sub-chain.pem
cat subca.pem ca.pem >subca-chain.pem

# Certificate status indexes in the `openssl ca` format: V(alid) or R(evoked).
index_line() {  # name [revoked]
    local end serial subject
    end=$(date -u -d "$(openssl x509 -in "$1.pem" -noout -enddate | cut -d= -f2)" +%y%m%d%H%M%SZ)
    serial=$(openssl x509 -in "$1.pem" -noout -serial | cut -d= -f2)
    subject=$(openssl x509 -in "$1.pem" -noout -subject -nameopt compat | sed 's/^subject=//')
    if [[ "${2:-}" == revoked ]]; then
        printf 'R\t%s\t%s,keyCompromise\t%s\tunknown\t%s\n' "$end" "$(date -u -d '-1 hour' +%y%m%d%H%M%SZ)" \
            "$serial" "$subject"
    else
        printf 'V\t%s\t\t%s\tunknown\t%s\n' "$end" "$serial" "$subject"
    fi
}
{
    for n in subca ocsp tsa ee ee512 ee-noaia ee-deadocsp; do index_line "$n"; done
    index_line ee-revoked revoked
} >index.txt
index_line ee-sub >index-sub.txt
umask 022
chmod 644 ./*.pem index*.txt gost.cnf

start_bg() {  # name command...
    local name=$1
    shift
    setsid "$@" >"$name.log" 2>&1 </dev/null &
    echo $! >"$name.pid"
}
wait_log() {  # name text
    # Readiness comes from the log: a bare connect-and-close makes `openssl ocsp` spin.
    for _ in $(seq 100); do
        grep -qF -- "$2" "$dir/$1.log" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "$1 did not start; its log:" >&2
    cat "$dir/$1.log" >&2 || true
    exit 1
}

# The root's responder answers for the certificates the root issued (delegated responder
# certificate); the sub CA answers for its own certificates with its CA key.
start_bg ocsp timeout "$lifetime" openssl ocsp -port "$ocsp_port" -index "$dir/index.txt" -CA "$dir/ca.pem" \
    -rsigner "$dir/ocsp.pem" -rkey "$dir/ocsp.key" -rmd md_gost12_256 -nmin 60 -ignore_err
start_bg ocsp-sub timeout "$lifetime" openssl ocsp -port "$ocsp_sub_port" -index "$dir/index-sub.txt" \
    -CA "$dir/subca.pem" -rsigner "$dir/subca.pem" -rkey "$dir/subca.key" -rmd md_gost12_256 -nmin 60 -ignore_err

declare -A tsa_url
for mode in ok garbage http-error reject; do
    start_bg "tsa-$mode" "$tsa_bin" --cert "$dir/tsa.pem" --key "$dir/tsa.key" --chain "$dir/ca.pem" \
        --port 0 --port-file "$dir/tsa-$mode.port" --mode "$mode" --max-seconds "$lifetime"
done
for mode in ok garbage http-error reject; do
    for _ in $(seq 100); do [[ -s "$dir/tsa-$mode.port" ]] && break; sleep 0.1; done
    [[ -s "$dir/tsa-$mode.port" ]] || { echo "tsa_responder ($mode) did not start:" >&2; cat "tsa-$mode.log" >&2; exit 1; }
    tsa_url[$mode]=http://127.0.0.1:$(cat "$dir/tsa-$mode.port")
done
wait_log ocsp "waiting for OCSP client connections"
wait_log ocsp-sub "waiting for OCSP client connections"

cat >pki.env <<EOF
DEVCSP_PKI_DIR=$dir
DEVCSP_OPENSSL_CONF=$dir/gost.cnf
DEVCSP_TSA_URL=${tsa_url[ok]}
DEVCSP_TSA_GARBAGE_URL=${tsa_url[garbage]}
DEVCSP_TSA_HTTP_ERROR_URL=${tsa_url[http-error]}
DEVCSP_TSA_REJECT_URL=${tsa_url[reject]}
DEVCSP_OCSP_URL=$ocsp_url
DEVCSP_OCSP_SUB_URL=$ocsp_sub_url
DEVCSP_DEAD_URL=$dead_url
EOF

# Smoke checks: both responders answer as expected.
check_ocsp() {  # cert issuer url expected
    local out
    out=$(timeout 20 openssl ocsp -issuer "$2.pem" -cert "$1.pem" -url "$3" -CAfile ca.pem -no_nonce 2>&1) || true
    grep -q "^$1.pem: $4" <<<"$out" || { echo "OCSP check of $1 failed: $out" >&2; exit 1; }
}
check_ocsp ee ca "$ocsp_url" good
check_ocsp ee-revoked ca "$ocsp_url" revoked
check_ocsp ee-sub subca "$ocsp_sub_url" good
echo "devcsp PKI ready in $dir"
cat pki.env
