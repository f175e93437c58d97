// The whole path with real parts: speech played into the test sound server
// (pulse_fixture.sh) -> Qt capture -> level measurement -> recognizer (the
// stand-in library) -> update texts -> every WebSocket client (Python).
#include "QtTestSupport.h"
#include "ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Quor::Vosk::Testing;

namespace {

QString pulseDir() { return QStringLiteral(QUOR_PULSE_DIR); }

QProcessEnvironment soundEnvironment()
{
    QProcessEnvironment env;
    // ServerProcess drops PULSE_SERVER and applies this variable, so the server finds the test
    // sound server through its runtime folder.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), pulseDir());
    return env;
}

void play(const QString& sink, const QString& clip)
{
    QProcess paplay;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Like the server, paplay must reach the test sound server through XDG_RUNTIME_DIR rather than
    // any server named in the inherited environment.
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), pulseDir());
    paplay.setProcessEnvironment(env);
    paplay.setProcessChannelMode(QProcess::ForwardedChannels);
    paplay.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, QDir(pulseDir()).filePath(clip)});
    // The clients are already collecting when this runs, and playback must end within 30 seconds
    // with status 0.
    ASSERT_TRUE(paplay.waitForFinished(30000));
    ASSERT_EQ(paplay.exitCode(), 0);
}

// The Python clients, connected and collecting until each saw a final text.
class Clients {
public:
    Clients(quint16 port, int count, int leaveAfter = 0)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The script gets the URL, the client count, the number of updates after which one client
        // leaves (0 by default) and a 40-second timeout. waitReady and results read its standard
        // output.
        m_process.start(QStringLiteral("/usr/bin/python3"),
            {testSourceDir() + QStringLiteral("/ws_clients.py"), QStringLiteral("ws://127.0.0.1:%1").arg(port),
                QStringLiteral("--count"), QString::number(count), QStringLiteral("--leave-after"),
                QString::number(leaveAfter), QStringLiteral("--timeout"), QStringLiteral("40")});
    }

    bool waitReady()
    {
        // Each poll appends what the script printed so far to m_out, which results later reuses.
        // It waits up to 15 seconds for the ready line.
        return QTest::qWaitFor([&] { return m_out.append(m_process.readAll()).contains("ready\n"); }, 15000);
    }

    // One list of received texts per client.
    QList<QStringList> results()
    {
        m_process.waitForFinished(60000);
        m_out.append(m_process.readAll());
        // The JSON starts right after the 6-character ready line. It must be an object whose
        // "clients" array holds one array of strings per client.
        const QByteArray json = m_out.mid(m_out.indexOf("ready\n") + 6);
        QList<QStringList> lists;
        for (const QJsonValue& client :
            QJsonDocument::fromJson(json).object().value(QStringLiteral("clients")).toArray()) {
            QStringList texts;
            for (const QJsonValue& text : client.toArray())
                texts << text.toString();
            lists << texts;
        }
        return lists;
    }

private:
    QProcess m_process;
    QByteArray m_out;
};

QJsonObject parse(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

int numberIn(const QString& text)
{
    // Takes the trailing run of digits, e.g. 3 from "speech 3". Text without trailing digits
    // yields 0.
    return QRegularExpression(QStringLiteral("(\\d+)$")).match(text).captured(1).toInt();
}

// Partial updates with growing word counts, closed by one final update that
// names the same count.
void expectUtterance(const QStringList& texts)
{
    // At least three texts means at least two partials come before the final.
    ASSERT_GE(texts.size(), 3) << texts.join('\n').toStdString();
    int last = 0;
    for (int i = 0; i + 1 < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        const QJsonObject update = parse(texts[i]);
        EXPECT_EQ(update.value(QStringLiteral("final")), QJsonValue(false));
        const QString partial = update.value(QStringLiteral("partial")).toString();
        EXPECT_TRUE(partial.startsWith(QStringLiteral("speech ")));
        EXPECT_GE(numberIn(partial), last);
        last = numberIn(partial);
        // Comparing the raw text pins the exact serialization, with "final" ahead of "partial" and
        // no spaces, not just the values.
        EXPECT_EQ(texts[i], QStringLiteral(R"({"final":false,"partial":"%1"})").arg(partial));
    }
    const QJsonObject final = parse(texts.last());
    EXPECT_EQ(final.value(QStringLiteral("final")), QJsonValue(true)) << texts.last().toStdString();
    // The final text repeats the last partial's count after a different first word, e.g. partials
    // "speech 1" and "speech 2" end in "речь 2".
    EXPECT_EQ(final.value(QStringLiteral("text")).toString(), QString::fromUtf8("речь %1").arg(last));
}

class RecognitionFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clip exists only after the sound server setup step has run; without it every test
        // stops here.
        ASSERT_TRUE(QFile::exists(QDir(pulseDir()).filePath(QStringLiteral("utterance.wav"))))
            << "the sound server is not set up (speech_server_pulse_start)";
        ASSERT_TRUE(folder.isValid());
        // The server's working folder gets an empty model folder, which the first test expects the
        // server to report as loaded from model.
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("model")));
    }
    QTemporaryDir folder;
};

} // namespace

TEST_F(RecognitionFlowTest, SpeechReachesEveryClientAsPartialsThenFinal)
{
    const quint16 port = freePort();
    ServerProcess server(
        folder.path(), {QStringLiteral("--port"), QString::number(port)}, Recognizer::StandIn, soundEnvironment());
    ASSERT_TRUE(server.waitForOutput(QStringLiteral("Echoserver listening on port %1").arg(port)))
        << server.output().toStdString();
    // Without --audio, the device list must still show vsink's monitor as number 0.
    EXPECT_TRUE(server.output().contains(QStringLiteral("0 --- vsink.monitor")));
    EXPECT_TRUE(server.output().contains(QStringLiteral("Speech model loaded from model")));

    // Four clients; the fourth leaves after its third update.
    Clients clients(port, 4, 3);
    ASSERT_TRUE(clients.waitReady());
    play(QStringLiteral("vsink"), QStringLiteral("utterance.wav"));
    const QList<QStringList> received = clients.results();
    ASSERT_EQ(received.size(), 4) << server.output().toStdString();

    expectUtterance(received[0]);
    EXPECT_EQ(received[1], received[0]);
    EXPECT_EQ(received[2], received[0]);
    // The client that leaves after three updates holds exactly the first three texts the others
    // got.
    EXPECT_EQ(received[3], received[0].mid(0, 3));
    // Its departure shows in the server log, and the server keeps running afterwards.
    EXPECT_TRUE(server.waitForOutput(QStringLiteral("socketDisconnected:")));
    EXPECT_TRUE(server.running());
}

TEST_F(RecognitionFlowTest, AudioOptionSelectsTheListedDevice)
{
    int number = 0;
    {
        ServerProcess lister(folder.path(), {QStringLiteral("--port"), QString::number(freePort())},
            Recognizer::StandIn, soundEnvironment());
        ASSERT_TRUE(lister.waitForOutput(QStringLiteral("Echoserver listening")));
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("(\\d+) --- vsink2\\.monitor")).match(lister.output());
        ASSERT_TRUE(match.hasMatch()) << lister.output().toStdString();
        number = match.captured(1).toInt();
    }

    const quint16 port = freePort();
    ServerProcess server(folder.path(),
        {QStringLiteral("--audio"), QString::number(number), QStringLiteral("--port"), QString::number(port)},
        Recognizer::StandIn, soundEnvironment());
    ASSERT_TRUE(server.waitForOutput(QStringLiteral("Echoserver listening on port %1").arg(port)));
    // No fallback message means the listed number was accepted, and the speech is then played into
    // vsink2 only.
    EXPECT_FALSE(server.output().contains(QStringLiteral("is not in the list")));

    Clients clients(port, 1);
    ASSERT_TRUE(clients.waitReady());
    play(QStringLiteral("vsink2"), QStringLiteral("utterance.wav"));
    const QList<QStringList> received = clients.results();
    ASSERT_EQ(received.size(), 1);
    expectUtterance(received[0]);
}
