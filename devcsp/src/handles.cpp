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
// Made on the first handle and freed with the last one: it outlives static
// destruction (callers may close handles from their own static destructors),
// and a library unloaded with every handle closed leaves nothing behind.
std::unordered_map<const void*, Kind>* registry = nullptr;
} // namespace

void registerHandle(const void* p, Kind k)
{
    std::lock_guard<std::mutex> l(mu());
    if (!registry)
        registry = new std::unordered_map<const void*, Kind>();
    (*registry)[p] = k;
}
void unregisterHandle(const void* p)
{
    std::lock_guard<std::mutex> l(mu());
    if (!registry)
        return;
    registry->erase(p);
    if (registry->empty()) {
        delete registry;
        registry = nullptr;
    }
}
bool isHandle(const void* p, Kind k)
{
    if (!p)
        return false;
    std::lock_guard<std::mutex> l(mu());
    if (!registry)
        return false;
    auto it = registry->find(p);
    return it != registry->end() && it->second == k;
}
} // namespace devcsp
