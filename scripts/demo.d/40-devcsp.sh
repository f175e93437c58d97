#!/usr/bin/env bash
# The development CAdES provider installed at its fixed path: a throwaway
# GOST test PKI in a throwaway store, the store's listing, and signing and
# verifying 8 MiB through the provider next to openssl cms.
set -euo pipefail
: "${QUOR_BIN:?QUOR_BIN must name the build folder with the programs}"
certmgr=/opt/cprocsp/bin/amd64/certmgr
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DEVCSP_STORE_DIR=$work/store

echo "Provider: $(ls /opt/cprocsp/lib/amd64/libcades.so)"
echo "Test PKI (certificate name and SHA-1) installed into $DEVCSP_STORE_DIR:"
"$certmgr" test-pki --dir "$work/pki" --install | sed 's/^/    /'
echo "certmgr list (personal store):"
"$certmgr" list | sed 's/^/    /'
echo
"$QUOR_BIN/bench_devcsp" 8
