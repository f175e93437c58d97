/*
 * Picks fonts for stamp text through one process-wide fontconfig set-up. createFont asks by family
 * name and falls back to Courier New. createFontForText asks fontconfig for scalable fonts near
 * the requested face that cover every non-space character. It tries only TrueType candidates and
 * keeps the first that fontShowsText accepts against PoDoFo's own metrics. Both helpers log PoDoFo
 * errors and return nullptr instead of throwing.
 */
#include "quor/crypto/pades/PdfText.h"
#include "quor/crypto/pades/Watermark.h"

#include "quor/core/log.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <memory>
#include <vector>

namespace Quor::Crypto {

using namespace PoDoFo;

namespace {

// One fontconfig set-up for the process: reading the font configuration
// takes longer than drawing a stamp.
FcConfig* fontConfig()
{
    // Built on the first call only; later calls reuse it.
    static PdfFontConfigWrapper wrapper;
    return static_cast<FcConfig*>(wrapper.GetFontConfig());
}

// Code points of UTF-8 text; a malformed sequence gives U+FFFD.
std::vector<char32_t> codePoints(const std::string& utf8)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte decides the length: 110xxxxx takes 1 more byte, 1110xxxx 2, 11110xxx 3;
        // continuation bytes and the rest give -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence cut off by the end of the text yields U+FFFD, and decoding resumes at the
        // next byte.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= utf8.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits; for "é" (C3 A9) it keeps 0x03, and (0x03 <<
        // 6) | 0x29 gives 0xE9.
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            valid = valid && (next >> 6) == 2;
            cp = (cp << 6) | (next & 0x3F);
        }
        out.push_back(valid ? cp : 0xFFFD);
        // After a bad continuation byte only the lead byte is consumed.
        i += valid ? static_cast<std::size_t>(extra) + 1 : 1;
    }
    return out;
}

// Spaces need no glyph, so the coverage checks skip them.
bool isSpace(char32_t cp) { return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == 0xA0; }

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetDeleter {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

} // namespace

PdfFont* createFont(
    PdfMemDocument& document, const std::string& fontName, bool bold, bool italic, const PdfEncoding* encoding)
{
    try {
        // The bold face is asked for whatever `bold` says.
        const std::string path = PdfFontCache::GetFontConfigFontPath(fontConfig(), fontName.c_str(), true, false);
        PdfFont* font = document.CreateFontSubset(
            fontName.c_str(), bold, italic, false, encoding, path.empty() ? nullptr : path.c_str());
        // Courier New is the fallback when the named font cannot be created.
        if (!font) {
            QLOG_ERROR << "Create font: " << fontName << " failed, using default font Courier";
            font = document.CreateFontSubset(
                "Courier New", false, false, encoding != nullptr, PdfEncodingFactory::GlobalWinAnsiEncodingInstance());
        }
        return font;
    } catch (const PdfError& e) {
        QLOG_ERROR << "Font create failed: " << pdfErrorText(e);
    } catch (...) {
        QLOG_ERROR << "Unknown error in create font function.";
    }
    return nullptr;
}

bool fontShowsText(const PdfFont& font, const std::string& text)
{
    const PdfFontMetrics* metrics = font.GetFontMetrics();
    const PdfEncoding* encoding = font.GetEncoding();
    // A simple (one-byte) encoding reaches no further than Latin-1 here.
    const bool simple = !encoding || !dynamic_cast<const PdfIdentityEncoding*>(encoding);
    for (char32_t cp : codePoints(text)) {
        if (isSpace(cp))
            continue;
        if (simple && cp > 0xFF)
            return false;
        // Glyph id 0 means the font has no glyph for the character.
        if (!metrics || metrics->GetGlyphId(static_cast<long>(cp)) == 0)
            return false;
    }
    return true;
}

PdfFont* createFontForText(PdfMemDocument& document, const std::string& fontName, bool bold, bool italic,
    const std::string& text, const PdfEncoding* encoding)
{
    try {
        FcConfig* config = fontConfig();
        // The set of characters that must be covered, spaces left out.
        std::unique_ptr<FcCharSet, CharSetDeleter> needed(FcCharSetCreate());
        for (char32_t cp : codePoints(text)) {
            if (!isSpace(cp))
                FcCharSetAddChar(needed.get(), static_cast<FcChar32>(cp));
        }
        std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(fontName.c_str()));
        FcPatternAddCharSet(pattern.get(), FC_CHARSET, needed.get());
        FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
        FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        // Untrimmed, so every candidate font comes back ordered by closeness to the pattern.
        std::unique_ptr<FcFontSet, FontSetDeleter> fonts(FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
        if (!fonts)
            return nullptr;
        for (int i = 0; i < fonts->nfont; ++i) {
            FcPattern* candidate = fonts->fonts[i];
            FcCharSet* charset = nullptr;
            FcChar8* file = nullptr;
            FcChar8* family = nullptr;
            FcChar8* format = nullptr;
            // Candidates missing a charset, file or family are passed over.
            if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &charset) != FcResultMatch ||
                FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch ||
                FcPatternGetString(candidate, FC_FAMILY, 0, &family) != FcResultMatch)
                continue;
            // PoDoFo embeds subsets of TrueType outlines only.
            if (FcPatternGetString(candidate, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
                std::strcmp(reinterpret_cast<const char*>(format), "TrueType") != 0)
                continue;
            // The candidate must cover every needed character.
            if (!FcCharSetIsSubset(needed.get(), charset))
                continue;
            PdfFont* font = document.CreateFontSubset(reinterpret_cast<const char*>(family), bold, italic, false,
                encoding, reinterpret_cast<const char*>(file));
            // fontconfig's coverage is checked again against PoDoFo's metrics and encoding.
            if (font && fontShowsText(*font, text))
                return font;
        }
    } catch (const PdfError& e) {
        QLOG_ERROR << "Font create failed: " << pdfErrorText(e);
    }
    return nullptr;
}

} // namespace Quor::Crypto
