#include "quor/crypto/cp/ISign.h"

namespace Quor::Crypto {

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
    SignOptions detached = options;
    if (detached.attachType != SignAttachType::PAdES)
        detached.attachType = SignAttachType::Detached;
    return signMessage(data, signature, detached, internal);
}

} // namespace Quor::Crypto
