/*
 * Computes the peak sample value of an audio block for level metering. peakLevel walks the block's
 * whole frames sample by sample. sampleValue reads each sample in the format's size, type and byte
 * order, and turns signed and float samples into unsigned magnitudes.
 */
#include "LevelMeter.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace Quor::Vosk {

namespace {

template <typename T>
T load(const uchar* p, QAudioFormat::Endian order)
{
    return order == QAudioFormat::BigEndian ? qFromBigEndian<T>(p) : qFromLittleEndian<T>(p);
}

// Magnitude of a signed value as an unsigned number; the most negative value
// has no positive counterpart in its own type.
template <typename S>
quint32 magnitude(S value)
{
    // The value is widened to 64 bits first, so -128 for 8 bits gives 128 and -2147483648 for 32
    // bits gives 2147483648, which still fits.
    return quint32(value < 0 ? -qint64(value) : qint64(value));
}

quint32 floatMagnitude(float sample)
{
    const double scaled = std::fabs(double(sample)) * 2147483648.0;
    // For example, 0.5 gives 1073741824 and 1.0 gives 2147483648. From 2.0 up the value is clamped
    // to 0xFFFFFFFF, and NaN, which fails every comparison, gives 0.
    if (!(scaled < 4294967296.0)) // also NaN
        return std::isnan(scaled) ? 0 : 0xFFFFFFFFu;
    return quint32(scaled);
}

quint32 sampleValue(const QAudioFormat& format, const uchar* p)
{
    const QAudioFormat::Endian order = format.byteOrder();
    const QAudioFormat::SampleType type = format.sampleType();
    switch (format.sampleSize()) {
    case 8:
        if (type == QAudioFormat::UnSignedInt)
            return *p;
        if (type == QAudioFormat::SignedInt)
            return magnitude(qint8(*p));
        return 0;
    case 16:
        if (type == QAudioFormat::UnSignedInt)
            return load<quint16>(p, order);
        if (type == QAudioFormat::SignedInt)
            return magnitude(load<qint16>(p, order));
        return 0;
    case 32:
        if (type == QAudioFormat::UnSignedInt)
            return load<quint32>(p, order);
        if (type == QAudioFormat::SignedInt)
            return magnitude(load<qint32>(p, order));
        if (type == QAudioFormat::Float) {
            const quint32 bits = load<quint32>(p, order);
            float sample;
            std::memcpy(&sample, &bits, sizeof sample);
            return floatMagnitude(sample);
        }
        return 0;
    // Widths other than 8, 16 and 32 bits read as 0.
    default:
        return 0;
    }
}

} // namespace

int frameBytes(const QAudioFormat& format)
{
    const int sampleBytes = format.sampleSize() / 8;
    if (sampleBytes <= 0 || format.channelCount() <= 0)
        return 0;
    return sampleBytes * format.channelCount();
}

quint32 peakLevel(const QAudioFormat& format, const char* data, qint64 len)
{
    const int frame = frameBytes(format);
    if (frame == 0 || !data || len <= 0)
        return 0;
    const int sampleBytes = format.sampleSize() / 8;
    // Trailing bytes of a partial frame are skipped. For example, 16-bit stereo (4-byte frames)
    // with len 10 reads 8 bytes, which is four samples.
    const qint64 usable = len - len % frame;
    const auto* bytes = reinterpret_cast<const uchar*>(data);
    quint32 peak = 0;
    for (qint64 offset = 0; offset < usable; offset += sampleBytes)
        peak = qMax(peak, sampleValue(format, bytes + offset));
    return peak;
}

} // namespace Quor::Vosk
