#pragma once

#include <cstddef>
#include <memory>

namespace Quor::Crypto {

// A signature as its signer made it, held in the signer's own storage until
// this object goes: the caller reads it in place instead of taking a copy.
class SignatureBytes {
public:
    virtual ~SignatureBytes() = default;
    virtual const unsigned char* data() const = 0;
    virtual std::size_t size() const = 0;
};

using SignatureBytesPtr = std::unique_ptr<SignatureBytes>;

} // namespace Quor::Crypto
