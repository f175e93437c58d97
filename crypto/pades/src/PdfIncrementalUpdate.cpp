/*
 * Loads a PDF with PoDoFo, rejects encrypted files, and appends a new revision holding only new or
 * modified objects, a cross-reference section and a trailer that points back through Prev. The
 * constructor records the file's length, the offset and form of its last cross-reference section,
 * its trailer Size, and which object numbers it already has. It then clears every dirty flag, so
 * IsDirty later reports only edits made after loading. copyOriginal and writeUpdate are meant to
 * go to one device in that order. writeUpdate records out.Tell() as object offsets, and these are
 * file positions only when the device already holds the original bytes.
 */
#include "quor/crypto/pades/PdfIncrementalUpdate.h"

#include "quor/crypto/pades/PdfUpdateError.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace Quor::Crypto {

using namespace PoDoFo;

namespace {

// startxref is searched only in this many final bytes; a shorter file is read whole.
constexpr std::size_t TailLength = 4096;
// Buffer size for copyOriginal's reads.
constexpr std::size_t CopyChunk = 65536;

void writeText(PdfOutputDevice& out, const std::string& text) { out.Write(text.data(), text.size()); }

// A new second file identifier: random bytes, as the first stays the
// document's permanent one.
PdfString newIdentifier()
{
    // Each byte takes the low eight bits of one separate draw.
    std::random_device source;
    unsigned char bytes[16];
    for (auto& b : bytes)
        b = static_cast<unsigned char>(source());
    return PdfString(reinterpret_cast<const char*>(bytes), sizeof(bytes), true);
}

// The six PDF white-space characters.
bool isPdfWhite(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// "N G obj" at the start of `text` (after white space).
bool startsWithObjectHeader(const std::string& text)
{
    // Two passes read the object number and then the generation, and each needs at least one
    // digit: "12 0 obj" passes, while "12 obj" fails because the second pass finds no digit.
    std::size_t i = 0;
    for (int part = 0; part < 2; ++part) {
        while (i < text.size() && isPdfWhite(text[i]))
            ++i;
        const std::size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == digits)
            return false;
    }
    while (i < text.size() && isPdfWhite(text[i]))
        ++i;
    // At the end of the text the empty remainder compares unequal, so a truncated header is
    // rejected.
    return text.compare(i, 3, "obj") == 0;
}

// PdfVariant::SetDirty is protected; a derived class may name it, and the
// member pointer it yields can be used on any object.
struct DirtyFlag : PdfObject {
    using PdfVariant::SetDirty;
};

void clearDirty(PdfObject& object)
{
    // The member pointer is taken through DirtyFlag but typed as PdfVariant's, so it applies to
    // any loaded object.
    void (PdfVariant::*setDirty)(bool) = &DirtyFlag::SetDirty;
    (object.*setDirty)(false);
}

// One row of the appended section; offset is out.Tell() just before the object was written.
struct XRefEntry {
    std::uint32_t number;
    std::uint16_t generation;
    std::uint64_t offset;
};

} // namespace

PdfIncrementalUpdate::PdfIncrementalUpdate(const boost::filesystem::path& file)
    : file_(file)
    , document_(std::make_unique<PdfMemDocument>())
{
    // PoDoFo's own messages would go to the host's standard error.
    PdfError::EnableDebug(false);
    PdfError::EnableLogging(false);
    document_->Load(file_.c_str(), true);
    // Either the loader's flag or an Encrypt key in the trailer rejects the file.
    if (document_->GetEncrypted() || document_->GetTrailer()->GetDictionary().HasKey("Encrypt"))
        throw PdfUpdateError("the document is encrypted");
    // Sets originalLength_, prevXRef_ and prevIsStream_, which copyOriginal and writeUpdate rely
    // on.
    readTail();

    const PdfDictionary& trailer = static_cast<const PdfObject*>(document_->GetTrailer())->GetDictionary();
    const PdfObject* size = trailer.GetKey(PdfName::KeySize);
    // Without a numeric Size, originalSize_ keeps its initial value; it bounds loader-added Info
    // below and the new Size in writeUpdate.
    if (size && size->IsNumber())
        originalSize_ = size->GetNumber();

    // Whatever PoDoFo marked as modified while reading (the objects of
    // object streams, for one) is the file's own content.
    for (PdfObject* object : document_->GetObjects()) {
        // Every object present after loading counts as original.
        originalObjects_.insert(static_cast<std::uint32_t>(object->Reference().ObjectNumber()));
        // From here on, IsDirty marks only changes made after loading.
        clearDirty(*object);
    }
    // The loader adds an information dictionary to a file that has none;
    // it is not part of the document.
    const PdfObject* info = trailer.GetKey("Info");
    // An Info numbered at or above the file's Size cannot come from the file: with Size 20 and
    // Info 20 0 R, object 20 leaves the original set and writeUpdate neither writes it nor names
    // it.
    if (info && info->IsReference() && info->GetReference().ObjectNumber() >= originalSize_) {
        infoAddedByLoader_ = true;
        originalObjects_.erase(static_cast<std::uint32_t>(info->GetReference().ObjectNumber()));
    }
}

void PdfIncrementalUpdate::readTail()
{
    std::ifstream in(file_.string(), std::ios::binary);
    if (!in)
        throw PdfUpdateError("cannot read the file");
    in.seekg(0, std::ios::end);
    originalLength_ = static_cast<std::uint64_t>(in.tellg());
    // A 100000-byte file reads its last 4096 bytes from offset 95904; a 1000-byte file reads all
    // 1000.
    const std::uint64_t tailLength = std::min<std::uint64_t>(originalLength_, TailLength);
    std::string tail(tailLength, '\0');
    in.seekg(static_cast<std::streamoff>(originalLength_ - tailLength));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));

    // rfind takes the last keyword, the newest revision's.
    const std::size_t keyword = tail.rfind("startxref");
    if (keyword == std::string::npos)
        throw PdfUpdateError("no startxref at the end of the file");
    // 9 is the length of "startxref".
    std::size_t i = keyword + 9;
    while (i < tail.size() && isPdfWhite(tail[i]))
        ++i;
    const std::size_t digits = i;
    std::uint64_t offset = 0;
    // At most 19 digits, so the value cannot overflow 64 bits.
    for (; i < tail.size() && std::isdigit(static_cast<unsigned char>(tail[i])) && i - digits < 19; ++i)
        offset = offset * 10 + static_cast<std::uint64_t>(tail[i] - '0');
    if (i == digits || offset >= originalLength_)
        throw PdfUpdateError("the startxref offset is outside the file");

    // clear() drops any state left by the tail read so the seek can take effect.
    std::string head(64, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Near the end of the file fewer than 64 bytes arrive; gcount trims the string to them.
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::size_t start = 0;
    while (start < head.size() && isPdfWhite(head[start]))
        ++start;
    // A classic table starts with "xref", a cross-reference stream with an object header; the
    // appended section takes the same form.
    if (head.compare(start, 4, "xref") == 0)
        prevIsStream_ = false;
    else if (startsWithObjectHeader(head))
        prevIsStream_ = true;
    else
        throw PdfUpdateError("the startxref offset does not point to a cross-reference section");
    prevXRef_ = offset;
}

bool PdfIncrementalUpdate::isNew(const PdfObject& object) const
{
    return !originalObjects_.count(static_cast<std::uint32_t>(object.Reference().ObjectNumber()));
}

// Unlike isNew, an original object edited since loading also counts.
bool PdfIncrementalUpdate::isNewOrChanged(const PdfObject& object) const
{
    return !originalObjects_.count(static_cast<std::uint32_t>(object.Reference().ObjectNumber())) || object.IsDirty();
}

// Copies exactly originalLength_ bytes of the file as it is now.
void PdfIncrementalUpdate::copyOriginal(PdfOutputDevice& out) const
{
    std::ifstream in(file_.string(), std::ios::binary);
    if (!in)
        throw PdfUpdateError("cannot read the file");
    std::vector<char> buffer(CopyChunk);
    std::uint64_t copied = 0;
    while (copied < originalLength_) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        out.Write(buffer.data(), got);
        copied += got;
    }
    // A shorter file, or extra bytes picked up in the last chunk, leave copied unequal to the
    // recorded length.
    if (copied != originalLength_)
        throw PdfUpdateError("the file changed while it was read");
}

void PdfIncrementalUpdate::writeUpdate(PdfOutputDevice& out)
{
    // Embedding runs first, so font objects it creates or changes are among those written below.
    document_->EmbedSubsetFonts();

    const PdfDictionary& trailer = static_cast<const PdfObject*>(document_->GetTrailer())->GetDictionary();
    const PdfObject* info = trailer.GetKey("Info");
    // Zero matches no real object, so nothing is skipped unless the loader added Info.
    std::uint32_t skipped = 0; // object number 0 is never an object
    if (infoAddedByLoader_ && info && info->IsReference())
        skipped = static_cast<std::uint32_t>(info->GetReference().ObjectNumber());

    // The revision starts on a line of its own.
    {
        // If the original does not end in CR or LF, a newline goes first; an empty file counts as
        // ending in one.
        std::ifstream in(file_.string(), std::ios::binary);
        char last = '\n';
        if (originalLength_ > 0) {
            in.seekg(static_cast<std::streamoff>(originalLength_ - 1));
            in.get(last);
        }
        if (last != '\n' && last != '\r')
            writeText(out, "\n");
    }

    const EPdfWriteMode mode = document_->GetWriteMode();
    std::vector<XRefEntry> entries;
    // highest covers unchanged objects too, because Size must exceed every number in use.
    std::uint32_t highest = 0;
    for (PdfObject* object : document_->GetObjects()) {
        const auto number = static_cast<std::uint32_t>(object->Reference().ObjectNumber());
        highest = std::max(highest, number);
        // Skips loader-added Info and originals that are untouched.
        if (number == skipped || !isNewOrChanged(*object))
            continue;
        // The offset is taken before writing, where the "N G obj" header begins.
        entries.push_back({number, static_cast<std::uint16_t>(object->Reference().GenerationNumber()),
            static_cast<std::uint64_t>(out.Tell())});
        object->WriteObject(&out, mode, nullptr);
    }
    // Sorted by number, so consecutive runs can be grouped into subsections.
    std::sort(
        entries.begin(), entries.end(), [](const XRefEntry& a, const XRefEntry& b) { return a.number < b.number; });

    PdfObject newTrailer;
    PdfDictionary& dict = newTrailer.GetDictionary();
    if (trailer.HasKey("Root"))
        dict.AddKey("Root", *trailer.GetKey("Root"));
    // Info is carried over only when it came from the file.
    if (!skipped && info)
        dict.AddKey("Info", *info);
    PdfArray id;
    const PdfObject* oldId = trailer.GetKey("ID");
    // The first identifier is kept when it is a string, otherwise made fresh; the second is always
    // new.
    if (oldId && oldId->IsArray() && !oldId->GetArray().empty() && oldId->GetArray()[0].IsString())
        id.push_back(oldId->GetArray()[0]);
    else
        id.push_back(newIdentifier());
    id.push_back(newIdentifier());
    dict.AddKey("ID", id);
    // Prev chains to the earlier section, so readers still find the unchanged objects.
    dict.AddKey("Prev", static_cast<pdf_int64>(prevXRef_));

    // With Size 20 and highest object 24, the new Size is 25.
    std::int64_t size = std::max<std::int64_t>(originalSize_, static_cast<std::int64_t>(highest) + 1);
    // Taken after all objects are written; startxref points here.
    const auto xrefOffset = static_cast<std::uint64_t>(out.Tell());

    // Consecutive object numbers form one subsection.
    auto subsections = [&entries](auto&& visit) {
        // Numbers 3, 4, 5, 9 give subsections (3, 3 entries) and (9, 1 entry).
        for (std::size_t first = 0; first < entries.size();) {
            std::size_t last = first + 1;
            while (last < entries.size() && entries[last].number == entries[last - 1].number + 1)
                ++last;
            visit(first, last);
            first = last;
        }
    };

    if (!prevIsStream_) {
        writeText(out, "xref\n");
        subsections([&](std::size_t first, std::size_t last) {
            writeText(out, std::to_string(entries[first].number) + " " + std::to_string(last - first) + "\n");
            for (std::size_t i = first; i < last; ++i) {
                char line[32];
                // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n" and
                // CR LF.
                std::snprintf(line, sizeof(line), "%010llu %05u n\r\n",
                    static_cast<unsigned long long>(entries[i].offset), static_cast<unsigned>(entries[i].generation));
                writeText(out, line);
            }
        });
        dict.AddKey(PdfName::KeySize, static_cast<pdf_int64>(size));
        writeText(out, "trailer\n");
        newTrailer.WriteObject(&out, mode, nullptr);
    } else {
        // The stream is an object of its own, numbered after everything else.
        const auto streamNumber = static_cast<std::uint32_t>(size);
        entries.push_back({streamNumber, 0, xrefOffset});
        size = static_cast<std::int64_t>(streamNumber) + 1;

        // The stream offset is the largest one written, so 4 bytes suffice unless it passes 32
        // bits.
        const int offsetBytes = xrefOffset > 0xFFFFFFFFull ? 8 : 4;
        std::string data;
        PdfArray index;
        subsections([&](std::size_t first, std::size_t last) {
            index.push_back(static_cast<pdf_int64>(entries[first].number));
            index.push_back(static_cast<pdf_int64>(last - first));
            for (std::size_t i = first; i < last; ++i) {
                // Each row is type 1 (in use), the big-endian offset, then a 2-byte generation;
                // offset 0x1234 at width 4 gives 00 00 12 34.
                data.push_back('\x01');
                for (int b = offsetBytes - 1; b >= 0; --b)
                    data.push_back(static_cast<char>((entries[i].offset >> (8 * b)) & 0xFF));
                data.push_back(static_cast<char>(entries[i].generation >> 8));
                data.push_back(static_cast<char>(entries[i].generation & 0xFF));
            }
        });
        // W matches the row layout written above.
        PdfArray widths;
        widths.push_back(static_cast<pdf_int64>(1));
        widths.push_back(static_cast<pdf_int64>(offsetBytes));
        widths.push_back(static_cast<pdf_int64>(2));
        dict.AddKey(PdfName::KeyType, PdfName("XRef"));
        dict.AddKey(PdfName::KeySize, static_cast<pdf_int64>(size));
        dict.AddKey("Index", index);
        dict.AddKey("W", widths);
        // Length is the raw byte count, since no filter is set.
        dict.AddKey(PdfName::KeyLength, static_cast<pdf_int64>(data.size()));

        // In this form the trailer dictionary is the dictionary of the stream object.
        writeText(out, std::to_string(streamNumber) + " 0 obj\n");
        newTrailer.WriteObject(&out, mode, nullptr);
        writeText(out, "stream\n");
        out.Write(data.data(), data.size());
        writeText(out, "\nendstream\nendobj\n");
    }
    writeText(out, "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n");
}

} // namespace Quor::Crypto
