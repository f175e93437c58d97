#!/usr/bin/env bash
# Signature module demo through the command-line host against the
# development provider at /opt/cprocsp: a throwaway test PKI, then signing a
# document detached and attached, verifying both, co-signing the attached
# message, verifying it again (two signers) and extracting its content; then
# a PDF signed inside with a Cyrillic visible stamp, co-signed, verified,
# and its signature report before and after a page is changed behind it.
set -euo pipefail
: "${QUOR_BIN:?set QUOR_BIN to the bin folder of a build}"
# QUOR_HOST: the host program, when it is not in QUOR_BIN (installed packages).
HOST="${QUOR_HOST:-$QUOR_BIN/quor-host}"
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

pdf="$work/Договор.pdf" signed="$work/Договор.signed.pdf"
python3 "$(dirname "$0")/../../bench/pades/make_pdf.py" "$pdf" text 2
echo
echo "PDF signed inside (PAdES) with a Cyrillic stamp on the last page, into $(basename "$signed"):"
title=$(b64 'Подписано <sign_date:%d.%m.%Y>') name=$(b64 'Иванов Иван Иванович')
ask "{\"method\":\"sign\",\"args\":{\"file\":\"$(b64 "$pdf")\",\"output_file\":\"$(b64 "$signed")\",\"reason\":\"$(b64 Согласовано)\",\"sign_info\":{\"provider\":\"CryptoPro\",\"attach_type\":\"PAdES\",\"search_string\":\"$ivanov\",\"watermark\":{\"strings\":[{\"text\":\"$title\",\"bold\":true,\"font_size\":11},{\"text\":\"$name\"}],\"page\":-1,\"x\":10,\"y\":80,\"x2\":60,\"clickable\":true}}}}"
echo "The stamp as pdftotext reads it:"
pdftotext -enc UTF-8 -f "$(pdfinfo "$signed" 2>/dev/null | awk '/^Pages:/{print $2}')" "$signed" - 2>/dev/null | grep -E 'Подписано|Иванов' | sed 's/^/    /' || true
echo "Co-signed by a second signer (a PAdES signature is found whatever attach_type says), verified:"
ask "{\"method\":\"sign\",\"args\":{\"file\":\"$(b64 "$signed")\",\"sign_info\":{\"provider\":\"CryptoPro\",\"cosign\":true,\"search_string\":\"$petrov\"}}}"
signers "{\"method\":\"verify\",\"args\":{\"file\":\"$(b64 "$signed")\",\"provider\":\"CryptoPro\"}}"
if command -v pdfsig >/dev/null; then
  echo "pdfsig lists the signature fields:"
  pdfsig "$signed" 2>/dev/null | grep -E 'Signature #|Field Name|Total document|Not total' | sed 's/^/    /' || true
fi

# What happened after each signature: the report of the co-signed PDF, then
# the same after an incremental update that replaces page 1's content.
report() {
  echo "> signature_report $(basename "$1")"
  "$HOST" "$MODULE" "{\"method\":\"signature_report\",\"args\":{\"file\":\"$(b64 "$1")\",\"provider\":\"CryptoPro\"}}" |
    python3 "$(dirname "$0")/../show_replies.py" | sed -n '/signature report:/,$p'
}
echo
echo "Signature report of the co-signed PDF:"
report "$signed"
python3 - "$signed" <<'PY'
import re, subprocess, sys
pdf = sys.argv[1]
show = lambda what: subprocess.run(['mutool', 'show', pdf, what], capture_output=True, text=True).stdout
trailer, page = show('trailer'), show('trailer/Root/Pages/Kids/1')
size, root = re.search(r'/Size (\d+)', trailer)[1], re.search(r'/Root (\d+ \d+ R)', trailer)[1]
info = (m[0] + " ") if (m := re.search(r"/Info \d+ \d+ R", trailer)) else ""
number = re.search(r'/Contents (\d+) 0 R', page)[1]
data = open(pdf, 'rb').read()
prev = int(re.findall(rb'startxref\s+(\d+)', data)[-1])
body = b'BT /F1 24 Tf 50 700 Td (Forged) Tj ET'
update = f'{number} 0 obj\n<< /Length {len(body)} >>\nstream\n'.encode() + body + b'\nendstream\nendobj\n'
xref = len(data) + len(update)
update += (f'xref\n{number} 1\n{len(data):010d} 00000 n \ntrailer\n<< /Size {size} /Root {root} {info}'
           f'/Prev {prev} >>\nstartxref\n{xref}\n%%EOF\n').encode()
open(pdf, 'ab').write(update)
PY
echo "An incremental update replaced page 1's content; verify still says:"
signers "{\"method\":\"verify\",\"args\":{\"file\":\"$(b64 "$signed")\",\"provider\":\"CryptoPro\"}}"
echo "and the report says:"
report "$signed"
