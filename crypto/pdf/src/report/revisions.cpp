/*
 * Finds where each incremental revision ends by reading the cross-reference chain backwards from
 * the last usable "%%EOF". The newest section is located through the startxref number before that
 * marker, and each older one through /Prev. Sections are parsed with qpdf's tokenizer against a
 * throwaway empty document, and each ends where the next "%%EOF" after it ends. Ends are then
 * sorted and de-duplicated. Bytes after the last end that are more than trailing whitespace become
 * one extra revision running to the file's end. The constants below bound every scan.
 */
#include "revisions.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

namespace Quor::Crypto::report {

namespace {

// Hostile files get an answer in bounded time: a chain of more sections is
// refused (each revision is loaded once, with its own chain), a table of
// more lines or more trailing "%%EOF" candidates is not followed.
constexpr int kMaxSections = 512;
constexpr long kMaxTableLines = 50'000'000;
constexpr int kMaxTailCandidates = 64;
// startxref is sought in the 1,024 bytes before a "%%EOF". A section's own "%%EOF" is sought in
// the 64 KiB after the section.
constexpr std::uint64_t kTailWindow = 1024;
constexpr std::uint64_t kEofSearch = 64 * 1024;

// PDF whitespace, NUL included.
bool isWhite(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

std::string readString(const ReadOnlyFile& file, std::uint64_t offset, std::size_t length)
{
    std::string text(length, '\0');
    // Shrinks to what was actually read, so reading past the end gives a short string.
    text.resize(file.readAt(offset, text.data(), length));
    return text;
}

// Offset of the last `needle` that ends at or before `limit`, searched back
// in windows; npos when none.
std::uint64_t findLastBefore(const ReadOnlyFile& file, const std::string& needle, std::uint64_t limit)
{
    constexpr std::uint64_t window = 64 * 1024;
    std::uint64_t hi = limit;
    while (hi >= needle.size()) {
        const std::uint64_t lo = hi > window ? hi - window : 0;
        const std::string text = readString(file, lo, static_cast<std::size_t>(hi - lo));
        const auto at = text.rfind(needle);
        if (at != std::string::npos)
            return lo + at;
        if (lo == 0)
            break;
        // The next window overlaps this one by the needle's length minus one, so a match
        // straddling the boundary is still found. For "%%EOF", the next window ends 4 bytes past
        // lo.
        hi = lo + needle.size() - 1;
    }
    return std::string::npos;
}

// The end of the "%%EOF" that follows `from` (within a bounded distance).
bool eofAfter(const ReadOnlyFile& file, std::uint64_t from, Revision& out)
{
    const std::string text = readString(file, from, kEofSearch);
    const auto at = text.find("%%EOF");
    if (at == std::string::npos)
        return false;
    // Example: reading from 1000 with "%%EOF" 20 bytes in, followed by CR LF, gives eofEnd 1025
    // and end 1027. A lone CR or a lone LF is also included in end.
    out.eofEnd = from + at + 5;
    std::size_t after = at + 5;
    if (after < text.size() && text[after] == '\r')
        ++after;
    if (after < text.size() && text[after] == '\n')
        ++after;
    out.end = from + after;
    return true;
}

struct Section {
    std::int64_t prev = -1;
    Revision end;
};

// The cross-reference section at `offset`: a table and its trailer, or a
// cross-reference stream. False when there is none there.
bool readSection(const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t offset, Section& out)
{
    // Writers that point at the end of line before the section are common.
    const std::string lead = readString(*file, offset, 16);
    const auto skip = lead.find_first_not_of(" \t\r\n\f");
    // At most 16 leading whitespace bytes are skipped. If all 16 are whitespace, offset simply
    // moves by 16.
    offset += skip == std::string::npos ? lead.size() : skip;
    if (offset >= file->size())
        return false;
    auto input = std::make_shared<RevisionInput>(file, file->size());
    // An empty document gives the parser a context for indirect references in the dictionary
    // without loading the file.
    QPDF context;
    context.emptyPDF();
    QPDFTokenizer tokenizer;
    bool empty = false;
    QPDFObjectHandle dictionary;
    input->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
    const std::string first = input->readLine(64);
    if (first.compare(0, 4, "xref") == 0) {
        input->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
        input->findAndSkipNextEOL();
        long lines = 0;
        while (true) {
            const qpdf_offset_t at = input->tell();
            const std::string line = input->readLine(64);
            // Running off the end without meeting "trailer" means there is no section here.
            if (line.empty() && input->tell() >= static_cast<qpdf_offset_t>(file->size()))
                return false;
            const auto start = line.find_first_not_of(" \t");
            if (start != std::string::npos && line.compare(start, 7, "trailer") == 0) {
                // Parsing resumes right after the keyword, so a dictionary on the same line is
                // still read.
                input->seek(at + static_cast<qpdf_offset_t>(start + 7), SEEK_SET);
                break;
            }
            if (++lines > kMaxTableLines)
                return false;
        }
        dictionary = QPDFObjectHandle::parse(input, "trailer", tokenizer, empty, nullptr, &context);
        if (!dictionary.isDictionary())
            return false;
    } else {
        input->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
        const QPDFTokenizer::Token number = tokenizer.readToken(input, "xref", true);
        const QPDFTokenizer::Token generation = tokenizer.readToken(input, "xref", true);
        const QPDFTokenizer::Token keyword = tokenizer.readToken(input, "xref", true);
        if (number.getType() != QPDFTokenizer::tt_integer || generation.getType() != QPDFTokenizer::tt_integer ||
            keyword.getType() != QPDFTokenizer::tt_word || keyword.getValue() != "obj")
            return false;
        dictionary = QPDFObjectHandle::parse(input, "xref stream", tokenizer, empty, nullptr, &context);
        if (!dictionary.isDictionary() || !dictionary.getKey("/Type").isNameAndEquals("/XRef"))
            return false;
        const QPDFTokenizer::Token stream = tokenizer.readToken(input, "xref", true);
        if (stream.getType() != QPDFTokenizer::tt_word || stream.getValue() != "stream")
            return false;
        char c = 0;
        // One line end after "stream" is consumed: LF, CR LF or a lone CR.
        if (input->read(&c, 1) == 1 && c == '\r' && input->read(&c, 1) == 1 && c != '\n')
            input->unreadCh(c);
        QPDFObjectHandle length = dictionary.getKey("/Length");
        // Skipping /Length bytes moves past the data, so the "%%EOF" search starts beyond the
        // stream.
        if (length.isInteger() && length.getIntValue() >= 0)
            input->seek(length.getIntValue(), SEEK_CUR);
    }
    QPDFObjectHandle prev = dictionary.getKey("/Prev");
    // A missing, non-integer or negative /Prev ends the chain.
    out.prev = prev.isInteger() && prev.getIntValue() >= 0 ? prev.getIntValue() : -1;
    return eofAfter(*file, static_cast<std::uint64_t>(input->tell()), out.end);
}

bool readSectionSafely(const std::shared_ptr<const ReadOnlyFile>& file, std::uint64_t offset, Section& out)
{
    try {
        return readSection(file, offset, out);
    } catch (const std::exception&) {
        return false;
    }
}

// The number after the last "startxref" before the "%%EOF" at `eof`.
bool startXRefBefore(const ReadOnlyFile& file, std::uint64_t eof, std::uint64_t& offset)
{
    const std::uint64_t lo = eof > kTailWindow ? eof - kTailWindow : 0;
    const std::string text = readString(file, lo, static_cast<std::size_t>(eof - lo));
    const auto at = text.rfind("startxref");
    if (at == std::string::npos)
        return false;
    std::size_t i = at + 9;
    while (i < text.size() && isWhite(text[i]))
        ++i;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    // At most 18 digits are taken, which keeps the value below 10^18 and within 64 bits. No digits
    // at all means failure.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 18; ++i, ++digits)
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    offset = value;
    return digits > 0;
}

} // namespace

std::vector<Revision> splitRevisions(const std::shared_ptr<const ReadOnlyFile>& file)
{
    std::uint64_t limit = file->size();
    for (int candidate = 0; candidate < kMaxTailCandidates; ++candidate) {
        // Tries up to kMaxTailCandidates "%%EOF" markers from the end. A marker without a
        // startxref and a readable section is skipped for the one before it.
        const std::uint64_t eof = findLastBefore(*file, "%%EOF", limit);
        if (eof == std::string::npos)
            return {};
        // Limit eof + 4 excludes this marker, which ends at eof + 5, from the next search. With
        // eof 5000, the next match must end by 5004.
        limit = eof + 4;
        std::uint64_t start = 0;
        Section newest;
        if (!startXRefBefore(*file, eof, start) || !readSectionSafely(file, start, newest))
            continue;
        // The newest revision ends at this "%%EOF", whatever its section says.
        Revision last;
        // Reading from the marker itself finds it at once, so last ends at the marker plus its
        // line end.
        eofAfter(*file, eof, last);
        std::vector<Revision> ends{last};
        std::set<std::uint64_t> seen{start};
        std::uint64_t lowest = last.end;
        Section section = newest;
        for (int n = 0; section.prev >= 0; ++n) {
            if (n == kMaxSections)
                throw std::runtime_error("more than " + std::to_string(kMaxSections) + " revisions in " + file->name());
            const auto prev = static_cast<std::uint64_t>(section.prev);
            // A /Prev that was already visited ends the chain instead of looping.
            if (!seen.insert(prev).second)
                break;
            Section older;
            if (!readSectionSafely(file, prev, older))
                break;
            // A section whose /Prev points forward is a linearized file's
            // first-page section: it ends no revision of its own, the main
            // section it points to does.
            const bool firstPage = older.prev > static_cast<std::int64_t>(prev);
            // Only sections ending before every end kept so far are added, so kept ends strictly
            // decrease. A section ending later is still followed for its /Prev.
            if (!firstPage && older.end.end < lowest) {
                ends.push_back(older.end);
                lowest = older.end.end;
            }
            section = older;
        }
        // Sorting and de-duplicating by end gives the revisions in file order, one per end.
        std::sort(ends.begin(), ends.end(), [](const Revision& a, const Revision& b) { return a.end < b.end; });
        ends.erase(
            std::unique(ends.begin(), ends.end(), [](const Revision& a, const Revision& b) { return a.end == b.end; }),
            ends.end());
        const std::uint64_t tail = ends.back().end;
        const std::string rest =
            readString(*file, tail, static_cast<std::size_t>(std::min<std::uint64_t>(file->size() - tail, 4096)));
        // More than 4,096 trailing bytes, or any non-whitespace among them, count as content
        // outside every revision.
        const bool onlyWhite = file->size() - tail <= 4096 && std::all_of(rest.begin(), rest.end(), isWhite);
        if (!onlyWhite)
            ends.push_back({file->size(), file->size(), false});
        return ends;
    }
    return {};
}

} // namespace Quor::Crypto::report
