#!/usr/bin/env bash
# Runs the message fuzz target for a bounded time, starting from seed messages
# made with certmgr and openssl cms.
#   run_fuzz.sh FUZZER CERTMGR SECONDS
set -euo pipefail
fuzzer=$1 certmgr=$2 seconds=${3:-60}
work=$(mktemp -d /tmp/devcsp-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
export DEVCSP_STORE_DIR=$work/store
"$certmgr" test-pki --dir "$work/pki" >/dev/null
mkdir -p "$work/corpus"
printf 'seed content' >"$work/data"
pki=$work/pki
openssl cms -sign -engine gost -cades -binary -nodetach -md md_gost12_256 -in "$work/data" \
  -signer "$pki/user256.pem" -inkey "$pki/user256.key" -certfile "$pki/ca.pem" -outform DER -out "$work/corpus/attached" 2>/dev/null
openssl cms -sign -engine gost -binary -md md_gost12_512 -in "$work/data" \
  -signer "$pki/user512.pem" -inkey "$pki/user512.key" -outform DER -out "$work/corpus/detached" 2>/dev/null
# CAdES-T seeds, one untouched and two with a broken signature time stamp (its
# signature; a stamp over another signature), made by the provider's X-Long
# tests (DEVCSP_FUZZ_SEED_DIR); their root is trusted so that verification
# reaches the time stamp. The end entity is valid until December 2027.
seeds=$(dirname "$0")/seeds
cp "$seeds"/*.der "$work/corpus/"
"$certmgr" install --store Root --cert "$seeds/cades-t-root.pem" >/dev/null
# Leaks are checked; the engine's process-wide state is not a leak of ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-}:halt_on_error=1:print_stacktrace=1
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$work/corpus"
