#pragma once

#include <QHostAddress>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <string>

namespace Quor::Vosk {

// "0.0.1"
const char* getVoskModuleVersion();

// The server information text: {"host":...,"pid":...,"port":...,"running":...}
// compactly; "host" is empty when no server runs.
std::string serverInfoText(bool running, const QHostAddress& host, quint16 port, qint64 pid);

// Method handlers. Failures of the methods themselves are answered with
// "error" as a plain string.
void parseVersion(const nlohmann::json& request, std::string& result);
void parseServerStart(const nlohmann::json& request, std::string& result);
void parseServerKill(const nlohmann::json& request, std::string& result);
void parseServerInfo(const nlohmann::json& request, std::string& result);

} // namespace Quor::Vosk
