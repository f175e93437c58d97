#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace Quor::Crypto {

// A run of the bytes to sign or verify, held by the caller for the length of
// the call.
struct DataPiece {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};
using DataPieces = std::vector<DataPiece>;

// Gives the bytes to sign one part after another: each call points `part` at
// the next bytes, which stay valid until the next call, and returns true; an
// empty part ends the data. False when the bytes cannot be read.
using DataSource = std::function<bool(DataPiece& part)>;

} // namespace Quor::Crypto
