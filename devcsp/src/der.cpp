/*
 * Walks DER by hand to find the parts of a SignedData message that the ASN.1 library does not
 * expose, and to rewrite one nested element in place. read parses one TLV header with bounds
 * checks. signedDataPath chains reads down to the EncapsulatedContentInfo and keeps the ancestor
 * chain that rebuild needs to recompute lengths upward after swapping the innermost value.
 * signerInfos, signedDataFields and keepSignerOrder build on the same walk to read or reorder
 * signers. Tlv offsets count from the buffer start, so a Tlv is only meaningful with the buffer it
 * was read from.
 */
#include "der.h"

#include <algorithm>

namespace devcsp::der {

// Rejects multi-byte tags, the 0x80 indefinite form (k = 0), more than 8 length bytes, and lengths
// that run past n. The len >> 56 test stops the shift from overflowing. For example, 30 82 01 2C
// at off 0 gives hdr 4 and len 300, and needs n of at least 304.
bool read(const uint8_t* p, size_t n, size_t off, Tlv& t)
{
    if (off >= n || n - off < 2)
        return false;
    t.start = off;
    t.tag = p[off];
    if ((t.tag & 0x1F) == 0x1F)
        return false;
    uint8_t l0 = p[off + 1];
    size_t len = 0, hdr = 2;
    if (l0 < 0x80) {
        len = l0;
    } else {
        size_t k = l0 & 0x7F;
        if (k == 0 || k > 8 || n - off - 2 < k)
            return false;
        for (size_t i = 0; i < k; ++i) {
            if (len >> 56)
                return false;
            len = (len << 8) | p[off + 2 + i];
        }
        hdr += k;
    }
    if (len > n - off - hdr)
        return false;
    t.hdr = hdr;
    t.len = len;
    return true;
}

// Counts the bytes of a DER length field: one below 128, otherwise one plus the bytes of the
// value. For example, 200 gives 2 (81 C8) and 300 gives 3 (82 01 2C).
size_t lengthSize(size_t len)
{
    if (len < 0x80)
        return 1;
    size_t k = 0;
    for (size_t v = len; v; v >>= 8)
        ++k;
    return 1 + k;
}

// The long form writes 0x80 | k and then the length big-endian, most significant byte first.
void putHeader(Bytes& out, uint8_t tag, size_t len)
{
    out.push_back(tag);
    if (len < 0x80) {
        out.push_back(static_cast<uint8_t>(len));
        return;
    }
    size_t k = lengthSize(len) - 1;
    out.push_back(static_cast<uint8_t>(0x80 | k));
    for (size_t i = k; i-- > 0;)
        out.push_back(static_cast<uint8_t>(len >> (8 * i)));
}

// Checks each element's tag down to the encap, but keeps only the four elements whose lengths
// change when the encap's value changes. The version and digestAlgorithms elements are read only
// to find where the encap starts.
bool signedDataPath(const uint8_t* p, size_t n, std::vector<Tlv>& path)
{
    path.clear();
    Tlv ci, oid, ctx, sd, ver, algs, encap;
    if (!read(p, n, 0, ci) || ci.tag != 0x30)
        return false;
    if (!read(p, ci.end(), ci.valueStart(), oid) || oid.tag != 0x06)
        return false;
    if (!read(p, ci.end(), oid.end(), ctx) || ctx.tag != 0xA0)
        return false;
    if (!read(p, ctx.end(), ctx.valueStart(), sd) || sd.tag != 0x30)
        return false;
    if (!read(p, sd.end(), sd.valueStart(), ver) || ver.tag != 0x02)
        return false;
    if (!read(p, sd.end(), ver.end(), algs) || algs.tag != 0x31)
        return false;
    if (!read(p, sd.end(), algs.end(), encap) || encap.tag != 0x30)
        return false;
    path = {ci, ctx, sd, encap};
    return true;
}

// Each ancestor's new length is its old length, minus its child's old TLV, plus the child's new
// TLV. For example, a child of 102 bytes (hdr 2, len 100) that grows to len 300 becomes 1 + 3 +
// 300 = 304 bytes, so the parent grows by 202. The output is each header followed by the bytes up
// to the next child, then the pieces, then each ancestor's bytes after its child, innermost first.
// path must be non-empty and nested.
Bytes rebuild(const uint8_t* p, const std::vector<Tlv>& path, const std::vector<Piece>& value)
{
    size_t last = path.size() - 1;
    std::vector<size_t> newLen(path.size());
    size_t v = 0;
    for (const auto& pc : value)
        v += pc.second;
    newLen[last] = v;
    for (size_t i = last; i-- > 0;)
        newLen[i] = path[i].len - (path[i + 1].hdr + path[i + 1].len) + 1 + lengthSize(newLen[i + 1]) + newLen[i + 1];
    Bytes out;
    out.reserve(1 + lengthSize(newLen[0]) + newLen[0]);
    for (size_t i = 0; i <= last; ++i) {
        putHeader(out, path[i].tag, newLen[i]);
        if (i < last)
            append(out, p + path[i].valueStart(), path[i + 1].start - path[i].valueStart());
    }
    for (const auto& pc : value) {
        append(out, pc.first, pc.second);
    }
    for (size_t i = last; i-- > 0;)
        append(out, p + path[i + 1].end(), path[i].end() - path[i + 1].end());
    return out;
}

} // namespace devcsp::der

namespace devcsp::der {

// The last element of SignedData is taken as signerInfos, since the certificates and crls before
// it are optional; it must be a SET. Every element inside it becomes one item, whatever its tag.
bool signerInfos(const uint8_t* p, size_t n, Tlv& set, std::vector<Tlv>& items)
{
    std::vector<Tlv> path;
    if (!signedDataPath(p, n, path))
        return false;
    const Tlv& sd = path[2];
    Tlv t, last;
    bool any = false;
    for (size_t off = sd.valueStart(); off < sd.end(); off = t.end()) {
        if (!read(p, sd.end(), off, t))
            return false;
        last = t;
        any = true;
    }
    if (!any || last.tag != 0x31)
        return false;
    set = last;
    items.clear();
    for (size_t off = set.valueStart(); off < set.end(); off = t.end()) {
        if (!read(p, set.end(), off, t))
            return false;
        items.push_back(t);
    }
    return true;
}

// A signer's version is the first element of its SignerInfo. A one-byte INTEGER such as 02 01 03
// reads as 3, and any other shape gives -1. An empty digestAlgorithms SET gives an empty list.
bool signedDataFields(const uint8_t* p, size_t n, SignedDataFields& out)
{
    std::vector<Tlv> path, items;
    Tlv set, ver, algs, alg, oid, v;
    if (!signedDataPath(p, n, path) || !signerInfos(p, n, set, items))
        return false;
    const Tlv& sd = path[2];
    if (!read(p, sd.end(), sd.valueStart(), ver) || !read(p, sd.end(), ver.end(), algs))
        return false;
    out = SignedDataFields();
    for (size_t off = algs.valueStart(); off < algs.end(); off = alg.end()) {
        if (!read(p, algs.end(), off, alg) || alg.tag != 0x30)
            return false;
        if (!read(p, alg.end(), alg.valueStart(), oid) || oid.tag != 0x06)
            return false;
        out.digestAlgorithms.emplace_back(p + oid.valueStart(), oid.len);
    }
    for (const Tlv& si : items) {
        bool small = read(p, si.end(), si.valueStart(), v) && v.tag == 0x02 && v.len == 1;
        out.signerVersions.push_back(small ? p[v.valueStart()] : -1);
    }
    return true;
}

// Each original signer claims the first unused encoded signer whose bytes are identical; the
// remaining signers follow in their encoded order. Since each item is taken once, value has
// exactly set.len bytes, so the SET is overwritten in place and no header changes. Fewer than two
// signers, or either message failing to parse, leaves encoded as it is.
void keepSignerOrder(Bytes& encoded, const uint8_t* original, size_t originalLen)
{
    Tlv set, oset;
    std::vector<Tlv> items, oitems;
    if (!signerInfos(encoded.data(), encoded.size(), set, items) || items.size() < 2 ||
        !signerInfos(original, originalLen, oset, oitems))
        return;
    std::vector<bool> used(items.size(), false);
    Bytes value;
    value.reserve(set.len);
    auto take = [&](size_t i) {
        used[i] = true;
        value.insert(value.end(), encoded.begin() + static_cast<long>(items[i].start),
            encoded.begin() + static_cast<long>(items[i].end()));
    };
    for (const Tlv& o : oitems)
        for (size_t i = 0; i < items.size(); ++i)
            if (!used[i] && items[i].end() - items[i].start == o.end() - o.start &&
                std::equal(
                    original + o.start, original + o.end(), encoded.begin() + static_cast<long>(items[i].start))) {
                take(i);
                break;
            }
    for (size_t i = 0; i < items.size(); ++i)
        if (!used[i])
            take(i);
    if (value.size() == set.len)
        std::copy(value.begin(), value.end(), encoded.begin() + static_cast<long>(set.valueStart()));
}

} // namespace devcsp::der
