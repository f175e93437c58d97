/*
 * Reads and rewrites DER messages for tests, one element at a time. readNode parses one
 * definite-length header, and children splits a constructed element's content into such nodes.
 * walk follows a Path of Steps from the outermost element and keeps every node it passes as a
 * chain. elementAt copies the last node of that chain. replaceAt rebuilds each ancestor from the
 * inside out with a fresh header, so every enclosing length fits the new element.
 */
#include "der_edit.h"

#include <algorithm>
#include <sstream>

namespace devcsp::test {
namespace {
// One parsed element: start is the offset of its tag byte, hdr the size of tag plus length bytes,
// and len the size of its content, so end() is the offset just past it.
struct Node {
    size_t start = 0, hdr = 0, len = 0;
    uint8_t tag = 0;
    size_t end() const { return start + hdr + len; }
};

// Parses the header at off without reading at or past limit, and fails when the element would not
// fit. Only one-byte tags are handled. Example: 30 82 01 F4 gives tag 0x30, k 2, len 0x01F4 = 500
// and hdr 4.
bool readNode(const Bytes& d, size_t off, size_t limit, Node& n)
{
    if (off + 2 > limit)
        return false;
    n.start = off;
    n.tag = d[off];
    size_t len = d[off + 1], hdr = 2;
    if (len & 0x80) {
        const size_t k = len & 0x7F;
        // An indefinite length (0x80, so k is 0) and lengths of more than four bytes are refused.
        if (k == 0 || k > 4 || off + 2 + k > limit)
            return false;
        len = 0;
        for (size_t i = 0; i < k; ++i)
            len = (len << 8) | d[off + 2 + i];
        hdr += k;
    }
    if (off + hdr + len > limit)
        return false;
    n.hdr = hdr;
    n.len = len;
    return true;
}

// An empty result stands for no content and also for content that does not parse completely, since
// one bad child drops the whole list.
std::vector<Node> children(const Bytes& d, const Node& parent)
{
    std::vector<Node> out;
    Node c;
    for (size_t off = parent.start + parent.hdr; off < parent.end(); off = c.end()) {
        if (!readNode(d, off, parent.end(), c))
            return {};
        out.push_back(c);
    }
    return out;
}

// Writes the shortest DER length: one byte below 128, otherwise 0x80 plus the byte count and then
// the big-endian bytes. Example: 300 gives k 2 and the bytes 0x82 0x01 0x2C.
void putHeader(Bytes& out, uint8_t tag, size_t len)
{
    out.push_back(tag);
    if (len < 0x80) {
        out.push_back(static_cast<uint8_t>(len));
        return;
    }
    int k = 0;
    for (size_t v = len; v; v >>= 8)
        ++k;
    out.push_back(static_cast<uint8_t>(0x80 | k));
    for (int i = k; i-- > 0;)
        out.push_back(static_cast<uint8_t>(len >> (8 * i)));
}

// The chain of nodes from the outer element to the one at path.
bool walk(const Bytes& d, const Path& path, std::vector<Node>& chain)
{
    Node n;
    if (!readNode(d, 0, d.size(), n))
        return false;
    chain = {n};
    for (const Step& s : path) {
        std::vector<Node> kids = children(d, chain.back());
        const Node* next = nullptr;
        // An OID step matches the first child whose own first child is exactly that OID encoding,
        // header included; index is ignored here.
        if (!s.oid.empty()) {
            const Bytes oid = oidElement(s.oid);
            for (const Node& k : kids) {
                std::vector<Node> inner = children(d, k);
                if (!inner.empty() && inner[0].end() - inner[0].start == oid.size() &&
                    std::equal(oid.begin(), oid.end(), d.begin() + static_cast<long>(inner[0].start))) {
                    next = &k;
                    break;
                }
            }
        } else {
            // A negative index counts from the end: with 4 children, -1 becomes 3.
            const int i = s.index < 0 ? static_cast<int>(kids.size()) + s.index : s.index;
            if (i >= 0 && i < static_cast<int>(kids.size()))
                next = &kids[static_cast<size_t>(i)];
        }
        if (!next)
            return false;
        chain.push_back(*next);
    }
    return true;
}
} // namespace

Step at(int index) { return Step{index, {}}; }
Step withOid(const std::string& dottedOid) { return Step{0, dottedOid}; }

Bytes elementAt(const Bytes& der, const Path& path)
{
    std::vector<Node> chain;
    if (!walk(der, path, chain))
        return {};
    return Bytes(
        der.begin() + static_cast<long>(chain.back().start), der.begin() + static_cast<long>(chain.back().end()));
}

// An empty path replaces the outer element itself and keeps any bytes after it.
Bytes replaceAt(const Bytes& der, const Path& path, const Bytes& element)
{
    std::vector<Node> chain;
    if (!walk(der, path, chain))
        return {};
    Bytes inner = element;
    // From the innermost ancestor outwards, each parent gets its bytes before the child, the new
    // inner encoding, its bytes after the child, and a header rewritten for the new length.
    for (size_t i = chain.size() - 1; i-- > 0;) {
        const Node& parent = chain[i];
        const Node& child = chain[i + 1];
        Bytes value(
            der.begin() + static_cast<long>(parent.start + parent.hdr), der.begin() + static_cast<long>(child.start));
        value.insert(value.end(), inner.begin(), inner.end());
        value.insert(
            value.end(), der.begin() + static_cast<long>(child.end()), der.begin() + static_cast<long>(parent.end()));
        inner.clear();
        putHeader(inner, parent.tag, value.size());
        inner.insert(inner.end(), value.begin(), value.end());
    }
    inner.insert(inner.end(), der.begin() + static_cast<long>(chain[0].end()), der.end());
    return inner;
}

std::vector<Bytes> childrenOf(const Bytes& element)
{
    Node n;
    std::vector<Bytes> out;
    if (!readNode(element, 0, element.size(), n))
        return out;
    for (const Node& c : children(element, n))
        out.emplace_back(element.begin() + static_cast<long>(c.start), element.begin() + static_cast<long>(c.end()));
    return out;
}

Bytes constructed(uint8_t tag, const std::vector<Bytes>& kids)
{
    Bytes value, out;
    for (const Bytes& k : kids)
        value.insert(value.end(), k.begin(), k.end());
    putHeader(out, tag, value.size());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// The first two arcs share one value, 40 times the first plus the second, and every value is
// written in base 128 with the high bit set on all groups but the last. Example: 1.2.300 gives 42
// = 0x2A, then 300 as 0x82 0x2C, so 06 03 2A 82 2C. std::stoul throws on a part that is not a
// number.
Bytes oidElement(const std::string& dottedOid)
{
    std::vector<unsigned long> arcs;
    std::stringstream ss(dottedOid);
    std::string part;
    while (std::getline(ss, part, '.'))
        arcs.push_back(std::stoul(part));
    Bytes value;
    for (size_t i = 1; i < arcs.size(); ++i) {
        unsigned long v = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
        Bytes groups;
        do {
            groups.insert(groups.begin(), static_cast<uint8_t>((v & 0x7F) | (groups.empty() ? 0 : 0x80)));
            v >>= 7;
        } while (v);
        value.insert(value.end(), groups.begin(), groups.end());
    }
    Bytes out;
    putHeader(out, 0x06, value.size());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// ContentInfo, its [1] content, the SignedData SEQUENCE, its last child (the signerInfos SET),
// then the signer at that index.
Path signerInfoPath(int signer) { return {at(1), at(0), at(-1), at(signer)}; }

Path signerField(int field, int signer)
{
    Path p = signerInfoPath(signer);
    p.push_back(at(field));
    return p;
}

Path unsignedAttributeValue(const std::string& dottedOid, int signer)
{
    // -1 is the SignerInfo's last field, which holds the unsigned attributes only when the signer
    // has them.
    Path p = signerField(-1, signer);
    p.push_back(withOid(dottedOid));
    p.push_back(at(1)); // the SET of values
    p.push_back(at(0));
    return p;
}

} // namespace devcsp::test
