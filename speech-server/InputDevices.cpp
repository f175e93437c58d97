/*
 * Numbers the audio input devices for the server and turns a number back into a device. scan takes
 * a snapshot that log and choose then read.
 */
#include "InputDevices.h"

#include <QDebug>

namespace Quor::Vosk {

InputDevices InputDevices::scan()
{
    InputDevices devices;
    devices.defaultDevice = QAudioDeviceInfo::defaultInputDevice();
    devices.available = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    return devices;
}

void InputDevices::log() const
{
    qWarning().noquote().nospace() << 0 << " --- " << defaultDevice.deviceName();
    for (int i = 0; i < available.size(); ++i) {
        const QAudioDeviceInfo& device = available.at(i);
        // Devices are matched by name, and a null default device marks no entry.
        const bool isDefault = !defaultDevice.isNull() && device.deviceName() == defaultDevice.deviceName();
        qWarning().noquote().nospace() << i + 1 << " --- " << device.deviceName() << (isDefault ? " * " : "");
    }
}

QAudioDeviceInfo InputDevices::choose(int number) const
{
    if (number == 0)
        return defaultDevice;
    // For example, with three devices, 3 gives available.at(2), while 4 or -1 falls back to the
    // default.
    if (number < 0 || number > available.size()) {
        qWarning().noquote().nospace() << "Audio device number " << number << " is not in the list (0 to "
                                       << available.size() << "); using the default input device";
        return defaultDevice;
    }
    return available.at(number - 1);
}

} // namespace Quor::Vosk
