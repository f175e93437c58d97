#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quor::Crypto {

// Why a file is not read as a PDF: the reader's own text.
class PdfReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One signature of a document: the value of a signature field of its form.
struct PdfSignature {
    // Full name of the field (its /T and those of its parents joined by
    // ".", UTF-8).
    std::string field;
    // The /ByteRange as the document has it, "[a b c d]".
    std::string byteRangeText;
    // Whether it is [0 b c d] with b the offset of the "<" of this same
    // dictionary's /Contents string, c the offset just after its ">", and
    // c + d within the file. Only then are `range` and the signed bytes
    // those of the signature.
    bool rangeValid = false;
    // The four numbers when the /ByteRange is four non-negative integers,
    // else zeros.
    std::uint64_t range[4] = {0, 0, 0, 0};
    // The /Contents bytes (the CMS signature), as far as they could be read.
    std::vector<unsigned char> contents;
};

// A PDF from outside, read without trusting it. The file is opened without
// blocking and only when it is a regular file; its objects are read from it
// on demand and every one is checked once: a file the reader has to repair,
// that has objects nested too deeply, loops in its page tree or in its
// cross-reference chain, is refused like one that is not a PDF at all. Only
// a document this reader accepted is handed to the PDF writer.
class PdfReader {
public:
    // Throws PdfReadError.
    explicit PdfReader(const boost::filesystem::path& file);
    ~PdfReader();
    PdfReader(const PdfReader&) = delete;
    PdfReader& operator=(const PdfReader&) = delete;

    std::uint64_t size() const;
    // The open file, for reading the signed bytes.
    int fd() const;
    // The signatures in file order: by where the object holding each
    // signature value lies (an object of an object stream where that stream
    // lies).
    std::vector<PdfSignature> signatures();

    // Whether the form has a signature field with a value that holds a
    // /ByteRange or /Contents, without reading those.
    bool hasSignatures();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Quor::Crypto
