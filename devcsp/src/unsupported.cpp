// Functions of the interface this provider does not offer: each fails
// cleanly with ERROR_NOT_SUPPORTED and clears its outputs.
#include "internal.h"

using namespace devcsp;

namespace {
// Clears the caller's output pointer when one is given, so every failure path leaves null behind.
// It then returns whatever fail yields for ERROR_NOT_SUPPORTED. T is deduced from the output
// parameter, so one template serves the blob, blob-array, verification-info and context outputs
// alike.
template <typename T>
BOOL notSupported(T** out)
{
    if (out)
        *out = nullptr;
    return fail(ERROR_NOT_SUPPORTED);
}
// Overload for entry points whose outputs are not pointer-to-pointer values, or that have none.
BOOL notSupported() { return fail(ERROR_NOT_SUPPORTED); }
} // namespace

extern "C" {
// The result is a plain BOOL, not a pointer-to-pointer, so the template cannot clear it. It is set
// to FALSE here so a caller that ignores the return value never reads an uninitialised answer.
BOOL CadesMsgIsTypeEncoded(DWORD, const BYTE*, DWORD, DWORD, BOOL* pbResult)
{
    if (pbResult)
        *pbResult = FALSE;
    return notSupported();
}
// Functions that would change a message handle in place have no output to reset, so they fail
// directly.
BOOL CadesMsgEnhanceSignature(HCRYPTMSG, DWORD, PCADES_SIGN_PARA) { return notSupported(); }
BOOL CadesMsgEnhanceSignatureAll(HCRYPTMSG, PCADES_SIGN_PARA) { return notSupported(); }
// The encoded-message variants are handled the same way: the input buffers are never read, and
// only the output is nulled.
BOOL CadesMsgCountersignEncoded(DWORD, const BYTE*, DWORD, DWORD, PCADES_COSIGN_PARA, PCRYPT_DATA_BLOB* pp)
{
    return notSupported(pp);
}
BOOL CadesMsgCountersign(HCRYPTMSG, DWORD, DWORD, PCADES_COSIGN_PARA) { return notSupported(); }
BOOL CadesMsgVerifyCountersignatureEncoded(HCRYPTPROV_LEGACY, DWORD, const BYTE*, DWORD, const BYTE*, DWORD, PCERT_INFO,
    PCADES_VERIFICATION_PARA, PCADES_VERIFICATION_INFO* pp)
{
    return notSupported(pp);
}
// None of these getters touches the message handle. Each one only nulls its blob or blob-array
// output before failing.
BOOL CadesMsgGetSigningCertId(HCRYPTMSG, DWORD, PCRYPT_DATA_BLOB* pp) { return notSupported(pp); }
BOOL CadesMsgGetSigningCertIdEx(HCRYPTMSG, DWORD, DWORD, PCRYPT_DATA_BLOB* pp) { return notSupported(pp); }
BOOL CadesMsgGetSigningCertIdEncoded(DWORD, const BYTE*, DWORD, PCRYPT_DATA_BLOB* pp) { return notSupported(pp); }
BOOL CadesMsgGetSigningCertIdHashAlg(HCRYPTMSG, DWORD, PCRYPT_DATA_BLOB* pp) { return notSupported(pp); }
BOOL CadesMsgGetSignatureTimestamps(HCRYPTMSG, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetCadesCTimestamps(HCRYPTMSG, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetCertificateValues(HCRYPTMSG, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetRevocationValues(HCRYPTMSG, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetSigningCertIdHashAlgEx(HCRYPTMSG, DWORD, DWORD, PCRYPT_DATA_BLOB* pp) { return notSupported(pp); }
BOOL CadesMsgGetSignatureTimestampsEx(HCRYPTMSG, DWORD, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetCadesCTimestampsEx(HCRYPTMSG, DWORD, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetCertificateValuesEx(HCRYPTMSG, DWORD, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetRevocationValuesEx(HCRYPTMSG, DWORD, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetSignatureTimestampsEncoded(DWORD, const BYTE*, DWORD, PCADES_BLOB_ARRAY* pp)
{
    return notSupported(pp);
}
BOOL CadesMsgGetCadesCTimestampsEncoded(DWORD, const BYTE*, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetCertificateValuesEncoded(DWORD, const BYTE*, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetRevocationValuesEncoded(DWORD, const BYTE*, DWORD, PCADES_BLOB_ARRAY* pp) { return notSupported(pp); }
BOOL CadesMsgGetSigningCertIdHashAlgEncoded(DWORD, const BYTE*, DWORD, PCRYPT_DATA_BLOB* pp)
{
    return notSupported(pp);
}
// Hash-level signing, verification and message enhancement have no output other than the one
// cleared by the template.
BOOL CadesSignHash(PCADES_SIGN_MESSAGE_PARA, const BYTE*, DWORD, LPCSTR, PCRYPT_DATA_BLOB* pp)
{
    return notSupported(pp);
}
BOOL CadesVerifyHash(
    PCADES_VERIFY_MESSAGE_PARA, DWORD, const BYTE*, DWORD, const BYTE*, DWORD, LPCSTR, PCADES_VERIFICATION_INFO* pp)
{
    return notSupported(pp);
}
BOOL CadesAddHashSignature(PCADES_SIGN_MESSAGE_PARA, const BYTE*, DWORD, const BYTE*, DWORD, PCRYPT_DATA_BLOB* pp)
{
    return notSupported(pp);
}
BOOL CadesEnhanceMessage(PCADES_ENHANCE_MESSAGE_PARA, DWORD, const BYTE*, DWORD, PCRYPT_DATA_BLOB* pp)
{
    return notSupported(pp);
}
BOOL CadesEnhanceMessageAll(PCADES_ENHANCE_MESSAGE_PARA, const BYTE*, DWORD, PCRYPT_DATA_BLOB* pp)
{
    return notSupported(pp);
}
// Null succeeds, so a caller that frees unconditionally after a failed getter still gets TRUE. Any
// non-null pointer is rejected with E_INVALIDARG, because it cannot have come from this module.
BOOL CadesFreeBlobArray(PCADES_BLOB_ARRAY pBlobArray)
{
    // This provider never hands out blob arrays.
    return pBlobArray ? fail(E_INVALIDARG) : TRUE;
}
// CadesMsgConvertCreateContext nulls its context output, so the only context that can reach
// CadesMsgConvertFreeContext is null.
BOOL CadesMsgConvertCreateContext(const CMSG_STREAM_INFO*, const BYTE*, DWORD, void** pp) { return notSupported(pp); }
BOOL CadesMsgConvertUpdate(void*, const BYTE*, DWORD, BOOL) { return notSupported(); }
// Same rule as CadesFreeBlobArray: null is accepted and returns TRUE, and anything else fails with
// E_INVALIDARG.
BOOL CadesMsgConvertFreeContext(void* ctx) { return ctx ? fail(E_INVALIDARG) : TRUE; }
}
