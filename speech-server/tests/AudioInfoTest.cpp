// AudioInfo driven with synthetic blocks and the stand-in recognizer
// (test-vosk), which is linked into this test in place of libvosk.
#include "AudioInfo.h"
#include "TestRecognizer.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Quor::Vosk::AudioInfo;

namespace {

constexpr int kBlockSamples = 1600; // 0.1 s at 16 kHz

QAudioFormat captureFormat(int sampleSize = 16)
{
    QAudioFormat f;
    f.setSampleRate(16000);
    f.setChannelCount(1);
    f.setSampleSize(sampleSize);
    f.setSampleType(QAudioFormat::SignedInt);
    f.setByteOrder(QAudioFormat::LittleEndian);
    f.setCodec(QStringLiteral("audio/pcm"));
    return f;
}

// A block of 16-bit silence with one sample of the given value.
QByteArray block(qint16 peak)
{
    // The block is 3200 bytes of zero samples. The single sample at byte 200 carries the peak,
    // little-endian. For example, -100 is stored as 0x9C at byte 200 and 0xFF at byte 201.
    QByteArray bytes(kBlockSamples * 2, '\0');
    const auto value = quint16(peak);
    bytes[200] = char(value & 0xFF);
    bytes[201] = char(value >> 8);
    return bytes;
}

// Runs each test in a fresh current folder, with or without a model folder.
class AudioInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_folder.path()));
        vosk_test_set_final_after(0);
        m_before = vosk_test_counters();
    }
    // The previous folder is restored before m_folder is destroyed, so the process is not left
    // inside the removed temporary folder.
    void TearDown() override { QDir::setCurrent(m_previous); }

    void makeFolder(const QString& path) { ASSERT_TRUE(QDir(m_folder.path()).mkpath(path)); }

    std::unique_ptr<AudioInfo> makeAudioInfo(const QAudioFormat& format = captureFormat())
    {
        // The model folder is looked up relative to the current folder, which SetUp made the fresh
        // temporary one.
        auto info = std::make_unique<AudioInfo>(format, nullptr);
        // The connection is made before start(), so every update from the first write on is
        // collected in order.
        QObject::connect(
            info.get(), &AudioInfo::update, [this](const QString& text) { updates.push_back(text.toStdString()); });
        info->start();
        return info;
    }

    void feed(AudioInfo& info, qint16 peak, int count = 1)
    {
        const QByteArray b = block(peak);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(info.write(b), b.size());
    }

    // These are differences from SetUp's snapshot, counting only what this test caused.
    int recognizersCreated() const { return vosk_test_counters().recognizersCreated - m_before.recognizersCreated; }
    long blocksBefore() const { return m_before.blocksAccepted; }
    int recognizersFreed() const { return vosk_test_counters().recognizersFreed - m_before.recognizersFreed; }

    std::vector<std::string> updates;

private:
    QTemporaryDir m_folder;
    QString m_previous;
    VoskTestCounters m_before{};
};

} // namespace

TEST_F(AudioInfoTest, WithoutModelNoRecognizerIsCreatedAndNothingIsSent)
{
    auto info = makeAudioInfo();
    EXPECT_FALSE(info->hasRecognizer());
    // There are 2100 quiet blocks after the loud ones, more than the 2049 that trigger a silence
    // reset elsewhere, yet no recognizer appears.
    feed(*info, 20000, 3);
    feed(*info, 0, 2100);
    EXPECT_EQ(recognizersCreated(), 0);
    // An unchanged blocksAccepted proves accept_waveform was never called without a recognizer.
    EXPECT_EQ(vosk_test_counters().blocksAccepted, blocksBefore());
    EXPECT_TRUE(updates.empty());
}

TEST_F(AudioInfoTest, ModelFromModelFolderFirstThenQuorModules)
{
    makeFolder(QStringLiteral("QuorModules/model"));
    {
        auto info = makeAudioInfo();
        EXPECT_TRUE(info->hasRecognizer());
        // The path is relative, because the lookup runs in the temporary current folder.
        EXPECT_STREQ(vosk_test_last_model_path(), "QuorModules/model");
    }
    // With both folders present, "model" is chosen over "QuorModules/model".
    makeFolder(QStringLiteral("model"));
    auto info = makeAudioInfo();
    EXPECT_STREQ(vosk_test_last_model_path(), "model");
    info.reset();
    // The first instance freed its recognizer at the end of its scope, and the second on reset.
    EXPECT_EQ(recognizersFreed(), 2);
}

TEST_F(AudioInfoTest, PartialAndFinalUpdateTexts)
{
    makeFolder(QStringLiteral("model"));
    // 5 × 1600 = 8000 quiet samples. After two loud blocks, each quiet block adds 1600, so the
    // fifth reaches 8000 and accept_waveform returns 1. That gives partials speech 1 and speech 2,
    // four more speech 2 from quiet blocks 1–4, and then the final.
    vosk_test_set_final_after(5 * kBlockSamples);
    auto info = makeAudioInfo();
    feed(*info, 0, 2);    // silence before speech: empty partials are dropped
    feed(*info, 5000, 2); // speech
    feed(*info, 0, 5);    // the fifth quiet block ends the utterance
    feed(*info, 0, 2);    // after the final: empty again
    const std::vector<std::string> expected = {
        R"({"final":false,"partial":"speech 1"})",
        R"({"final":false,"partial":"speech 2"})",
        R"({"final":false,"partial":"speech 2"})",
        R"({"final":false,"partial":"speech 2"})",
        R"({"final":false,"partial":"speech 2"})",
        R"({"final":false,"partial":"speech 2"})",
        "{\"final\":true,\"text\":\"\xD1\x80\xD0\xB5\xD1\x87\xD1\x8C 2\"}",
    };
    EXPECT_EQ(updates, expected);
}

// A silence reset replaces the recognizer, counted as one more created and one freed. It needs a
// loud block, measured by AudioInfo's own level, followed by 2049 quiet blocks.
TEST_F(AudioInfoTest, SilenceResetAtThe2049thQuietBlockAfterSpeech)
{
    makeFolder(QStringLiteral("model"));
    auto info = makeAudioInfo();
    ASSERT_EQ(recognizersCreated(), 1);
    feed(*info, 5000);
    feed(*info, 0, 2048);
    EXPECT_EQ(recognizersCreated(), 1) << "the 2048th quiet block must not reset";
    EXPECT_EQ(updates.size(), 1u + 2048u) << "every block re-sends the unchanged partial";
    feed(*info, 0);
    EXPECT_EQ(recognizersCreated(), 2);
    EXPECT_EQ(recognizersFreed(), 1);
    // The 2049th block's own partial, then the partial taken just before the reset.
    ASSERT_EQ(updates.size(), 1u + 2049u + 1u);
    EXPECT_EQ(updates.back(), R"({"final":false,"partial":"speech 1"})");

    // Long silence after the reset: no further resets, nothing to send.
    feed(*info, 0, 5000);
    EXPECT_EQ(recognizersCreated(), 2);
    EXPECT_EQ(updates.size(), 1u + 2049u + 1u);

    // New speech arms the reset again.
    feed(*info, 5000);
    feed(*info, 0, 2049);
    EXPECT_EQ(recognizersCreated(), 3);
}

TEST_F(AudioInfoTest, LevelThresholdIsOneHundred)
{
    makeFolder(QStringLiteral("model"));
    auto info = makeAudioInfo();
    feed(*info, 99); // below the threshold: still quiet since the reset
    feed(*info, 0, 2100);
    EXPECT_EQ(recognizersCreated(), 1);
    // -100 tests that the level uses the magnitude, not the signed value.
    feed(*info, -100); // a magnitude of 100 counts as loud
    feed(*info, 0, 2049);
    EXPECT_EQ(recognizersCreated(), 2);
    EXPECT_TRUE(updates.empty()) << "the stand-in recognizer hears nothing this faint";
}

// The threshold of 100 in every sample layout: a block whose one sample has
// the value 99 leaves the recognizer alone after 2049 quiet blocks, one with
// the value 100 makes the silence reset happen.
TEST_F(AudioInfoTest, ThresholdInEverySampleLayout)
{
    makeFolder(QStringLiteral("model"));
    struct Layout {
        const char* name;
        int sampleSize;
        QAudioFormat::SampleType type;
        QAudioFormat::Endian order;
        // Signed layouts encode the value negated, so magnitude is what they test.
        std::function<QByteArray(int)> sample; // one sample with value `v`
    };
    auto little = [](auto v) {
        QByteArray b(int(sizeof v), '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const Layout layouts[] = {
        {"8-bit unsigned", 8, QAudioFormat::UnSignedInt, QAudioFormat::LittleEndian,
            [](int v) { return QByteArray(1, char(v)); }},
        {"8-bit signed", 8, QAudioFormat::SignedInt, QAudioFormat::LittleEndian,
            [](int v) { return QByteArray(1, char(-v)); }},
        {"16-bit signed big-endian", 16, QAudioFormat::SignedInt, QAudioFormat::BigEndian,
            [](int v) {
                QByteArray b(2, '\0');
                qToBigEndian(qint16(-v), b.data());
                return b;
            }},
        {"32-bit signed", 32, QAudioFormat::SignedInt, QAudioFormat::LittleEndian,
            [&](int v) { return little(qint32(-v)); }},
        {"32-bit unsigned", 32, QAudioFormat::UnSignedInt, QAudioFormat::LittleEndian,
            [&](int v) { return little(quint32(v)); }},
        {"32-bit float", 32, QAudioFormat::Float, QAudioFormat::LittleEndian,
            [&](int v) {
                // Dividing by 2^31 gives the same fraction of full scale as the integer 100 in the
                // 32-bit signed layout.
                const float f = float(v) / 2147483648.0f;
                quint32 bits;
                std::memcpy(&bits, &f, sizeof bits);
                return little(bits);
            }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        QAudioFormat format = captureFormat(layout.sampleSize);
        format.setSampleType(layout.type);
        format.setByteOrder(layout.order);
        // The silence is 400 zero samples in the layout's width. The test sample sits between two
        // such runs in one write, away from the block edges.
        const QByteArray silence(400 * (layout.sampleSize / 8), '\0');
        for (int value : {99, 100}) {
            // Each value gets a fresh AudioInfo. The expected difference is 1 for its own
            // recognizer, or 2 when the silence reset also happened.
            const int before = recognizersCreated();
            auto info = makeAudioInfo(format);
            info->write(silence + layout.sample(value) + silence);
            for (int i = 0; i < 2049; ++i)
                info->write(silence);
            EXPECT_EQ(recognizersCreated() - before, value == 100 ? 2 : 1) << "sample value " << value;
        }
    }
}

TEST_F(AudioInfoTest, FormatWithoutFrameSizeTurnsLevelMeasurementOff)
{
    makeFolder(QStringLiteral("model"));
    // With 4-bit samples QAudioFormat reports 0 bytes per frame, so no level can be measured.
    auto info = makeAudioInfo(captureFormat(4));
    feed(*info, 5000);
    feed(*info, 0, 2100);
    EXPECT_EQ(recognizersCreated(), 1) << "no silence reset without level measurement";
    EXPECT_FALSE(updates.empty()) << "recognition itself goes on";
}

TEST_F(AudioInfoTest, CheckResultAndUpdateResult)
{
    auto info = makeAudioInfo();
    struct Case {
        const char* json;
        bool accepted;
    };
    // Only a JSON object whose "partial" or "text" is a non-empty string is accepted. An empty
    // text with a non-empty partial passes, while a non-string text, an array, a bare string,
    // invalid JSON and an empty input are refused.
    const Case checks[] = {
        {R"({"partial":"hello"})", true},
        {R"({"text":"hello world"})", true},
        {R"({"text":"","partial":"x"})", true},
        {R"({"text":""})", false},
        {R"({"partial":""})", false},
        {R"({"text":"","partial":""})", false},
        {R"({"result":[]})", false},
        {R"({"text":5})", false},
        {R"(["hello"])", false},
        {R"("hello")", false},
        {"not json", false},
        {"", false},
    };
    for (const Case& c : checks) {
        QString json = QString::fromUtf8(c.json);
        EXPECT_EQ(info->checkResult(json), c.accepted) << c.json;
    }

    QString partial = QStringLiteral("{\n  \"partial\" : \"hello\"\n}");
    EXPECT_EQ(info->updateResult(partial, false).toStdString(), R"({"final":false,"partial":"hello"})");
    // The expected output shows keys in alphabetical order, as QJsonObject keeps them, with
    // "final" added and "result" kept.
    QString final = QString::fromUtf8(R"({"text":"привет","result":[{"word":"привет","conf":1}]})");
    EXPECT_EQ(info->updateResult(final, true),
        QString::fromUtf8(R"({"final":true,"result":[{"conf":1,"word":"привет"}],"text":"привет"})"));
    QString notAnObject = QStringLiteral("[1,2]");
    // Input that is not an object comes back unchanged, without "final".
    EXPECT_EQ(info->updateResult(notAnObject, true), notAnObject);
}
