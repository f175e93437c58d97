#pragma once

#include "quor/core/export.h"

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace Quor::Core::Api {

// A method that can be registered by name.
class QUOR_EXPORT IMethod {
public:
    virtual ~IMethod();
};

using MethodFactory = std::function<std::unique_ptr<IMethod>()>;

// Registry of named method factories; the first registration of a name stays.
class QUOR_EXPORT IApi {
public:
    void registerMethod(const std::string& name, std::shared_ptr<MethodFactory> factory);
    std::list<std::string> methodList() const;
    // The factory registered under `name`, or null.
    std::shared_ptr<MethodFactory> find(const std::string& name) const;

private:
    std::map<std::string, std::shared_ptr<MethodFactory>> methods_;
};

} // namespace Quor::Core::Api
