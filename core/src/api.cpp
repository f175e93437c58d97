/*
 * Keeps method factories by name for lookup: methodList copies every registered name in the
 * container's order, and find returns a null pointer for a name never registered.
 */
#include "quor/core/api.h"

namespace Quor::Core::Api {

IMethod::~IMethod() = default;

void IApi::registerMethod(const std::string& name, std::shared_ptr<MethodFactory> factory)
{
    methods_.emplace(name, std::move(factory)); // keeps the first registration
}

std::list<std::string> IApi::methodList() const
{
    std::list<std::string> names;
    for (const auto& entry : methods_)
        names.push_back(entry.first);
    return names;
}

std::shared_ptr<MethodFactory> IApi::find(const std::string& name) const
{
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : it->second;
}

} // namespace Quor::Core::Api
