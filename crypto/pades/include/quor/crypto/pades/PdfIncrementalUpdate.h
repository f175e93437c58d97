#pragma once

#include <boost/filesystem/path.hpp>
#include <podofo/podofo.h>

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace Quor::Crypto {

// A PDF document opened for an incremental update: the file's bytes stay as
// they are and the changes made to `document()` are appended after them as
// one more revision.
//
// PoDoFo's own update writer is not used: on an input whose last
// cross-reference section is a stream it writes a classic table without
// /Prev and writes the objects of object streams again. This class writes
// only the objects that changed or were added, followed by a
// cross-reference section of the same kind as the input's last one (a
// classic table after a table, a cross-reference stream after a stream) and
// a trailer that chains to the previous section with /Prev.
class PdfIncrementalUpdate {
public:
    // Loads `file` (objects are read from the file on demand). Throws
    // PoDoFo::PdfError for a file that is not a PDF, is damaged, has no
    // cross-reference section to chain to, or is encrypted.
    explicit PdfIncrementalUpdate(const boost::filesystem::path& file);

    PoDoFo::PdfMemDocument& document() { return *document_; }
    const boost::filesystem::path& file() const { return file_; }
    // Length of the original file: where the update begins.
    std::uint64_t originalLength() const { return originalLength_; }
    // Offset of the input's last cross-reference section (the new /Prev).
    std::uint64_t previousXRefOffset() const { return prevXRef_; }
    // Whether that section is a cross-reference stream.
    bool previousXRefIsStream() const { return prevIsStream_; }

    // Whether the object was added since the document was loaded.
    bool isNew(const PoDoFo::PdfObject& object) const;

    // Appends the original bytes to `out` (positioned at its start).
    void copyOriginal(PoDoFo::PdfOutputDevice& out) const;
    // Writes the update: `out` must be positioned right after the original
    // bytes (its Tell() equals originalLength()).
    void writeUpdate(PoDoFo::PdfOutputDevice& out);

private:
    void readTail();
    bool isNewOrChanged(const PoDoFo::PdfObject& object) const;

    boost::filesystem::path file_;
    std::unique_ptr<PoDoFo::PdfMemDocument> document_;
    std::uint64_t originalLength_ = 0;
    std::uint64_t prevXRef_ = 0;
    bool prevIsStream_ = false;
    long long originalSize_ = 0; // the trailer's /Size
    std::unordered_set<std::uint32_t> originalObjects_;
    bool infoAddedByLoader_ = false;
};

} // namespace Quor::Crypto
