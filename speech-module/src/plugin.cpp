// libQuorVosk: the speech control module. Starts, queries and stops
// QuorVoskServer for the editor.

#include "quor/frame/plugin.h"
#include "quor/frame/frame.h"
#include "quor/vosk/logger.h"
#include "quor/vosk/methods.h"

#include <iostream>

namespace Quor::Vosk {

namespace {

const Core::frame::Module& module()
{
    // Built once by the lambda on the first call of module(), because it is a function-local
    // static; every later request reuses the same table.
    static const Core::frame::Module m = [] {
        Core::frame::Module def;
        def.callRecord = "[F] executeJsonRequest: ";
        def.callRecordWithRequest = true;
        // The text is kept exactly as the editor's replies show it.
        def.messages.envelope = "Request ont contains param 'method' or 'args'";
        // Only requests whose "method" is one of these four names reach a handler.
        def.methods = {
            {"quor_vosk_version", &parseVersion},
            {"quor_vosk_server_start", &parseServerStart},
            {"quor_vosk_server_kill", &parseServerKill},
            {"quor_vosk_server_info", &parseServerInfo},
        };
        def.initLogger = &initLogger;
        def.logExitResult = true;
        return def;
    }();
    return m;
}

} // namespace

QUOR_DEFINE_JSON_ENTRY(executeJsonRequest, module())

QUOR_DECLARE_PLUGIN_API

} // namespace Quor::Vosk

class QUOR_EXPORT QuorVoskPlugin
    : public Quor::Core::frame::Plugin<QuorVoskPlugin, Quor::Vosk::QuorPluginApi, &Quor::Vosk::executeJsonRequest> {
public:
    // This line goes to standard output, which the host shares with replies; quor-host's test
    // keeps only lines starting with "{".
    ~QuorVoskPlugin() override { std::cout << "QuorVoskPlugin::~QuorVoskPlugin()" << std::endl; }
};

QUOR_EXPORT_PLUGIN(Quor::Vosk::executeJsonRequest, QuorVoskPlugin)
QUOR_EXPORT_PLUGIN_ALIASES(Quor::Vosk::executeJsonRequest, QuorVoskPlugin, VoskModuleCppExecFunc, createQuorVosk)
