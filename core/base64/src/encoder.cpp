// Streaming Base64 encoder: carries up to two bytes between chunks so that
// every chunk but the last is encoded in whole 3-byte groups.
#include "quor/base64/codec.h"

namespace Quor::Core::base64codec {

void Encoder::update(const unsigned char* p, size_t n, std::string& out)
{
    if (n == 0)
        return;
    if (pendingLen_ > 0) {
        unsigned char group[3];
        size_t len = 0;
        for (; len < pendingLen_; ++len)
            group[len] = pending_[len];
        while (len < 3 && n > 0) {
            group[len++] = *p++;
            --n;
        }
        if (len < 3) { // still short of a group
            for (size_t k = 0; k < len; ++k)
                pending_[k] = group[k];
            pendingLen_ = len;
            return;
        }
        const size_t at = out.size();
        out.resize(at + 4);
        encode(group, 3, &out[at]);
        pendingLen_ = 0;
    }
    const size_t whole = n / 3 * 3;
    if (whole > 0) {
        const size_t at = out.size();
        out.resize(at + encodedLength(whole));
        encode(p, whole, &out[at]);
    }
    pendingLen_ = n - whole;
    for (size_t k = 0; k < pendingLen_; ++k)
        pending_[k] = p[whole + k];
}

void Encoder::finish(std::string& out)
{
    if (pendingLen_ > 0) {
        const size_t at = out.size();
        out.resize(at + 4);
        encode(pending_, pendingLen_, &out[at]);
    }
    pendingLen_ = 0;
}

} // namespace Quor::Core::base64codec
