// Peak level of a block of captured audio, used to tell speech from silence.
#pragma once

#include <QAudioFormat>
#include <QtGlobal>

namespace Quor::Vosk {

// Bytes per frame (sample width times channels); 0 for a format whose
// samples are narrower than 8 bits or that has no channels.
int frameBytes(const QAudioFormat& format);

// The largest sample value of the block's whole frames, every channel, as an
// unsigned number: unsigned samples as they are, signed ones as magnitudes,
// 32-bit float ones as magnitude times 2^31 (clamped to 32 bits); 0 for
// sample layouts it does not know and for a format with a frame size of 0.
quint32 peakLevel(const QAudioFormat& format, const char* data, qint64 len);

} // namespace Quor::Vosk
