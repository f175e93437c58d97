#pragma once

#include <podofo/podofo.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Quor::Crypto {

// The "/ByteRange [a b c d]" arrays written in a file's bytes, in file
// order. For a document the library cannot load (a byte of its structure
// changed, for one): its signatures are still found, and each is checked
// against the bytes it covers. Arrays inside compressed streams are not seen.
inline std::vector<PoDoFo::PdfArray> byteRangesInText(const std::vector<char>& file)
{
    static const std::string key = "/ByteRange";
    auto isWhite = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::vector<PoDoFo::PdfArray> ranges;
    auto at = file.begin();
    while ((at = std::search(at, file.end(), key.begin(), key.end())) != file.end()) {
        at += static_cast<std::ptrdiff_t>(key.size());
        auto i = at;
        auto skipWhite = [&] {
            while (i != file.end() && isWhite(*i))
                ++i;
        };
        skipWhite();
        if (i == file.end() || *i != '[')
            continue;
        ++i;
        PoDoFo::PdfArray range;
        for (skipWhite(); i != file.end() && isDigit(*i); skipWhite()) {
            PoDoFo::pdf_int64 number = 0;
            for (int digits = 0; i != file.end() && isDigit(*i) && digits < 18; ++i, ++digits)
                number = number * 10 + (*i - '0');
            range.push_back(PoDoFo::PdfObject(number));
        }
        if (i != file.end() && *i == ']')
            ranges.push_back(range);
    }
    return ranges;
}

} // namespace Quor::Crypto
