#pragma once

#include <cstdint>

namespace Quor::Crypto {

// What the request layer adds to a sign request.
struct InternalSignOptions {
    // When the request was parsed: whole seconds since 1970-01-01 UTC.
    std::int64_t signTime = 0;
};

} // namespace Quor::Crypto
