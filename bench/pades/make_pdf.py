#!/usr/bin/env python3
"""Writes a large PDF for the PDF benchmarks, of about MIB MiB, in one of two
shapes, with a classic cross-reference table. Deterministic: the same
arguments give the same bytes.

    text    2,000 pages of text (one content stream each), one Helvetica font,
            one flat page tree: few objects, long streams.
    images  12,000 pages, each showing a greyscale image of its own through
            one shared content stream, every 12th page with a caption stream
            too, a two-level page tree: about 25,000 objects.

    make_pdf.py OUT.pdf text|images MIB
"""
import random
import sys

WORDS = ["contract", "party", "supplier", "customer", "payment", "delivery", "term", "clause",
         "agreement", "liability", "goods", "services", "invoice", "penalty", "notice", "signature"]


class Writer:
    def __init__(self, out):
        self.out = out
        self.size = 0
        self.offsets = {}
        self.count = 0
        self.emit(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")

    def emit(self, data):
        self.out.write(data)
        self.size += len(data)

    def reserve(self):
        self.count += 1
        return self.count

    def obj(self, number, body, stream=None):
        self.offsets[number] = self.size
        if stream is None:
            self.emit(b"%d 0 obj\n%s\nendobj\n" % (number, body))
        else:
            self.emit(b"%d 0 obj\n%s\nstream\n" % (number, body))
            self.emit(stream)
            self.emit(b"\nendstream\nendobj\n")

    def finish(self, root):
        xref = self.size
        total = self.count + 1
        self.emit(b"xref\n0 %d\n0000000000 65535 f \n" % total)
        for n in range(1, total):
            self.emit(b"%010d 00000 n \n" % self.offsets[n])
        self.emit(b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (total, root, xref))


def text_lines(rng, size):
    lines = [b"BT /F1 7 Tf 40 800 Td 8 TL"]
    used = 0
    while used < size:
        line = b"(" + " ".join(rng.choice(WORDS) for _ in range(14)).encode() + b") '"
        lines.append(line)
        used += len(line) + 1
    lines.append(b"ET")
    return b"\n".join(lines)


def text_shape(w, rng, target):
    pages = 2000
    page_bytes = max(200, target // pages - 800)
    catalog, tree, font = w.reserve(), w.reserve(), w.reserve()
    numbers = [(w.reserve(), w.reserve()) for _ in range(pages)]
    w.obj(catalog, b"<< /Type /Catalog /Pages %d 0 R >>" % tree)
    kids = b" ".join(b"%d 0 R" % page for page, _ in numbers)
    w.obj(tree, b"<< /Type /Pages /Count %d /Kids [ %s ] >>" % (pages, kids))
    w.obj(font, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    for page, content in numbers:
        stream = text_lines(rng, page_bytes)
        w.obj(page, b"<< /Type /Page /Parent %d 0 R /MediaBox [ 0 0 595 842 ] "
                    b"/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>" % (tree, font, content))
        w.obj(content, b"<< /Length %d >>" % len(stream), stream)
    return catalog


def image_shape(w, rng, target):
    pages, per_node, caption_every = 12000, 100, 12
    width = 128
    height = max(1, (target // pages - 400) // width)
    catalog, root, font, draw = w.reserve(), w.reserve(), w.reserve(), w.reserve()
    nodes = [w.reserve() for _ in range((pages + per_node - 1) // per_node)]
    w.obj(catalog, b"<< /Type /Catalog /Pages %d 0 R >>" % root)
    w.obj(root, b"<< /Type /Pages /Count %d /Kids [ %s ] >>" % (pages, b" ".join(b"%d 0 R" % n for n in nodes)))
    w.obj(font, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    drawing = b"q 515 0 0 %d 40 60 cm /Im0 Do Q" % min(740, height * 515 // width)
    w.obj(draw, b"<< /Length %d >>" % len(drawing), drawing)
    for i, node in enumerate(nodes):
        first = i * per_node
        count = min(per_node, pages - first)
        kids = []
        for p in range(first, first + count):
            page, image = w.reserve(), w.reserve()
            kids.append(page)
            contents = b"%d 0 R" % draw
            if p % caption_every == 0:
                caption = w.reserve()
                text = b"BT /F1 9 Tf 40 30 Td (Scan %d: " % (p + 1) + \
                    " ".join(rng.choice(WORDS) for _ in range(8)).encode() + b") Tj ET"
                w.obj(caption, b"<< /Length %d >>" % len(text), text)
                contents = b"[ %d 0 R %d 0 R ]" % (draw, caption)
            w.obj(page, b"<< /Type /Page /Parent %d 0 R /MediaBox [ 0 0 595 842 ] /Resources << "
                        b"/XObject << /Im0 %d 0 R >> /Font << /F1 %d 0 R >> >> /Contents %s >>"
                  % (node, image, font, contents))
            pixels = rng.randbytes(width * height)
            w.obj(image, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                         b"/BitsPerComponent 8 /Length %d >>" % (width, height, len(pixels)), pixels)
        w.obj(node, b"<< /Type /Pages /Parent %d 0 R /Count %d /Kids [ %s ] >>"
              % (root, count, b" ".join(b"%d 0 R" % k for k in kids)))
    return catalog


def main():
    out, shape, mib = sys.argv[1], sys.argv[2], float(sys.argv[3])
    rng = random.Random(20250305)
    make = {"text": text_shape, "images": image_shape}[shape]
    with open(out, "wb") as f:
        w = Writer(f)
        w.finish(make(w, rng, int(mib * 1024 * 1024)))


if __name__ == "__main__":
    main()
