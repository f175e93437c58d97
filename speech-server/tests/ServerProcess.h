// Runs QuorVoskServer as a child process for tests, and reads the record it
// publishes.
#pragma once

#include "ServerRecord.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace Quor::Vosk::Testing {

enum class Recognizer {
    StandIn, // the test library in <build>/test-vosk comes first
    Real,    // libvosk.so from the npm package, through the program's run path
};

class ServerProcess {
public:
    // Starts the server in `folder` (its current folder) with `arguments`.
    // Without `audio`, the server reaches no sound server and finds no input
    // device; with it, the variables in it point the server at one.
    ServerProcess(const QString& folder, const QStringList& arguments, Recognizer recognizer = Recognizer::StandIn,
        const QProcessEnvironment& audio = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Everything the server wrote so far (standard output and error).
    QString output();
    bool waitForOutput(const QString& text, int timeoutMs = 15000);
    // Exit status once it ended by itself; -1 when it did not end in time.
    int waitForExit(int timeoutMs = 15000);
    void killHard();

private:
    QProcess m_process;
    QString m_output;
};

// The record in the block whose key file lies in `folder`, read under the
// semaphore as the control module reads it; nothing when no block attaches.
std::optional<ServerRecord> readServerRecord(const QString& folder);

QString serverProgram();
QString testSourceDir();

} // namespace Quor::Vosk::Testing
