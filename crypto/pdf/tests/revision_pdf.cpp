/*
 * Builds a small PDF in memory as one string. The constructor writes base objects 1 to 13 with a
 * classic cross-reference table, and each update appends objects plus a table section or a
 * cross-reference stream chained back by /Prev. writeObjects records offsets and keeps size_ one
 * past the highest object number, which becomes /Size. lastXRef_ holds the newest section's offset
 * and becomes the next /Prev. append adds raw bytes without touching either field.
 */
#include "revision_pdf.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace reporttest {

// /Length is the byte count of data, so "q /X1 Do Q" gives /Length 10.
std::string stream(const std::string& dictionaryEntries, const std::string& data)
{
    return "<< " + dictionaryEntries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
        "\nendstream";
}

// extraAnnots goes inside the array after 11 0 R and needs its own leading space, as in " 14 0 R".
std::string RevisionPdf::page1(const std::string& extraAnnots)
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R "
           "/Resources << /XObject << /X1 9 0 R >> >> /Annots [8 0 R 10 0 R 11 0 R" +
        extraAnnots + "] >>";
}

// With annots empty, page 2 has no /Annots key at all; otherwise the array holds exactly the given
// text.
std::string RevisionPdf::page2(const std::string& annots)
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R /Resources << >>" +
        (annots.empty() ? std::string() : " /Annots [" + annots + "]") + " >>";
}

std::string RevisionPdf::catalog(const std::string& extra)
{
    return "<< /Type /Catalog /Pages 2 0 R /AcroForm 7 0 R" + extra + " >>";
}

std::string RevisionPdf::acroForm(const std::string& extraFields)
{
    return "<< /Fields [8 0 R 11 0 R" + extraFields + "] /SigFlags 3 >>";
}

RevisionPdf::RevisionPdf(int docMdp)
    : docMdp_(docMdp)
{
    bytes_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // docMdp 0 writes neither /Reference here nor /Perms in the catalog; any other value becomes
    // the DocMDP /P.
    const std::string reference = docMdp == 0 ? std::string()
                                              : " /Reference [<< /Type /SigRef /TransformMethod /DocMDP "
                                                "/TransformParams << /Type /TransformParams /P " +
            std::to_string(docMdp) + " /V /1.2 >> >>]";
    // Objects is an ordered map, so bodies and offsets come out in number order 1 to 13, matching
    // the single subsection below.
    const Objects base{
        {1, catalog(docMdp ? " /Perms << /DocMDP 13 0 R >>" : "")},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, page1()},
        {4, page2()},
        {5, stream("", "q /X1 Do Q")},
        {6, stream("", "0 0 1 rg 10 10 50 50 re f")},
        {7, acroForm()},
        {8,
            "<< /FT /Tx /T (Name) /V (Ivan) /Type /Annot /Subtype /Widget /Rect [10 150 100 170] /P 3 0 R "
            "/AP << /N 12 0 R >> >>"},
        {9, stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200]", "1 0 0 rg 0 0 200 200 re f")},
        {10, "<< /Type /Annot /Subtype /Text /Rect [150 150 170 170] /Contents (note) >>"},
        {11, "<< /FT /Sig /T (Signature1) /V 13 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132 >>"},
        {12, stream("/Type /XObject /Subtype /Form /BBox [0 0 90 20]", "BT /F1 10 Tf (Ivan) Tj ET")},
        {13,
            "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
            "/Contents <00>" +
                reference + " >>"},
    };
    const auto offsets = writeObjects(base);
    const long long xref = static_cast<long long>(bytes_.size());
    // Each entry line is 20 bytes, free head included.
    bytes_ += "xref\n0 14\n0000000000 65535 f \n";
    for (const auto& [number, offset] : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", offset);
        bytes_ += entry;
    }
    size_ = 14;
    bytes_ += "trailer\n<< /Size 14 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    lastXRef_ = xref;
}

// size_ only grows, so redefining a low-numbered object in an update leaves /Size unchanged.
std::map<int, long long> RevisionPdf::writeObjects(const Objects& objects)
{
    std::map<int, long long> offsets;
    for (const auto& [number, body] : objects) {
        offsets[number] = static_cast<long long>(bytes_.size());
        bytes_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        size_ = std::max(size_, number + 1);
    }
    return offsets;
}

// Every object and every freed number gets a one-entry subsection; freed ones are free with
// generation 1. A startXRefShift of -1 points startxref at the newline just before "xref".
void RevisionPdf::update(const Objects& objects, const std::vector<int>& freed, long long prev, int startXRefShift)
{
    const auto offsets = writeObjects(objects);
    const long long xref = static_cast<long long>(bytes_.size());
    bytes_ += "xref\n";
    char entry[64];
    for (const auto& [number, offset] : offsets) {
        std::snprintf(entry, sizeof entry, "%d 1\n%010lld 00000 n \n", number, offset);
        bytes_ += entry;
    }
    for (const int number : freed) {
        std::snprintf(entry, sizeof entry, "%d 1\n0000000000 00001 f \n", number);
        bytes_ += entry;
    }
    bytes_ += "trailer\n<< /Size " + std::to_string(size_) + " /Root 1 0 R /Prev " +
        std::to_string(prev >= 0 ? prev : lastXRef_) + " >>\nstartxref\n" + std::to_string(xref + startXRefShift) +
        "\n%%EOF\n";
    lastXRef_ = xref;
}

// The stream takes the next number, reserved by size_++ before /Size is written so /Size covers
// it. /W [1 4 2] makes each entry 7 bytes: type 1, a big-endian offset, generation 0; /Index lists
// the same numbers in data order, ending with the stream itself.
void RevisionPdf::updateWithXRefStream(const Objects& objects)
{
    const auto offsets = writeObjects(objects);
    const int self = size_++;
    const long long xref = static_cast<long long>(bytes_.size());
    std::string data;
    std::string index;
    auto entry = [&](int number, long long offset) {
        index += std::to_string(number) + " 1 ";
        data += '\x01';
        // Offset 0x1234 becomes bytes 00 00 12 34.
        for (int shift = 24; shift >= 0; shift -= 8)
            data += static_cast<char>((offset >> shift) & 0xff);
        data += std::string(2, '\0');
    };
    for (const auto& [number, offset] : offsets)
        entry(number, offset);
    entry(self, xref);
    bytes_ += std::to_string(self) + " 0 obj\n" +
        stream("/Type /XRef /Size " + std::to_string(size_) + " /Root 1 0 R /Prev " + std::to_string(lastXRef_) +
                " /W [1 4 2] /Index [" + index + "]",
            data) +
        "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    lastXRef_ = xref;
}

// A failure while opening or writing becomes a runtime_error naming the path.
void RevisionPdf::save(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary);
    out << bytes_;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace reporttest
