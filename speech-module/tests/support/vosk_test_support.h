#pragma once

// Helpers for the speech control module's tests: throwaway folders laid out
// like the editor's (host program, module, server program), running the
// command-line host in them, and publishing or reading a server record the
// way QuorVoskServer does.

#include "quor/vosk/shared_memory.h"
#include "quor_test_support.h"

#include <QSharedMemory>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace voskt {

using quortest::readFile;
using quortest::writeFile;

using quortest::Child;

struct Info {
    bool running = false;
    std::string host;
    long long pid = 0;
    unsigned port = 0;
};

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<nlohmann::json> replies; // the reply lines of `out`, parsed
};

// A fresh folder holding a copy of quor-host (so that the module's settings
// file lands here) that serves as the host's current folder. On destruction
// any QuorVoskServer that published a record here is killed and the block is
// removed before the folder goes.
class HostFolder {
public:
    HostFolder();
    ~HostFolder();
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Links the server program at `relative` (e.g. "QuorModules/QuorVoskServer").
    void linkServer(const std::string& relative, const std::string& program) const;

    // Runs the host in this folder with the module and `requests`.
    HostRun run(const std::vector<std::string>& requests) const;
    // One request; its reply.
    nlohmann::json request(const std::string& method) const;
    Info info() const;
    // Asks for info until "running" is `wanted` (bounded wait).
    Info waitForRunning(bool wanted) const;

    // Everything written to standard error by the host runs so far, and by
    // the servers they started.
    std::string errors() const;

    // The native key of the block as seen from this folder.
    QString blockKey() const;

private:
    quortest::TempDir dir_;
    std::string path_; // dir_ with links resolved
    mutable int runs_ = 0;
};

// Publishes `record` in `folder` the way the server does, holding the block
// until destroyed.
class PublishedRecord {
public:
    PublishedRecord(const HostFolder& folder, const Quor::Vosk::ServerRecord& record);
    ~PublishedRecord();

private:
    QSharedMemory memory_;
};

// Waits (bounded) until `pid` has ended or is a zombie.
bool waitUntilGone(pid_t pid);

Quor::Vosk::ServerRecord record(quint32 address, quint64 port, qint64 pid);

} // namespace voskt
