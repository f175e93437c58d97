// Audio capture: records 16 kHz mono 16-bit audio from one input device into
// an AudioInfo and relays its recognition updates.
#pragma once

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QObject>
#include <QString>

class QAudioInput;

namespace Quor::Vosk {

class AudioInfo;

class InputTest : public QObject {
    Q_OBJECT

public:
    // Starts capture and recognition at once.
    explicit InputTest(QAudioDeviceInfo device, QObject* parent = nullptr);

signals:
    void update(QString text);

public slots:
    void refreshDisplay(QString text);

private:
    void initializeAudio();

    QAudioDeviceInfo m_device;
    AudioInfo* m_audioInfo = nullptr;
    QAudioFormat m_format;
    QAudioInput* m_audioInput = nullptr;
};

} // namespace Quor::Vosk
