// Registry of the handles given to callers.
#include "internal.h"

#include <unordered_map>

namespace devcsp {
namespace {
std::mutex& mu()
{
    static std::mutex m;
    return m;
}
std::unordered_map<const void*, Kind>& table()
{
    static auto* t = new std::unordered_map<const void*, Kind>(); // outlives static destruction
    return *t;
}
} // namespace

void registerHandle(const void* p, Kind k)
{
    std::lock_guard<std::mutex> l(mu());
    table()[p] = k;
}
void unregisterHandle(const void* p)
{
    std::lock_guard<std::mutex> l(mu());
    table().erase(p);
}
bool isHandle(const void* p, Kind k)
{
    if (!p)
        return false;
    std::lock_guard<std::mutex> l(mu());
    auto it = table().find(p);
    return it != table().end() && it->second == k;
}
} // namespace devcsp
