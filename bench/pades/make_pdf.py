#!/usr/bin/env python3
"""Writes a large PDF for the signing benchmark: PAGES pages of text (about
PAGE_BYTES bytes of uncompressed content each), one Helvetica font, a classic
cross-reference table. Deterministic: the same arguments give the same bytes.

    make_pdf.py OUT.pdf [PAGES [PAGE_BYTES]]     (defaults: 2000 pages, 16000 bytes)
"""
import random
import sys


def main():
    out = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    page_bytes = int(sys.argv[3]) if len(sys.argv) > 3 else 16000
    rng = random.Random(20250305)
    words = ["contract", "party", "supplier", "customer", "payment", "delivery", "term", "clause",
             "agreement", "liability", "goods", "services", "invoice", "penalty", "notice", "signature"]

    offsets = {}
    chunks = []
    size = 0

    def emit(data):
        nonlocal size
        chunks.append(data)
        size += len(data)

    def obj(number, body, stream=None):
        offsets[number] = size
        if stream is None:
            emit(b"%d 0 obj\n%s\nendobj\n" % (number, body))
        else:
            emit(b"%d 0 obj\n%s\nstream\n" % (number, body))
            emit(stream)
            emit(b"\nendstream\nendobj\n")

    emit(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    first_page = 4
    kids = b" ".join(b"%d 0 R" % (first_page + 2 * i) for i in range(pages))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Count %d /Kids [ %s ] >>" % (pages, kids))
    obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    for i in range(pages):
        page, content = first_page + 2 * i, first_page + 2 * i + 1
        lines = [b"BT /F1 7 Tf 40 800 Td 8 TL"]
        used = 0
        while used < page_bytes:
            text = " ".join(rng.choice(words) for _ in range(14)).encode()
            line = b"(" + text + b") '"
            lines.append(line)
            used += len(line) + 1
        lines.append(b"ET")
        stream = b"\n".join(lines)
        obj(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 595 842 ] "
                  b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content)
        obj(content, b"<< /Length %d >>" % len(stream), stream)

    count = first_page + 2 * pages
    xref = size
    emit(b"xref\n0 %d\n0000000000 65535 f \n" % count)
    for n in range(1, count):
        emit(b"%010d 00000 n \n" % offsets[n])
    emit(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref))
    with open(out, "wb") as f:
        for c in chunks:
            f.write(c)


if __name__ == "__main__":
    main()
