// A small module on the frame, for the frame's own tests: it answers a few
// methods that exercise every path of the entry function. Built twice
// (PROBE_NAME "QuorProbeA" and "QuorProbeB") to show two modules sharing
// the process's logger.

#include "quor/core/log.h"
#include "quor/core/logger_setup.h"
#include "quor/core/module_settings.h"
#include "quor/frame/plugin.h"

#include <stdexcept>

namespace Quor::Probe {

using json = nlohmann::json;

Core::IModuleSettings& settings()
{
    static Core::IModuleSettings s(PROBE_NAME);
    s.load();
    return s;
}

void initLogger()
{
    static std::once_flag once;
    Core::log::setUpHomeModuleLogging(once, PROBE_NAME ".log", [] { return settings().logLevel(); });
}

namespace {

void echo(const json& request, std::string& result) { Core::frame::writeSuccess(result, request.at("args")); }
void silent(const json&, std::string&) { }
void throwStd(const json&, std::string&) { throw std::runtime_error("boom"); }
void throwOther(const json&, std::string&) { throw 42; }
void logAll(const json&, std::string& result)
{
    QLOG_VERBOSE << PROBE_NAME << " verbose record";
    QLOG_DEBUG << PROBE_NAME << " debug record";
    QLOG_INFO << PROBE_NAME << " info record";
    QLOG_ERROR << PROBE_NAME << " error record";
    Core::frame::writeSuccess(result, PROBE_NAME);
}

// The hook logs a record of its own; "fail_next_hook" makes it throw once.
bool hookFails = false;
void beforeDispatch()
{
    QLOG_INFO << PROBE_NAME << " before dispatch";
    if (hookFails) {
        hookFails = false;
        throw std::runtime_error("hook failed");
    }
}
void failNextHook(const json&, std::string& result)
{
    hookFails = true;
    Core::frame::writeSuccess(result, nullptr);
}

const Core::frame::Module& module()
{
    static const Core::frame::Module m = [] {
        Core::frame::Module def(PROBE_NAME " call.",
            {{"echo", &echo}, {"silent", &silent}, {"throw_std", &throwStd}, {"throw_other", &throwOther},
                {"log_all", &logAll}, {"fail_next_hook", &failNextHook}},
            &initLogger);
        def.callRecordWithRequest = true;
        def.logExitResult = true;
        def.parseBeforeCallRecord = true;
        def.logForms = Core::frame::shortenedLogForms();
        def.beforeDispatch = &beforeDispatch;
        return def;
    }();
    return m;
}

} // namespace

QUOR_DEFINE_JSON_ENTRY(executeJson, module())

QUOR_DECLARE_PLUGIN_API
class QUOR_EXPORT ProbePlugin : public Core::frame::Plugin<ProbePlugin, QuorPluginApi, &executeJson> { };

} // namespace Quor::Probe

QUOR_EXPORT_PLUGIN(Quor::Probe::executeJson, Quor::Probe::ProbePlugin)
QUOR_EXPORT_PLUGIN_ALIASES(Quor::Probe::executeJson, Quor::Probe::ProbePlugin, ProbeModuleCppExecFunc, createQuorProbe)
