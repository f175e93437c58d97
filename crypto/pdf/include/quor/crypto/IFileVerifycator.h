#pragma once

#include "quor/crypto/ResultWithSigners.h"

#include <boost/filesystem/path.hpp>

namespace Quor::Crypto {

// Turns a signed file on disk into a verification result.
class IFileVerifycator {
public:
    virtual VerifySignResultPtr verify(const boost::filesystem::path& file) = 0;
    virtual ~IFileVerifycator() = default;
};

} // namespace Quor::Crypto
