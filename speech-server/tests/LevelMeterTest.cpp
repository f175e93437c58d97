/*
 * Checks the level meter's peakLevel and frameBytes against hand-built PCM blocks. Small helpers
 * build a 16000 Hz QAudioFormat and encode sample values into raw bytes in a chosen byte order.
 * Each table row pairs a format, a block and the expected peak, and one loop feeds every row to
 * peakLevel. The rows cover sample sizes and types, byte order, channel counts, the most negative
 * values, and float scaling and clamping. They also cover the layouts and blocks that must read as
 * silence.
 */
#include "LevelMeter.h"

#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

using Quor::Vosk::frameBytes;
using Quor::Vosk::peakLevel;

namespace {

QAudioFormat format(int sampleSize, QAudioFormat::SampleType type, int channels = 1,
    QAudioFormat::Endian order = QAudioFormat::LittleEndian)
{
    QAudioFormat f;
    f.setSampleRate(16000);
    f.setChannelCount(channels);
    f.setSampleSize(sampleSize);
    f.setSampleType(type);
    f.setByteOrder(order);
    f.setCodec(QStringLiteral("audio/pcm"));
    return f;
}

template <typename T>
QByteArray samples(std::initializer_list<T> values, QAudioFormat::Endian order = QAudioFormat::LittleEndian)
{
    QByteArray bytes;
    for (T v : values) {
        uchar raw[sizeof(T)];
        if (order == QAudioFormat::BigEndian)
            qToBigEndian<T>(v, raw);
        else
            qToLittleEndian<T>(v, raw);
        bytes.append(reinterpret_cast<const char*>(raw), sizeof(T));
    }
    return bytes;
}

// Float samples go through samples<quint32> as their raw bit pattern, so float blocks are always
// little-endian, which matches format()'s default byte order.
QByteArray floats(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float v : values) {
        quint32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        bytes += samples<quint32>({bits});
    }
    return bytes;
}

struct Case {
    std::string name;
    QAudioFormat format;
    QByteArray block;
    // quint32 because the largest expected peaks, 2147483648 for the 32-bit minimum and 4294967295
    // for clamped floats, do not fit a signed 32-bit value.
    quint32 peak;
};

} // namespace

TEST(LevelMeter, PeakPerSampleLayout)
{
    using F = QAudioFormat;
    // Worked rows: 16-bit -32768 gives 32768, one past qint16's range. Float -0.5 gives 0.5 × 2^31
    // = 1073741824. Float 3.0 would be 3 × 2^31, above 32 bits, so it clamps to 4294967295. With
    // two 16-bit channels a frame is 4 bytes, so the 6-byte block {10, 20, 30000} keeps one whole
    // frame and peaks at 20.
    const Case cases[] = {
        {"8-bit unsigned is the byte", format(8, F::UnSignedInt), QByteArray("\x10\xC8\x05", 3), 200},
        {"8-bit signed is the magnitude", format(8, F::SignedInt), QByteArray("\x10\x9C\x05", 3), 100},
        {"8-bit signed minimum", format(8, F::SignedInt), QByteArray("\x80", 1), 128},
        {"16-bit signed little-endian", format(16, F::SignedInt), samples<qint16>({3, -1200, 1100}), 1200},
        {"16-bit signed minimum", format(16, F::SignedInt), samples<qint16>({-32768}), 32768},
        {"16-bit signed big-endian", format(16, F::SignedInt, 1, F::BigEndian),
            samples<qint16>({-300, 250}, F::BigEndian), 300},
        {"16-bit unsigned", format(16, F::UnSignedInt), samples<quint16>({40000, 5}), 40000},
        {"32-bit signed", format(32, F::SignedInt), samples<qint32>({-70000, 1}), 70000},
        {"32-bit signed minimum", format(32, F::SignedInt), samples<qint32>({std::numeric_limits<qint32>::min()}),
            2147483648u},
        {"32-bit unsigned big-endian", format(32, F::UnSignedInt, 1, F::BigEndian),
            samples<quint32>({4000000000u}, F::BigEndian), 4000000000u},
        {"32-bit float scaled by 2^31", format(32, F::Float), floats({0.25f, -0.5f}), 1073741824u},
        {"32-bit float full scale", format(32, F::Float), floats({-1.0f}), 2147483648u},
        {"32-bit float beyond full scale is clamped", format(32, F::Float), floats({3.0f}), 4294967295u},
        {"32-bit float NaN counts as silence", format(32, F::Float), floats({std::numeric_limits<float>::quiet_NaN()}),
            0},
        {"24-bit samples are not measured", format(24, F::SignedInt), QByteArray("\x00\x7F\x7F", 3), 0},
        {"16-bit float is not measured", format(16, F::Float), samples<qint16>({30000}), 0},
        {"every channel counts", format(16, F::SignedInt, 2), samples<qint16>({10, -20, 30, 4000}), 4000},
        {"a partial frame is ignored", format(16, F::SignedInt, 2), samples<qint16>({10, 20, 30000}), 20},
        {"an empty block is silent", format(16, F::SignedInt), QByteArray(), 0},
        {"4-bit samples have no frame size", format(4, F::SignedInt), QByteArray("\x7F\x7F", 2), 0},
        {"no channels have no frame size", format(16, F::SignedInt, 0), samples<qint16>({30000}), 0},
    };
    for (const Case& c : cases) {
        // All rows share one EXPECT_EQ, so the trace names the row that failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(peakLevel(c.format, c.block.constData(), c.block.size()), c.peak);
    }
}

TEST(LevelMeter, FrameBytes)
{
    // Bytes per frame are bytes per sample times channels: 2 × 1 = 2, 4 × 2 = 8, 1 × 6 = 6. A
    // 4-bit sample size or zero channels must give 0, the same layouts the peak table treats as
    // silence.
    EXPECT_EQ(frameBytes(format(16, QAudioFormat::SignedInt, 1)), 2);
    EXPECT_EQ(frameBytes(format(32, QAudioFormat::Float, 2)), 8);
    EXPECT_EQ(frameBytes(format(8, QAudioFormat::UnSignedInt, 6)), 6);
    EXPECT_EQ(frameBytes(format(4, QAudioFormat::SignedInt, 1)), 0);
    EXPECT_EQ(frameBytes(format(16, QAudioFormat::SignedInt, 0)), 0);
}
