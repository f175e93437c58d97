// The audio input devices as the server numbers them: 0 is the system's
// default device, 1.. the available input devices in listing order.
#pragma once

#include <QAudioDeviceInfo>
#include <QList>

namespace Quor::Vosk {

struct InputDevices {
    QAudioDeviceInfo defaultDevice;
    QList<QAudioDeviceInfo> available;

    static InputDevices scan();

    // Writes the numbered list on the warning stream, default marked " * ".
    void log() const;

    // Device `number`; a number outside the list (negative or past its end)
    // falls back to the default device with a warning.
    QAudioDeviceInfo choose(int number) const;
};

} // namespace Quor::Vosk
