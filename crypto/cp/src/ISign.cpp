#include "quor/crypto/cp/ISign.h"

namespace Quor::Crypto {

namespace {

SignOptions detachedOptions(const SignOptions& options)
{
    SignOptions detached = options;
    if (detached.attachType != SignAttachType::PAdES)
        detached.attachType = SignAttachType::Detached;
    return detached;
}

} // namespace

RequestApiResultPtr ISign::signDetached(const DataPieces& pieces, std::vector<unsigned char>& signature,
    const SignOptions& options, InternalSignOptions& internal)
{
    std::size_t total = 0;
    for (const DataPiece& piece : pieces)
        total += piece.size;
    std::vector<unsigned char> data;
    data.reserve(total);
    for (const DataPiece& piece : pieces)
        data.insert(data.end(), piece.data, piece.data + piece.size);
    return signMessage(data, signature, detachedOptions(options), internal);
}

RequestApiResultPtr ISign::signDetachedStream(const DataSource& source, std::vector<unsigned char>& signature,
    const SignOptions& options, InternalSignOptions& internal)
{
    std::vector<unsigned char> data;
    for (DataPiece part; source(part);) {
        if (part.size == 0)
            return signMessage(data, signature, detachedOptions(options), internal);
        data.insert(data.end(), part.data, part.data + part.size);
    }
    return std::make_shared<RequestApiResult>(RequestApiResult{false, {"tr{The data to sign cannot be read}"}});
}

} // namespace Quor::Crypto
