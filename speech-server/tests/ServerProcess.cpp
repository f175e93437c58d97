/*
 * Starts the server program as a child process with an environment built per test. It collects the
 * merged output and reads the record the server publishes in shared memory. output() appends
 * whatever the process has written to m_output, and the waiting methods call it so text is kept
 * between reads. The destructor kills a running server and then calls readServerRecord on its
 * folder.
 */
#include "ServerProcess.h"

#include <QDir>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QTest>

#include <csignal>

namespace Quor::Vosk::Testing {

QString serverProgram() { return QStringLiteral(QUOR_SERVER_PROGRAM); }

QString testSourceDir() { return QStringLiteral(QUOR_TEST_SOURCE_DIR); }

ServerProcess::ServerProcess(
    const QString& folder, const QStringList& arguments, Recognizer recognizer, const QProcessEnvironment& audio)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables are cleared first: an inherited LD_LIBRARY_PATH could decide which library
    // loads, and QT_MESSAGE_PATTERN would change the log lines the tests match.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    if (recognizer == Recognizer::StandIn)
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(QUOR_TEST_VOSK_DIR));
    if (audio.isEmpty()) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
        // Without an audio environment, the runtime folder is the test folder and PULSE_SERVER
        // names a socket there that does not exist, so the server reaches no sound server.
        env.insert(
            QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + folder + QStringLiteral("/no-sound-server"));
    } else {
        env.remove(QStringLiteral("PULSE_SERVER"));
        for (const QString& key : audio.keys())
            env.insert(key, audio.value(key));
    }
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(folder);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(serverProgram(), arguments);
    m_process.waitForStarted();
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // A killed server leaves its block behind; remove it as the next server
    // would, so that tests leave no System V segments on the machine.
    readServerRecord(m_process.workingDirectory());
}

QString ServerProcess::output()
{
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

bool ServerProcess::waitForOutput(const QString& text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return output().contains(text); }, timeoutMs) || output().contains(text);
}

int ServerProcess::waitForExit(int timeoutMs)
{
    // waitForFinished also returns false when the process had already ended, so only a
    // still-running process counts as a timeout.
    if (!m_process.waitForFinished(timeoutMs) && m_process.state() != QProcess::NotRunning)
        return -1;
    output();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void ServerProcess::killHard()
{
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(5000);
    output();
}

std::optional<ServerRecord> readServerRecord(const QString& folder)
{
    QSystemSemaphore semaphore(QString::fromLatin1(SEMAPHORE_GUID), 1, QSystemSemaphore::Open);
    semaphore.acquire();
    QSharedMemory memory;
    memory.setNativeKey(QDir(folder).filePath(QString::fromLatin1(SHARED_MEMORY_GUID)));
    std::optional<ServerRecord> record;
    if (memory.attach(QSharedMemory::ReadOnly)) {
        // A block smaller than ServerRecord::Size yields no record rather than a partial read.
        if (memory.size() >= ServerRecord::Size)
            record = ServerRecord::read(memory.constData());
        memory.detach();
    }
    semaphore.release();
    return record;
}

} // namespace Quor::Vosk::Testing
