#!/usr/bin/env bash
# Templates module demo: a small template tree made here, listed through the
# command-line host with previews as paths and as image data.
#
# The .docx/.xlsx/.pptx files are minimal OOXML zip packages written by the
# Python standard library (content types, package relationships and the main
# part only): enough for a file manager or an unzip tool, not full documents.
# The previews are small PNG pictures drawn the same way.
set -euo pipefail
: "${QUOR_BIN:?set QUOR_BIN to the bin folder of a build}"
# QUOR_HOST: the host program, when it is not in QUOR_BIN (installed packages).
HOST="${QUOR_HOST:-$QUOR_BIN/quor-host}"
MODULE="$QUOR_BIN/libQuorDocumentTemplate.so"

work=$(mktemp -d /tmp/quor-templates-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
tree="$work/Шаблоны"
mkdir -p "$HOME/.Quor/editor"
# Keep the console copy of the log quiet for the reader.
echo '{"logLevel":"warning"}' > "$HOME/.Quor/editor/QuorDocumentTemplates.json"

python3 - "$tree" <<'PY'
import os, struct, sys, zipfile, zlib
root = sys.argv[1]

CT = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/{part}" ContentType="{ctype}"/></Types>'
RELS = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="{part}"/></Relationships>'
KINDS = {
    "docx": ("word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
             '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>{title}</w:t></w:r></w:p></w:body></w:document>'),
    "xlsx": ("xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
             '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets/></workbook>'),
    "pptx": ("ppt/presentation.xml", "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
             '<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>'),
}

def package(path, title):
    part, ctype, body = KINDS[path.rsplit(".", 1)[1]]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CT.format(part=part, ctype=ctype))
        z.writestr("_rels/.rels", RELS.format(part=part))
        z.writestr(part, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + body.format(title=title))

def preview(path, rgb):
    # 64x64: a white sheet with a coloured band, 8-bit RGB
    rows = []
    for y in range(64):
        row = b"".join(bytes(rgb) if 8 <= y < 20 else b"\xff\xff\xff" for x in range(64))
        rows.append(b"\x00" + row)
    def chunk(k, d):
        return struct.pack(">I", len(d)) + k + d + struct.pack(">I", zlib.crc32(k + d) & 0xFFFFFFFF)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)

for rel, colour in [("Общие/Письмо.docx", (43, 87, 154)), ("Общие/Бюджет на год.xlsx", (33, 115, 70)),
                    ("Business/Quarterly review.pptx", (183, 71, 42)), ("Business/Invoices/Invoice.docx", None),
                    ("Memo.docx", (43, 87, 154))]:
    path = os.path.join(root, rel)
    package(path, os.path.splitext(os.path.basename(rel))[0])
    if colour:
        preview(os.path.splitext(path)[0] + ".png", colour)
# An office program's lock file: never listed.
with open(os.path.join(root, "Общие", "~$Письмо.docx"), "wb") as f:
    f.write(b"lock")
PY

echo "The sample tree (made by this script):"
(cd "$work" && find "Шаблоны" | sort | sed 's/^/  /')

b64() { printf '%s' "$1" | base64 -w0; }

# Prints the replies (lines starting with "{") the way a reader wants them:
# Base64 names and paths decoded, image data summarised.
show() {
  python3 -c '
import base64, json, sys
def d(t): return base64.b64decode(t).decode("utf-8", "replace")
def image(t):
    if not t: return "no preview"
    if t.startswith("data:image/png;base64,"):
        raw = base64.b64decode(t[22:])
        return "data URL, %d bytes of PNG%s" % (len(raw), "" if raw[:8] == b"\x89PNG\r\n\x1a\n" else " (NOT A PNG)")
    return "preview file " + d(t)
def walk(node, depth):
    for u in node["templates"]:
        print("  " * depth + "- %s   [%s]   %s" % (d(u["title"]), d(u["url"]).rsplit("/", 1)[-1], image(u["image"])))
    for c in node["subcategory"]:
        print("  " * depth + "+ " + d(c["category"]))
        walk(c, depth + 1)
for line in sys.stdin:
    if not line.startswith("{"): continue
    reply = json.loads(line)
    data = reply["data"]
    if reply["error"] is not None or not isinstance(data, dict):
        print("  reply:", line.strip()[:200]); continue
    for k, v in data["defaults"].items():
        if len(v) > 200:
            raw = base64.b64decode(v)
            print("  %s: %d bytes of PNG (%dx%d)" % (k, len(raw), int.from_bytes(raw[16:20], "big"), int.from_bytes(raw[20:24], "big")))
        else:
            print("  %s: %s" % (k, d(v)))
    print("  catalogue:")
    walk(data["template_struct"], 2)
'
}

echo
echo '$ quor-host libQuorDocumentTemplate.so version'
"$HOST" "$MODULE" '{"method":"version","args":null}' | grep '^{'

echo
echo "Point the module at the tree. \"set_templates_path\" writes no reply of its own,"
echo "so the frame answers \"Nothing for do.\" (exit status 1), also after another request"
echo "on the same plug-in object: a call never answers with the previous reply."
set +e
"$HOST" "$MODULE" "{\"method\":\"set_templates_path\",\"args\":{\"search_path\":\"$(b64 "$tree")\",\"user\":\"demo\",\"pass\":\"demo-pass\"}}" | grep '^{'
echo "  (exit status ${PIPESTATUS[0]})"
echo '$ ... version, then set_templates_path, through one plug-in object'
"$HOST" "$MODULE" '{"method":"version","args":null}' \
  "{\"method\":\"set_templates_path\",\"args\":{\"search_path\":\"$(b64 "$tree")\"}}" | grep '^{'
echo "  (exit status ${PIPESTATUS[0]})"
set -e
echo '$ ... get_templates_path'
"$HOST" "$MODULE" '{"method":"get_templates_path","args":null}' | grep '^{' | python3 -c '
import base64, json, sys
r = json.loads(sys.stdin.read()); print("  " + json.dumps(r), "->", base64.b64decode(r["data"]).decode())'
echo "The settings file is readable by its owner only:"
ls -l "$HOME/.Quor/editor/QuorDocumentTemplates.json" | awk '{print "  " $1 "  " $NF}'

echo
echo '$ ... get_templates (all kinds, previews as paths)'
"$HOST" "$MODULE" '{"method":"get_templates","args":null}' | show

echo
echo '$ ... get_templates {"imageAsBase64":true,"filter":{"search_types":"Documents"}}'
"$HOST" "$MODULE" '{"method":"get_templates","args":{"imageAsBase64":true,"filter":{"search_types":"Documents"}}}' | show

echo
echo "The default preview was written into the templates folder on first use:"
ls -l "$tree/default.png" | awk '{print "  " $5 " bytes  " $NF}'
echo "and the log (level \"warning\" here) holds what went wrong:"
tail -n 3 "$HOME/.Quor/logs/QuorDocumentTemplates.log" | sed 's/^/  /'
