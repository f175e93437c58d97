// Memory, text conversion and time functions of the system interface.
#include "internal.h"

#include <openssl/asn1.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace devcsp;

namespace {
// This is 11644473600 seconds times 10^7.
constexpr uint64_t kEpochDiff = 116444736000000000ULL; // 1601-01-01 to 1970-01-01 in 100 ns

// Decodes UTF-8; invalid sequences become U+FFFD.
std::u32string fromUtf8(const char* s, size_t n)
{
    std::u32string out;
    out.reserve(n);
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        // Sorts the lead byte by its high bits: 0xxxxxxx takes no continuation bytes, 110xxxxx one
        // (0xC3 >> 5 == 6), 1110xxxx two and 11110xxx three. Any other byte, such as a stray
        // continuation byte, is marked invalid with 9.
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (extra == 0) {
            out.push_back(c);
            ++i;
            continue;
        }
        // Masks off the length prefix: 0x3F >> 1 is 0x1F for two-byte forms, 0x0F for three and
        // 0x07 for four.
        char32_t v = extra == 9 ? 0 : (c & (0x3Fu >> extra));
        // i + extra < n makes sure every continuation byte lies inside the given length.
        bool ok = extra != 9 && i + extra < n;
        for (size_t k = 1; ok && k <= extra; ++k) {
            unsigned d = p[i + k];
            if ((d & 0xC0) != 0x80)
                ok = false;
            v = (v << 6) | (d & 0x3F);
        }
        static const char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum), surrogates and
        // values above U+10FFFF. Only the lead byte is consumed, so decoding picks up again at the
        // next byte.
        if (!ok || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || v < minimum[extra]) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(v);
        i += extra + 1;
    }
    return out;
}

// Encodes one code point into 1 to 4 bytes and turns surrogates and out-of-range values into
// U+FFFD; U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
} // namespace

namespace devcsp {
// A null or unparsable time gives a zero FILETIME. timegm reads the fields as UTC, and the seconds
// are scaled to 100 ns units and shifted to the 1601 epoch, so 1970-01-01 gives exactly
// kEpochDiff.
FILETIME asn1TimeToFileTime(const ASN1_TIME* t)
{
    FILETIME ft{};
    struct tm tmv { };
    if (!t || !ASN1_TIME_to_tm(t, &tmv))
        return ft;
    time_t secs = timegm(&tmv);
    uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(secs) * 10000000LL + static_cast<int64_t>(kEpochDiff));
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

// Each wchar_t unit is encoded as one code point, and a null pointer gives an empty string.
std::string narrow(const wchar_t* w)
{
    std::string out;
    if (!w)
        return out;
    for (; *w; ++w)
        appendUtf8(out, static_cast<char32_t>(*w));
    return out;
}
} // namespace devcsp

extern "C" {
HLOCAL LocalAlloc(UINT uFlags, size_t uBytes)
{
    // A zero-byte request allocates one byte so that success always returns a non-null pointer.
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!p)
        setError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}

int WideCharToMultiByte(UINT CodePage, DWORD /*dwFlags*/, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
    int cbMultiByte, LPCSTR /*lpDefaultChar*/, BOOL* lpUsedDefaultChar)
{
    // CP_ACP is treated as UTF-8; the flags and default character are ignored, and
    // lpUsedDefaultChar is always set to FALSE.
    if (CodePage != CP_UTF8 && CodePage != CP_ACP)
        return fail(ERROR_INVALID_PARAMETER), 0;
    if (!lpWideCharStr || cchWideChar == 0 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr))
        return fail(ERROR_INVALID_PARAMETER), 0;
    // A negative count means a NUL-terminated input; the + 1 includes the terminator, so it is
    // converted and counted too.
    size_t n = cchWideChar < 0 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        appendUtf8(out, static_cast<char32_t>(lpWideCharStr[i]));
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    if (out.size() > 0x7FFFFFFF)
        return fail(ERROR_INVALID_PARAMETER), 0;
    // A zero buffer size asks only for the required length, and nothing is written.
    if (cbMultiByte == 0)
        return static_cast<int>(out.size());
    // A short buffer gets no partial output, only ERROR_INSUFFICIENT_BUFFER.
    if (out.size() > static_cast<size_t>(cbMultiByte))
        return fail(ERROR_INSUFFICIENT_BUFFER), 0;
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return static_cast<int>(out.size());
}

int MultiByteToWideChar(
    UINT CodePage, DWORD /*dwFlags*/, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar)
{
    if (CodePage != CP_UTF8 && CodePage != CP_ACP)
        return fail(ERROR_INVALID_PARAMETER), 0;
    if (!lpMultiByteStr || cbMultiByte == 0 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr))
        return fail(ERROR_INVALID_PARAMETER), 0;
    // As in the opposite direction, a negative count includes the NUL terminator in the
    // conversion.
    size_t n = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::u32string w = fromUtf8(lpMultiByteStr, n);
    if (w.size() > 0x7FFFFFFF)
        return fail(ERROR_INVALID_PARAMETER), 0;
    if (cchWideChar == 0)
        return static_cast<int>(w.size());
    if (w.size() > static_cast<size_t>(cchWideChar))
        return fail(ERROR_INSUFFICIENT_BUFFER), 0;
    // Each decoded code point is stored in a single wchar_t.
    for (size_t i = 0; i < w.size(); ++i)
        lpWideCharStr[i] = static_cast<wchar_t>(w[i]);
    return static_cast<int>(w.size());
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime)
{
    if (!lpFileTime || !lpSystemTime)
        return fail(ERROR_INVALID_PARAMETER);
    uint64_t v = (static_cast<uint64_t>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
    // Values with the top bit set are rejected.
    if (v >= 0x8000000000000000ULL)
        return fail(ERROR_INVALID_PARAMETER);
    uint64_t totalSecs = v / 10000000ULL;
    uint64_t days = totalSecs / 86400, rem = totalSecs % 86400;
    // Civil date from the day count (days since 1970-01-01 shifted to a 0000-03-01 origin).
    int64_t z = static_cast<int64_t>(days) - 134774 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // The computed year begins in March, so January and February belong to the following calendar
    // year.
    if (m <= 2)
        ++y;
    lpSystemTime->wYear = static_cast<WORD>(y);
    lpSystemTime->wMonth = static_cast<WORD>(m);
    lpSystemTime->wDay = static_cast<WORD>(d);
    lpSystemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday; 0 = Sunday
    lpSystemTime->wHour = static_cast<WORD>(rem / 3600);
    lpSystemTime->wMinute = static_cast<WORD>((rem / 60) % 60);
    lpSystemTime->wSecond = static_cast<WORD>(rem % 60);
    // v / 10000 is in milliseconds; taking it modulo 1000 keeps the part below one second.
    lpSystemTime->wMilliseconds = static_cast<WORD>((v / 10000ULL) % 1000);
    return TRUE;
}
}
