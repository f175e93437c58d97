#!/usr/bin/env python3
"""Makes test PDFs signed the way PDF signers do it.

  make_signed_pdf.py OUT --pki DIR [--signatures N] [--key user256]
                     [--tamper K] [--byte-range "a b c d"]
                     [--line-end LF|CRLF|none]

Writes a one-page PDF, then appends N incremental updates, each adding a
signature field to the document's form (the catalogue written again with its
/AcroForm) and the field's value, a signature dictionary whose /Contents is a detached CMS signature made by
`openssl cms -sign -binary -outform DER` (GOST engine) over the update's byte
range, hexadecimal and padded with zeros. --tamper K changes one byte inside
the dictionary of signature K (1-based) after all signing, which only
signature K and later ones cover. --byte-range
writes that literal array into the last signature instead of the real one.
"""
import argparse
import os
import subprocess
import tempfile

PLACEHOLDER_HEX = 16384  # hexadecimal digits reserved for each signature


def base_pdf(eol=b"\n"):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        b"<< /Length 44 >>\nstream\nBT /F1 12 Tf 20 100 Td (Test document) Tj ET\nendstream",
    ]
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF" % (len(objects) + 1, xref) + eol
    return out, len(objects) + 1, xref


# CAdES-BES signatures (openssl cms -cades) instead of plain CMS ones.
CADES = False


def sign_bytes(data, pki, key):
    with tempfile.TemporaryDirectory() as d:
        src, sig = os.path.join(d, "range"), os.path.join(d, "sig")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["openssl", "cms", "-sign", "-engine", "gost", "-binary", "-outform", "DER"]
                       + (["-cades"] if CADES else []) + ["-in", src, "-signer", os.path.join(pki, key + ".pem"),
                        "-inkey", os.path.join(pki, key + ".key"),
                        "-certfile", os.path.join(pki, "ca.pem"), "-out", sig],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(sig, "rb") as f:
            return f.read()


def catalog(fields):
    refs = b" ".join(b"%d 0 R" % f for f in fields)
    return b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + refs + b"] /SigFlags 3 >> >>"


def add_signature(pdf, size, prev_xref, pki, key, literal_range=None, eol=b"\n", fields=None,
                  contents=None, range_of=None):
    """Appends signature field `size + 1` whose value is signature object
    `size`. `contents` replaces the CMS by those bytes; `range_of` (a, b, c,
    d) writes that range instead of this signature's own."""
    fields = [] if fields is None else fields
    obj = size
    field = size + 1
    fields.append(field)
    start = len(pdf)
    head = b"%d 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange " % obj
    range_slot = b"[0 0000000000 0000000000 0000000000]"
    body = head + range_slot + b" /Contents <"
    contents_at = start + len(body) - 1  # offset of "<"
    body += b"0" * PLACEHOLDER_HEX + b"> >>\nendobj\n"
    pdf += body
    field_at = len(pdf)
    pdf += (b"%d 0 obj\n<< /FT /Sig /T (Signature%d) /V %d 0 R /Type /Annot /Subtype /Widget"
            b" /Rect [0 0 0 0] /F 132 /P 3 0 R >>\nendobj\n") % (field, len(fields), obj)
    catalog_at = len(pdf)
    pdf += b"1 0 obj\n" + catalog(fields) + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n1 1\n%010d 00000 n \n%d 2\n%010d 00000 n \n%010d 00000 n \n" % (
        catalog_at, obj, start, field_at)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF" % (field + 1, prev_xref, xref) + eol
    a, b = 0, contents_at
    c = contents_at + PLACEHOLDER_HEX + 2
    d = len(pdf) - c
    real = b"[0 %010d %010d %010d]" % ((b, c, d) if range_of is None else tuple(range_of[1:]))
    slot_at = start + len(head)
    text = literal_range.encode() if literal_range else real
    text = text.ljust(len(range_slot))[: len(range_slot)] if len(text) <= len(range_slot) else text
    assert len(text) == len(range_slot), "byte range text must fit its slot"
    pdf[slot_at:slot_at + len(range_slot)] = text
    if contents is None:
        contents = sign_bytes(bytes(pdf[a:a + b] + pdf[c:c + d]), pki, key)
    signature = contents.hex().encode()
    assert len(signature) <= PLACEHOLDER_HEX
    pdf[contents_at + 1:contents_at + 1 + len(signature)] = signature
    # Where the tamper option changes a byte: inside this signature's own
    # dictionary (covered by this signature only, harmless to the syntax).
    tamper_at = start + head.index(b"PPKLite")
    return pdf, field + 1, xref, tamper_at, (a, b, c, d), contents


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--pki", required=True)
    p.add_argument("--signatures", type=int, default=1)
    p.add_argument("--key", default="user256")
    p.add_argument("--tamper", type=int, default=0)
    p.add_argument("--byte-range")
    p.add_argument("--line-end", choices=["LF", "CRLF", "none"], default="LF")
    p.add_argument("--cades", action="store_true")
    a = p.parse_args()
    global CADES
    CADES = a.cades
    eol = {"LF": b"\n", "CRLF": b"\r\n", "none": b""}[a.line_end]
    pdf, size, xref = base_pdf(eol if a.signatures == 0 else b"\n")
    spots = []
    fields = []
    for i in range(a.signatures):
        last = i == a.signatures - 1
        literal = a.byte_range if (a.byte_range and last) else None
        pdf, size, xref, spot, _, _ = add_signature(pdf, size, xref, a.pki, a.key, literal,
                                                    eol if last else b"\n", fields)
        spots.append(spot)
    if a.tamper:
        at = spots[a.tamper - 1]
        pdf[at] = pdf[at] ^ 0x01
    with open(a.out, "wb") as f:
        f.write(pdf)


if __name__ == "__main__":
    main()
