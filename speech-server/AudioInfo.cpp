/*
 * Turns captured audio blocks into recognition updates. The constructor loads a model and creates
 * a recognizer through stored function pointers. writeData then measures each block's peak level
 * and feeds the block to the recognizer in pieces. Every non-empty final or partial result is
 * tagged with "final" and emitted as update. A long enough quiet stretch after sound frees and
 * recreates the recognizer, once per stretch.
 */
#include "AudioInfo.h"

#include "LevelMeter.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>

namespace Quor::Vosk {

namespace {

constexpr float kSampleRate = 16000.0f;
// Tried in this order, relative to the current folder; the first path that loads wins.
const char* const kModelPaths[] = {"model", "QuorModules/model"};

} // namespace

AudioInfo::AudioInfo(const QAudioFormat& format, QObject* parent)
    : QIODevice(parent)
    , m_modelNew(&vosk_model_new)
    , m_modelFree(&vosk_model_free)
    , m_recognizerNew(&vosk_recognizer_new)
    , m_recognizerFree(&vosk_recognizer_free)
    , m_finalResult(&vosk_recognizer_final_result)
    , m_acceptWaveform(&vosk_recognizer_accept_waveform)
    , m_partialResult(&vosk_recognizer_partial_result)
    , m_format(format)
{
    // frameBytes is 0 for samples narrower than 8 bits or for no channels; for example, 4-bit
    // samples give 4 / 8 = 0.
    if (frameBytes(m_format) == 0) {
        // Without a whole-byte sample there is nothing to measure: blocks then
        // count neither as quiet nor as loud, so no silence reset happens.
        m_measureLevel = false;
        qWarning().noquote() << "Audio format without whole-byte samples (sample size" << m_format.sampleSize()
                             << "bits," << m_format.channelCount()
                             << "channels): level measurement and silence reset are off";
    }

    for (const char* path : kModelPaths) {
        m_model = m_modelNew(path);
        if (m_model) {
            qWarning().noquote() << "Speech model loaded from" << path;
            break;
        }
    }
    if (!m_model) {
        // The recognizer must not be created without a model; the server
        // goes on capturing and serving WebSocket clients, who get no updates.
        qWarning().noquote() << "No speech model found in \"model\" or \"QuorModules/model\": "
                                "recognition is off, WebSocket clients will receive no recognition updates";
        return;
    }
    m_recognizer = m_recognizerNew(m_model, kSampleRate);
    if (!m_recognizer)
        qWarning().noquote() << "The speech recognizer could not be created: recognition is off";
}

AudioInfo::~AudioInfo()
{
    if (m_recognizer)
        m_recognizerFree(m_recognizer);
    if (m_model)
        m_modelFree(m_model);
}

void AudioInfo::start() { open(QIODevice::WriteOnly); }

void AudioInfo::stop() { close(); }

qint64 AudioInfo::readData(char* data, qint64 maxlen)
{
    Q_UNUSED(data)
    Q_UNUSED(maxlen)
    return 0;
}

qint64 AudioInfo::writeData(const char* data, qint64 len)
{
    if (m_measureLevel)
        measureLevel(data, len);
    if (!m_recognizer)
        return len;

    // The recognizer takes the length as an int; a block that big never
    // comes from the audio system, but is fed in pieces all the same.
    for (qint64 offset = 0; offset < len && m_recognizer;) {
        // INT_MAX is rounded down to a multiple of 8 (2147483647 - 7 = 2147483640), so a piece
        // never splits a frame of 1, 2, 4 or 8 bytes.
        const int piece = int(std::min<qint64>(len - offset, INT_MAX - INT_MAX % 8));
        recognize(data + offset, piece);
        offset += piece;
    }

    // m_quietSinceReset stays true after a reset until a loud block clears it, so a quiet stretch
    // resets at most once. With limit 2048, the 2049th consecutive quiet block after sound
    // triggers a reset. At start the flag is true, so silence before any sound causes no reset.
    if (m_resetOnSilence && m_quietBlocks > m_quietBlockLimit && !m_quietSinceReset)
        resetAfterSilence();
    return len;
}

void AudioInfo::measureLevel(const char* data, qint64 len)
{
    const quint32 peak = peakLevel(m_format, data, len);
    // A block whose peak stays under the threshold counts as quiet. A louder block restarts the
    // count and allows the next reset.
    if (peak < quint32(m_levelThreshold)) {
        ++m_quietBlocks;
    } else {
        m_quietSinceReset = false;
        m_quietBlocks = 0;
    }
}

void AudioInfo::recognize(const char* data, int len)
{
    // A nonzero return ends an utterance, so the final result is taken. Otherwise the partial
    // result so far is taken.
    if (m_acceptWaveform(m_recognizer, data, len) != 0)
        emitIfUseful(m_finalResult(m_recognizer), true);
    else
        emitIfUseful(m_partialResult(m_recognizer), false);
}

void AudioInfo::resetAfterSilence()
{
    // The partial text heard so far is sent before the recognizer and its pending audio are
    // discarded.
    emitIfUseful(m_partialResult(m_recognizer), false);
    m_recognizerFree(m_recognizer);
    m_recognizer = m_recognizerNew(m_model, kSampleRate);
    if (!m_recognizer)
        qWarning().noquote() << "The speech recognizer could not be created again: recognition is off";
    m_quietSinceReset = true;
    m_quietBlocks = 0;
}

void AudioInfo::emitIfUseful(const char* result, bool final)
{
    // A null result becomes an empty string, which is not a JSON object and so is never emitted.
    QString json = QString::fromUtf8(result ? result : "");
    if (checkResult(json))
        emit update(updateResult(json, final));
}

bool AudioInfo::checkResult(QString& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return false;
    const QJsonObject object = document.object();
    return !object.value(QStringLiteral("text")).toString().isEmpty() ||
        !object.value(QStringLiteral("partial")).toString().isEmpty();
}

QString AudioInfo::updateResult(QString& json, bool final)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return json;
    QJsonObject object = document.object();
    // For example, {"partial":"hi"} becomes {"final":false,"partial":"hi"}.
    object.insert(QStringLiteral("final"), final);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace Quor::Vosk
