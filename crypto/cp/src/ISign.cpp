/*
 * Adapts the piece-based signing entries to the single-buffer signMessage. Each entry joins its
 * DataPieces, in order, into one contiguous vector and passes it on with the caller's options and
 * internal options. signDetached asks for a detached signature. signMessageBytes hands the
 * produced bytes back as a SignatureBytes object the caller owns.
 */
#include "quor/crypto/cp/ISign.h"

#include <utility>

namespace Quor::Crypto {

namespace {

std::vector<unsigned char> joined(const DataPieces& pieces)
{
    std::size_t total = 0;
    for (const DataPiece& piece : pieces)
        total += piece.size;
    std::vector<unsigned char> data;
    // Reserving the summed size means the inserts below never reallocate. Pieces totalling 0 bytes
    // give an empty vector.
    data.reserve(total);
    for (const DataPiece& piece : pieces)
        data.insert(data.end(), piece.data, piece.data + piece.size);
    return data;
}

class SignatureVector : public SignatureBytes {
public:
    explicit SignatureVector(std::vector<unsigned char> bytes)
        : bytes_(std::move(bytes))
    {
    }
    const unsigned char* data() const override { return bytes_.data(); }
    std::size_t size() const override { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

} // namespace

RequestApiResultPtr ISign::signDetached(const DataPieces& pieces, std::vector<unsigned char>& signature,
    const SignOptions& options, InternalSignOptions& internal)
{
    const std::vector<unsigned char> data = joined(pieces);
    SignOptions detached = options;
    // PAdES is kept as it is. Attached, Unknown and any other type become Detached, so signMessage
    // is never asked to embed the joined data.
    if (detached.attachType != SignAttachType::PAdES)
        detached.attachType = SignAttachType::Detached;
    return signMessage(data, signature, detached, internal);
}

RequestApiResultPtr ISign::signMessageBytes(
    const DataPieces& pieces, SignatureBytesPtr& signature, const SignOptions& options, InternalSignOptions& internal)
{
    std::vector<unsigned char> out;
    RequestApiResultPtr result = signMessage(joined(pieces), out, options, internal);
    // The wrapper is made even when signMessage failed, so signature is non-null on return,
    // possibly holding zero bytes.
    signature = std::make_unique<SignatureVector>(std::move(out));
    return result;
}

} // namespace Quor::Crypto
