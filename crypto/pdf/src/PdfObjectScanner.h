#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quor::Crypto {

// Where a hexadecimal string stands in the file: the offset of its "<", the
// offset just after its ">", and the bytes it encodes.
struct HexStringSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<unsigned char> bytes;
};

// Reads the indirect object "N G obj << ... >>" that begins at `offset` of
// the open file `fd` (`size` bytes long) and finds the value of `key` among
// the keys of its outermost dictionary. True, with `span` filled, only when
// the object is a dictionary that names `key` exactly once and that value is
// a hexadecimal string. Reads at most `limit` bytes from `offset`; nesting
// deeper than a few dozen levels or any malformed token is a plain false.
bool findHexStringValue(
    int fd, std::uint64_t size, std::uint64_t offset, const std::string& key, std::uint64_t limit, HexStringSpan& span);

} // namespace Quor::Crypto
