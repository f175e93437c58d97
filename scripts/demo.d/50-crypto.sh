#!/usr/bin/env bash
# Signature module demo through the command-line host against the
# development provider at /opt/cprocsp: a throwaway test PKI, then signing a
# document detached and attached, verifying both, co-signing the attached
# message, verifying it again (two signers) and extracting its content.
set -euo pipefail
: "${QUOR_BIN:?set QUOR_BIN to the bin folder of a build}"
HOST="$QUOR_BIN/quor-host"
MODULE="$QUOR_BIN/libQuorCrypto.so"
certmgr=/opt/cprocsp/bin/amd64/certmgr
if [[ ! -x $certmgr ]]; then
  echo "50-crypto: no provider at /opt/cprocsp, nothing to show"
  exit 0
fi

work=$(mktemp -d /tmp/quor-crypto-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" DEVCSP_STORE_DIR="$work/store" TMPDIR="$work/tmp"
mkdir -p "$HOME/.Quor/editor" "$TMPDIR"
# Keep the console copy of the log quiet for the reader.
echo '{"logLevel":"none"}' > "$HOME/.Quor/editor/settings.json"
"$certmgr" test-pki --dir "$work/pki" --install >/dev/null

b64() { printf '%s' "$1" | base64 -w0; }
ask() {
  echo "> $1" | cut -c1-300
  "$HOST" "$MODULE" "$1" | cut -c1-300
}
# The signers of a verification reply, subject and verdict.
signers() {
  echo "> $1" | cut -c1-300
  "$HOST" "$MODULE" "$1" | python3 -c '
import base64, json, sys
r = json.load(sys.stdin)
for s in r["data"] or []:
    print("    signer:", base64.b64decode(s["Subject"]).decode(), "| Verifyed:", s["Verifyed"], "| signed", s["SigningTime"])
print("    error:", r["error"])'
}
doc="$work/Договор.txt"
printf 'Договор поставки № 17 от 1 марта\n' > "$doc"
cp "$doc" "$work/Акт.txt"
ivanov=$(b64 "Иванов") petrov=$(b64 "Петров")

echo "Providers and certificates:"
ask '{"method":"get_providers","args":{}}'
ask '{"method":"get_list","args":{"provider":"CryptoPro"}}'

echo
echo "Detached signature of $(basename "$doc") (written beside it as .sgn), then verified:"
ask "{\"method\":\"sign\",\"args\":{\"file\":\"$(b64 "$doc")\",\"sign_info\":{\"provider\":\"CryptoPro\",\"attach_type\":\"Detached\",\"search_string\":\"$ivanov\"}}}"
signers "{\"method\":\"verify\",\"args\":{\"file\":\"$(b64 "$doc")\"}}"

att="$work/Акт.txt.sig"
echo
echo "Attached signature of Акт.txt into Акт.txt.sig, co-signed by a second signer, verified:"
ask "{\"method\":\"sign\",\"args\":{\"file\":\"$(b64 "$work/Акт.txt")\",\"output_file\":\"$(b64 "$att")\",\"sign_info\":{\"provider\":\"CryptoPro\",\"attach_type\":\"Attached\",\"search_string\":\"$ivanov\"}}}"
ask "{\"method\":\"sign\",\"args\":{\"file\":\"$(b64 "$att")\",\"sign_info\":{\"provider\":\"CryptoPro\",\"cosign\":true,\"search_string\":\"$petrov\"}}}"
signers "{\"method\":\"verify\",\"args\":{\"file\":\"$(b64 "$att")\"}}"
echo "openssl cms -verify of the co-signed message:"
openssl cms -verify -engine gost -binary -inform DER -in "$att" -CAfile "$work/pki/root.pem" \
  -certfile "$work/pki/ca.pem" -out /dev/null 2>&1 | grep -v '^Engine' | sed 's/^/    /'

echo
echo "Extraction of the signed content into the temporary folder:"
reply=$("$HOST" "$MODULE" "{\"method\":\"extract\",\"args\":{\"file\":\"$(b64 "$att")\",\"provider\":\"CryptoPro\"}}")
echo "$reply"
out=$(python3 -c 'import base64,json,sys; print(base64.b64decode(json.loads(sys.argv[1])["data"]).decode())' "$reply")
echo "$out holds: $(cat "$out")"
