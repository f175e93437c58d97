#pragma once

#include <stdexcept>
#include <string>

namespace Quor::Crypto {

// A PDF that loads but cannot take an incremental update (encrypted, no
// cross-reference section to chain to, changed while being read).
class PdfUpdateError : public std::runtime_error {
public:
    explicit PdfUpdateError(const std::string& what)
        : std::runtime_error(what)
    {
    }
};

} // namespace Quor::Crypto
