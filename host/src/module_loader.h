#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace quorhost {

// The host's own declaration of the plug-in object interface; it matches
// the modules' declarations slot for slot.
class QuorPluginApi {
public:
    virtual ~QuorPluginApi() = default;
    virtual bool executeRequest(const char* data, std::size_t size) = 0;
    virtual std::size_t getResultLength() = 0;
    virtual const char* getResultString() = 0;
};

using EntryFunction = bool (*)(const std::string& request, std::string& result);
using PluginFactory = boost::shared_ptr<QuorPluginApi> (*)();

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A loaded module and the two entry points found through its exported
// alias variables, the way the editor finds them.
class Module {
public:
    // Throws LoadError naming the library or alias that could not be had.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    EntryFunction entry() const { return entry_; }
    PluginFactory factory() const { return factory_; }
    // The address an exported alias variable holds (further aliases of a
    // module, e.g. "createQuorVosk"); throws LoadError when it has none.
    void* alias(const char* name) const;

private:
    std::string path_;
    void* handle_ = nullptr;
    EntryFunction entry_ = nullptr;
    PluginFactory factory_ = nullptr;
};

} // namespace quorhost
