// Write-only device that receives captured audio, feeds it to the Vosk
// recognizer and emits the recognizer's non-empty results as update texts.
#pragma once

#include "VoskApi.h"

#include <QAudioFormat>
#include <QIODevice>
#include <QString>

namespace Quor::Vosk {

class AudioInfo : public QIODevice {
    Q_OBJECT

public:
    // Loads the model from "model", else "QuorModules/model" (relative to the
    // current folder), and creates a 16 kHz recognizer when a model loaded.
    AudioInfo(const QAudioFormat& format, QObject* parent);
    ~AudioInfo() override;

    void start();
    void stop();

    qint64 readData(char* data, qint64 maxlen) override;
    // Consumes one captured block; always takes all of it.
    qint64 writeData(const char* data, qint64 len) override;

    // True when `json` is an object with a non-empty "text" or "partial".
    bool checkResult(QString& json);
    // `json` with the member "final" set, written compactly; unchanged when it
    // is not a JSON object.
    QString updateResult(QString& json, bool final);

    bool hasRecognizer() const { return m_recognizer != nullptr; }

signals:
    void update(QString text);

private:
    void measureLevel(const char* data, qint64 len);
    void recognize(const char* data, int len);
    void resetAfterSilence();
    void emitIfUseful(const char* result, bool final);

    decltype(&vosk_model_new) m_modelNew;
    decltype(&vosk_model_free) m_modelFree;
    decltype(&vosk_recognizer_new) m_recognizerNew;
    decltype(&vosk_recognizer_free) m_recognizerFree;
    decltype(&vosk_recognizer_final_result) m_finalResult;
    decltype(&vosk_recognizer_accept_waveform) m_acceptWaveform;
    decltype(&vosk_recognizer_partial_result) m_partialResult;

    VoskModel* m_model = nullptr;
    VoskRecognizer* m_recognizer = nullptr;

    QAudioFormat m_format;

    bool m_resetOnSilence = true;
    bool m_measureLevel = true;
    bool m_quietSinceReset = true;
    int m_quietBlocks = 0;
    int m_quietBlockLimit = 2048;
    int m_levelThreshold = 100;
};

} // namespace Quor::Vosk
