#include "quor/vosk/methods.h"

#include "quor/core/log.h"
#include "quor/frame/frame.h"
#include "quor/vosk/server_process.h"
#include "quor/vosk/shared_memory.h"

#include <system_error>

namespace Quor::Vosk {

namespace {

using nlohmann::json;

constexpr char kNotStarted[] = "Vosk server not started.";

void writeMethodFailure(std::string& result, const std::string& message)
{
    QLOG_ERROR << message;
    Core::frame::writeReply(result, nullptr, message);
}

struct ServerInfo {
    bool running = false;
    QHostAddress host;
    quint16 port = 0;
    qint64 pid = 0;
    ServerIdentity identity;

    std::string text() const { return serverInfoText(running, host, port, pid); }
};

// The record, counted as a running server only when the process it names is
// the server this module starts: start, info and kill then agree about a
// record naming some other process (no server runs).
ServerInfo readServerInfo()
{
    ServerInfo info;
    qint64 creator = 0;
    readServerRecord(info.running, info.host, info.port, info.pid, creator);
    info.identity = serverIdentity(creator);
    if (info.running && !isServerProcess(info.pid, info.identity)) {
        QLOG_WARNING << "Process " << info.pid << " named by the server record is not the running "
                     << SERVER_PROGRAM_NAME << "; no server is running";
        ServerInfo none;
        none.identity = info.identity;
        return none;
    }
    return info;
}

} // namespace

const char* getVoskModuleVersion() { return "0.0.1"; }

std::string serverInfoText(bool running, const QHostAddress& host, quint16 port, qint64 pid)
{
    const json info = {
        {"host", running ? host.toString().toStdString() : std::string()},
        {"pid", pid},
        {"port", port},
        {"running", running},
    };
    return info.dump();
}

void parseVersion(const json&, std::string& result)
{
    QLOG_VERBOSE << "[F] parseVersion";
    Core::frame::writeSuccess(result, getVoskModuleVersion());
}

void parseServerStart(const json&, std::string& result)
{
    QLOG_VERBOSE << "[F] parseServerStart";
    bool found = false;
    const std::string path = findServerProgram(found);
    if (!found) {
        writeMethodFailure(result, "File " + path + " not found.");
        return;
    }
    const ServerInfo before = readServerInfo();
    if (before.running) {
        writeMethodFailure(result, path + " is started (pid=" + std::to_string(before.pid) + ")");
        return;
    }
    if (!startServerProgram(path)) {
        writeMethodFailure(result, path + " could not be started.");
        return;
    }
    // The new server publishes its record a little later: this answer
    // usually still says "running": false.
    Core::frame::writeSuccess(result, readServerInfo().text());
}

void parseServerKill(const json&, std::string& result)
{
    QLOG_VERBOSE << "[F] parseServerKill";
    const ServerInfo info = readServerInfo();
    if (!info.running) {
        writeMethodFailure(result, kNotStarted);
        return;
    }
    const KillOutcome outcome = killServerProcess(info.pid, info.identity);
    switch (outcome.result) {
    case KillResult::Killed:
        QLOG_INFO << "Killed " << SERVER_PROGRAM_NAME << " pid=" << info.pid;
        Core::frame::writeSuccess(result, "");
        return;
    case KillResult::NotServer:
        // Gone or replaced since the record was read: never signal a process
        // unless that is really the server.
        QLOG_WARNING << "Process " << info.pid << " named by the server record is no running " << SERVER_PROGRAM_NAME
                     << "; nothing signalled";
        writeMethodFailure(result, kNotStarted);
        return;
    case KillResult::Failed:
        writeMethodFailure(result, std::system_category().message(outcome.error));
        return;
    }
}

void parseServerInfo(const json&, std::string& result)
{
    QLOG_VERBOSE << "[F] parseServerInfo";
    Core::frame::writeSuccess(result, readServerInfo().text());
}

} // namespace Quor::Vosk
