// Minimal DER walking used to move the encapsulated content of a SignedData
// message in and out without copying it through the ASN.1 library.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace devcsp::der {

struct Tlv {
    size_t start = 0, hdr = 0, len = 0;
    uint8_t tag = 0;
    size_t valueStart() const { return start + hdr; }
    size_t end() const { return start + hdr + len; }
};

using Piece = std::pair<const uint8_t*, size_t>;

// Reads a definite-length element with a one-byte tag at off, inside [0, n).
bool read(const uint8_t* p, size_t n, size_t off, Tlv& t);
size_t lengthSize(size_t len);
void putHeader(Bytes& out, uint8_t tag, size_t len);

// The chain ContentInfo / [0] / SignedData / EncapsulatedContentInfo of a
// DER message; false when the message does not have that shape.
bool signedDataPath(const uint8_t* p, size_t n, std::vector<Tlv>& path);

// The signerInfos SET of a SignedData message and its elements.
bool signerInfos(const uint8_t* p, size_t n, Tlv& set, std::vector<Tlv>& items);

// What the ASN.1 library does not give out of a SignedData message: the
// contents of the digest algorithm OIDs of the outer list, and each signer's
// version (-1 when it is not a small integer), in message order.
struct SignedDataFields {
    std::vector<Piece> digestAlgorithms;
    std::vector<int> signerVersions;
};
bool signedDataFields(const uint8_t* p, size_t n, SignedDataFields& out);

// Puts the signers of an encoded message back into the order they have in
// the original message (a DER encoder sorts SET OF elements), the signers
// not found there last.
void keepSignerOrder(Bytes& encoded, const uint8_t* original, size_t originalLen);

// Writes the message again with the innermost element of path given the new
// value pieces; the lengths of its ancestors are adjusted.
Bytes rebuild(const uint8_t* p, const std::vector<Tlv>& path, const std::vector<Piece>& value);

} // namespace devcsp::der
