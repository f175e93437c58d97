#pragma once

#include "quor/core/export.h"
#include "quor/frame/frame.h"

#include <boost/dll/alias.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <string>

// The plug-in object interface as the host sees it. Each module declares its
// own identical copy inside its namespace with this macro; its type
// information is exported.
#define QUOR_DECLARE_PLUGIN_API                                                                    \
    class QUOR_EXPORT QuorPluginApi {                                                              \
    public:                                                                                        \
        virtual ~QuorPluginApi() = default;                                                        \
        virtual bool executeRequest(const char* data, std::size_t size) = 0;                       \
        virtual std::size_t getResultLength() = 0;                                                 \
        virtual const char* getResultString() = 0;                                                 \
    };

namespace Quor::Core::frame {

// The plug-in object: owns the reply text of the last request and hands each
// request to the module's JSON entry function.
template <class Api, bool (*Entry)(const std::string&, std::string&)>
class PluginObject : public Api {
public:
    bool executeRequest(const char* data, std::size_t size) override
    {
        try {
            // Exactly `size` bytes: the buffer need not end in NUL.
            std::string request = data ? std::string(data, size) : std::string();
            return Entry(request, result_);
        } catch (...) {
            return false;
        }
    }
    std::size_t getResultLength() override { return result_.size(); }
    const char* getResultString() override { return result_.c_str(); }

private:
    std::string result_;
};

} // namespace Quor::Core::frame

// Defines a plug-in class `Class` in the current namespace around `Entry`.
#define QUOR_DEFINE_PLUGIN_CLASS(Class, Entry)                                                      \
    class QUOR_EXPORT Class : public ::Quor::Core::frame::PluginObject<QuorPluginApi, &Entry> {   \
    public:                                                                                        \
        static boost::shared_ptr<Class> create() { return boost::make_shared<Class>(); }           \
    };

// Defines the module's JSON entry function `Entry` (C linkage, exported)
// running requests through the frame with the module record `module`.
#define QUOR_DEFINE_JSON_ENTRY(Entry, module)                                                       \
    extern "C" QUOR_EXPORT bool Entry(const std::string& request, std::string& result)            \
    {                                                                                              \
        return ::Quor::Core::frame::execute(module, request, result);                             \
    }

// The two aliases every module exports for the host's loader: writable
// pointer variables in the "boostdll" section.
#define QUOR_EXPORT_MODULE_ALIASES(EntryFunction, PluginClass)                                     \
    BOOST_DLL_ALIAS(EntryFunction, QuorExecuteJsonRequest)                                         \
    BOOST_DLL_ALIAS(PluginClass::create, createRequestBuffer)
