/*
 * Sets up capture once in the constructor. It settles the audio format, builds an AudioInfo for
 * that format, relays its updates through refreshDisplay to update, and starts the audio input
 * pushing blocks into it.
 */
#include "InputTest.h"

#include "AudioInfo.h"

#include <QAudioInput>
#include <QDebug>

#include <utility>

namespace Quor::Vosk {

InputTest::InputTest(QAudioDeviceInfo device, QObject* parent)
    : QObject(parent)
    , m_device(std::move(device))
{
    initializeAudio();
}

void InputTest::refreshDisplay(QString text) { emit update(text); }

void InputTest::initializeAudio()
{
    m_format.setSampleRate(16000);
    m_format.setChannelCount(1);
    m_format.setSampleSize(16);
    m_format.setSampleType(QAudioFormat::SignedInt);
    m_format.setByteOrder(QAudioFormat::LittleEndian);
    m_format.setCodec(QStringLiteral("audio/pcm"));

    if (m_device.isNull())
        qWarning().noquote() << "No audio input device available: nothing will be captured";
    else if (!m_device.isFormatSupported(m_format)) {
        qWarning() << "Default format not supported - trying to use nearest";
        // The nearest format replaces the one asked for, and the AudioInfo below is built with it.
        m_format = m_device.nearestFormat(m_format);
        qWarning() << m_format.codec();
    }

    delete m_audioInfo;
    m_audioInfo = new AudioInfo(m_format, this);
    connect(m_audioInfo, &AudioInfo::update, this, &InputTest::refreshDisplay);

    m_audioInput = new QAudioInput(m_device, m_format, this);
    connect(m_audioInput, &QAudioInput::stateChanged, this, [this](QAudio::State state) {
        // Only a stop caused by an error is reported; an ordinary stop stays silent.
        if (state == QAudio::StoppedState && m_audioInput->error() != QAudio::NoError)
            qWarning().noquote() << "Audio capture from" << m_device.deviceName() << "stopped, error"
                                 << m_audioInput->error();
    });
    // The AudioInfo is opened for writing before capture starts pushing blocks into it.
    m_audioInfo->start();
    m_audioInput->start(m_audioInfo);
}

} // namespace Quor::Vosk
