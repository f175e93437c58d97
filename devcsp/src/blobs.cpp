// Data blobs handed to callers and released with CadesFreeBlob.
#include "internal.h"

namespace devcsp {
namespace {
struct BlobHolder {
    CRYPT_DATA_BLOB pub{}; // first member: the handle is &pub
    Bytes data;
};
} // namespace

PCRYPT_DATA_BLOB newBlob(Bytes&& b)
{
    if (b.size() > 0xFFFFFFFFu)
        return setError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
    auto* h = new BlobHolder();
    h->data = std::move(b);
    h->pub.cbData = static_cast<DWORD>(h->data.size());
    h->pub.pbData = h->data.empty() ? nullptr : h->data.data();
    registerHandle(&h->pub, Kind::Blob);
    return &h->pub;
}

PCRYPT_DATA_BLOB newBlob(const uint8_t* p, size_t n)
{
    Bytes b;
    append(b, p, n);
    return newBlob(std::move(b));
}
} // namespace devcsp

using namespace devcsp;

extern "C" BOOL CadesFreeBlob(PCRYPT_DATA_BLOB pBlob)
{
    if (!isHandle(pBlob, Kind::Blob))
        return fail(E_INVALIDARG);
    unregisterHandle(pBlob);
    delete reinterpret_cast<BlobHolder*>(pBlob);
    return TRUE;
}
