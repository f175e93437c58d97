#include "quor/templates/json_text.h"

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quor::DocumentTemplate::json_text {

namespace {

// True when every byte is printable ASCII other than '"' and '\\', so the
// literal is the text in quotes. Base64 previews are long: sixteen bytes
// at a time where the processor allows.
bool plainAscii(const std::string& s)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7f);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    __m128i bad = _mm_setzero_si128();
    for (; n >= 16; n -= 16, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: bytes from 0x80 up are negative, so "< 0x20" catches them.
        bad = _mm_or_si128(bad, _mm_cmplt_epi8(v, space));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, del));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, quote));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, backslash));
    }
    if (_mm_movemask_epi8(bad) != 0)
        return false;
#endif
    unsigned char rest = 0;
    for (; n > 0; --n, ++p)
        rest |= static_cast<unsigned char>((*p < 0x20) | (*p > 0x7e) | (*p == '"') | (*p == '\\'));
    return rest == 0;
}

std::string literal(const std::string& s) { return nlohmann::json(s).dump(); }

} // namespace

void appendString(std::string& out, const std::string& s)
{
    if (plainAscii(s)) {
        out.push_back('"');
        out.append(s);
        out.push_back('"');
    } else {
        out.append(literal(s));
    }
}

} // namespace Quor::DocumentTemplate::json_text
