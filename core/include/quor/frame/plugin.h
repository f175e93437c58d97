#pragma once

// How a module declares its plug-in
// ---------------------------------
// Every module is one shared library wired the same way, in its plugin.cpp:
//
// 1. The module record (quor/frame/frame.h): per-call log record, method
//    table, logging set-up, and optionally its own reply wording, the
//    "Exit with result: " record and a `beforeDispatch` hook that runs after
//    the per-call record and before the request is parsed (for work every
//    request needs first, e.g. loading a vendor library):
//
//        const Core::frame::Module& module()
//        {
//            static const Core::frame::Module m = [] {
//                Core::frame::Module def("[F] executeJsonRequest: ", {{"version", &parseVersion}}, &initLogger);
//                def.callRecordWithRequest = true;
//                def.parseBeforeCallRecord = true;
//                def.logForms = Core::frame::shortenedLogForms(); // long strings cut, passwords masked
//                def.beforeDispatch = &loadProvider; // void loadProvider();
//                return def;
//            }();
//            return m;
//        }
//
// 2. The JSON entry function (C linkage, exported) and the module's copy of
//    the plug-in interface, both inside the module namespace:
//
//        QUOR_DEFINE_JSON_ENTRY(executeJsonRequest, module())
//        QUOR_DECLARE_PLUGIN_API
//
// 3. The plug-in class, in the namespace the module's contract names: it
//    derives from `Plugin<Self, Api, Entry>`, which holds the reply text,
//    implements the interface and supplies `static create()` returning
//    `boost::shared_ptr<Self>`. Add members only for extra behaviour (a
//    destructor line, say):
//
//        class QUOR_EXPORT QuorCryptoPlugin
//            : public Quor::Core::frame::Plugin<QuorCryptoPlugin, Quor::Crypto::QuorPluginApi,
//                                               &Quor::Crypto::executeJsonRequest> {};
//
// 4. The aliases, at global scope: the two every module has, then any pair
//    of extra names the module's host also looks for:
//
//        QUOR_EXPORT_PLUGIN(Quor::Crypto::executeJsonRequest, QuorCryptoPlugin)
//        QUOR_EXPORT_PLUGIN_ALIASES(Quor::Crypto::executeJsonRequest, QuorCryptoPlugin,
//                                   CryptoModuleCppExecFunc, createQuorCrypto)
//
// The CMake side is `quor_add_plugin(...)` (cmake/QuorHelpers.cmake).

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
#define QUOR_DECLARE_PLUGIN_API                                                                                        \
    class QUOR_EXPORT QuorPluginApi {                                                                                  \
    public:                                                                                                            \
        virtual ~QuorPluginApi() = default;                                                                            \
        virtual bool executeRequest(const char* data, std::size_t size) = 0;                                           \
        virtual std::size_t getResultLength() = 0;                                                                     \
        virtual const char* getResultString() = 0;                                                                     \
    };

namespace Quor::Core::frame {

using EntryFunction = bool (*)(const std::string& request, std::string& result);

// Base of every plug-in class `Self`: owns the reply text of the last
// request, hands each request to the module's JSON entry function and makes
// the objects (`Self::create()`, one allocation for object and count).
template <class Self, class Api, EntryFunction Entry>
class Plugin : public Api {
public:
    static boost::shared_ptr<Self> create() { return boost::make_shared<Self>(); }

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

// Defines the module's JSON entry function `Entry` (C linkage, exported)
// running requests through the frame with the module record `module`.
#define QUOR_DEFINE_JSON_ENTRY(Entry, module)                                                                          \
    extern "C" QUOR_EXPORT bool Entry(const std::string& request, std::string& result)                                 \
    {                                                                                                                  \
        return ::Quor::Core::frame::execute(module, request, result);                                                  \
    }

// Exports `EntryFunction` and `PluginClass::create` under two alias names:
// writable pointer variables in the "boostdll" section, as the host's loader
// reads them. Use at global scope.
#define QUOR_EXPORT_PLUGIN_ALIASES(EntryFunction, PluginClass, EntryAlias, FactoryAlias)                               \
    BOOST_DLL_ALIAS(EntryFunction, EntryAlias)                                                                         \
    BOOST_DLL_ALIAS(PluginClass::create, FactoryAlias)

// The two aliases every module exports.
#define QUOR_EXPORT_PLUGIN(EntryFunction, PluginClass)                                                                 \
    QUOR_EXPORT_PLUGIN_ALIASES(EntryFunction, PluginClass, QuorExecuteJsonRequest, createRequestBuffer)
