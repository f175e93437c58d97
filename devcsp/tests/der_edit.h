// Test support: editing one element deep inside a DER message, for messages
// tampered in exactly one field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devcsp::test {

using Bytes = std::vector<uint8_t>;

// One step down from a constructed element: the child at an index (negative:
// from the end), or the SEQUENCE child whose first element is an OID (dotted text).
struct Step {
    int index = 0;
    std::string oid;
};
Step at(int index);
Step withOid(const std::string& dottedOid);
using Path = std::vector<Step>;

// The encoding of the element at path; empty when the path does not lead anywhere.
Bytes elementAt(const Bytes& der, const Path& path);
// der with the element at path replaced by another encoding (the lengths of
// its ancestors adjusted); empty when the path does not lead anywhere.
Bytes replaceAt(const Bytes& der, const Path& path, const Bytes& element);
// The children of a constructed element, each as its encoding.
std::vector<Bytes> childrenOf(const Bytes& element);
// A constructed element with this tag over the children.
Bytes constructed(uint8_t tag, const std::vector<Bytes>& children);
// The DER of an OBJECT IDENTIFIER given as dotted text.
Bytes oidElement(const std::string& dottedOid);

// Paths inside a SignedData ContentInfo.
Path signerInfoPath(int signer = 0);
Path signerField(
    int field, int signer = 0); // 0 version, 2 digestAlgorithm, 4 signatureAlgorithm, 5 signature, -1 unsignedAttrs
Path unsignedAttributeValue(const std::string& dottedOid, int signer = 0); // the first value of the attribute

} // namespace devcsp::test
