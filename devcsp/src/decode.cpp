// CryptDecodeObject / CryptEncodeObject for the signing-time attribute value.
#include "internal.h"

#include <cstring>
#include <ctime>

using namespace devcsp;

namespace {
// The structure type is either a pointer to an OID string or a small integer carried in the
// pointer. Values up to 0xFFFF are integer types, and only PKCS_UTC_TIME matches among them.
// Larger values are compared as text with the signing-time OID, and null matches nothing.
bool isSigningTime(LPCSTR type)
{
    auto v = reinterpret_cast<uintptr_t>(type);
    if (v == 0)
        return false;
    if (v <= 0xFFFF)
        return type == PKCS_UTC_TIME; // a numbered structure type, not a text
    return std::strcmp(type, szOID_RSA_signingTime) == 0;
}
// FILETIME counts 100-nanosecond ticks from 1601. This constant is the tick count at 1970-01-01,
// so (ticks - kEpochDiff) / 10^7 gives Unix seconds.
constexpr int64_t kEpochDiff = 116444736000000000LL;
} // namespace

extern "C" {
// Only UTCTime or GeneralizedTime input is parsed, checked by its first byte. A null pvStructInfo
// asks only for the size. A buffer that is too small gets ERROR_MORE_DATA together with the size
// it needs.
BOOL CryptDecodeObject(DWORD /*dwCertEncodingType*/, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
    DWORD /*dwFlags*/, void* pvStructInfo, DWORD* pcbStructInfo)
{
    if (!pcbStructInfo || !pbEncoded || !cbEncoded)
        return fail(E_INVALIDARG);
    if (!isSigningTime(lpszStructType))
        return fail(ERROR_NOT_SUPPORTED);
    const unsigned char* q = pbEncoded;
    Asn1TimePtr t;
    if (cbEncoded > 0 && (pbEncoded[0] == V_ASN1_UTCTIME || pbEncoded[0] == V_ASN1_GENERALIZEDTIME))
        t.reset(d2i_ASN1_TIME(nullptr, &q, static_cast<long>(cbEncoded)));
    if (!t) {
        ERR_clear_error();
        return fail(CRYPT_E_ASN1_BADTAG);
    }
    FILETIME ft = asn1TimeToFileTime(t.get());
    if (!pvStructInfo) {
        *pcbStructInfo = sizeof(FILETIME);
        return TRUE;
    }
    if (*pcbStructInfo < sizeof(FILETIME)) {
        *pcbStructInfo = sizeof(FILETIME);
        return fail(ERROR_MORE_DATA);
    }
    std::memcpy(pvStructInfo, &ft, sizeof ft);
    *pcbStructInfo = sizeof(FILETIME);
    return TRUE;
}

BOOL CryptEncodeObject(
    DWORD /*dwCertEncodingType*/, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded, DWORD* pcbEncoded)
{
    if (!pcbEncoded || !pvStructInfo)
        return fail(E_INVALIDARG);
    if (!isSigningTime(lpszStructType))
        return fail(ERROR_NOT_SUPPORTED);
    const auto* ft = static_cast<const FILETIME*>(pvStructInfo);
    int64_t v = static_cast<int64_t>((static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime);
    if (v < 0)
        return fail(E_INVALIDARG);
    // For example, a FILETIME of kEpochDiff + 10000000 gives secs = 1. Times before 1970 give
    // negative seconds, because the division truncates toward zero.
    time_t secs = static_cast<time_t>((v - kEpochDiff) / 10000000LL);
    // UTCTime for 1950-2049, GeneralizedTime otherwise, as RFC 5652 asks.
    Asn1TimePtr t(ASN1_TIME_adj(nullptr, secs, 0, 0));
    if (!t)
        return fail(E_INVALIDARG);
    const Bytes der = encodeDer<Bytes>([&](unsigned char** b) { return i2d_ASN1_TIME(t.get(), b); });
    if (der.empty())
        return fail(CRYPT_E_ASN1_ERROR);
    // A null pbEncoded only reports the size. A buffer that is too small fails with
    // ERROR_MORE_DATA, but pcbEncoded still receives the needed size.
    BOOL ok = TRUE;
    if (pbEncoded && *pcbEncoded < der.size())
        ok = fail(ERROR_MORE_DATA);
    else if (pbEncoded)
        std::memcpy(pbEncoded, der.data(), der.size());
    *pcbEncoded = static_cast<DWORD>(der.size());
    return ok;
}
}
