#pragma once

// PDF bytes written by hand for the change report's tests: a small form
// document (two pages, an overlay, a text field, a signature field, a text
// note) and incremental updates appended to it the way an editor or an
// attacker would, each a cross-reference table or stream of its own.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace reporttest {

// Object bodies by number ("<< ... >>", or a stream made with stream()).
using Objects = std::map<int, std::string>;

std::string stream(const std::string& dictionaryEntries, const std::string& data);

class RevisionPdf {
public:
    // The base document; `docMdp` 1 to 3 makes its signature a certifying one.
    explicit RevisionPdf(int docMdp = 0);

    // An update with a cross-reference table; `freed` objects are marked
    // free in it; `prev` overrides the /Prev written (-1: the real one);
    // `startXRefShift` moves the offset that "startxref" gives.
    void update(
        const Objects& objects, const std::vector<int>& freed = {}, long long prev = -1, int startXRefShift = 0);
    // An update with a cross-reference stream.
    void updateWithXRefStream(const Objects& objects);
    // Bytes as they are (no cross-reference section).
    void append(const std::string& bytes) { bytes_ += bytes; }

    const std::string& bytes() const { return bytes_; }
    std::uint64_t size() const { return bytes_.size(); }
    void save(const std::string& path) const;

    // The objects of the base document, for updates that change one.
    static std::string page1(const std::string& extraAnnots = "");
    static std::string page2(const std::string& annots = "");
    static std::string catalog(const std::string& extra = "");
    static std::string acroForm(const std::string& extraFields = "");

private:
    std::map<int, long long> writeObjects(const Objects& objects);

    std::string bytes_;
    long long lastXRef_ = -1;
    int size_ = 0;
    int docMdp_ = 0;
};

} // namespace reporttest
