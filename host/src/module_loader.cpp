#include "module_loader.h"

#include <dlfcn.h>

namespace quorhost {

Module::Module(const std::string& path)
    : path_(path)
{
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        throw LoadError("cannot load module '" + path + "': " + (why ? why : "unknown error"));
    }
    try {
        entry_ = reinterpret_cast<EntryFunction>(alias("QuorExecuteJsonRequest"));
        factory_ = reinterpret_cast<PluginFactory>(alias("createRequestBuffer"));
    } catch (...) {
        ::dlclose(handle_);
        throw;
    }
}

Module::~Module()
{
    // Modules keep process-wide singletons (logger outputs, settings) until
    // exit, as in the editor: the library stays mapped.
}

void* Module::alias(const char* name) const
{
    // An alias is an exported pointer variable holding the function's address.
    ::dlerror();
    void* variable = ::dlsym(handle_, name);
    if (!variable) {
        const char* why = ::dlerror();
        throw LoadError(
            "module '" + path_ + "' exports no alias '" + name + "'" + (why ? std::string(": ") + why : ""));
    }
    void* target = *static_cast<void**>(variable);
    if (!target)
        throw LoadError("alias '" + std::string(name) + "' of module '" + path_ + "' is null");
    return target;
}

} // namespace quorhost
