// The part of the Vosk speech-recognition library's C interface that the
// server uses. libvosk.so ships without a header, so the functions are
// declared here from the library's documented interface.
#pragma once

extern "C" {

typedef struct VoskModel VoskModel;
typedef struct VoskRecognizer VoskRecognizer;

// Loads the model stored in the folder `model_path`; null when the folder
// holds no loadable model.
VoskModel* vosk_model_new(const char* model_path);
void vosk_model_free(VoskModel* model);

// Creates a recognizer for audio at `sample_rate` Hz. `model` must not be
// null: the library does not check it.
VoskRecognizer* vosk_recognizer_new(VoskModel* model, float sample_rate);
void vosk_recognizer_free(VoskRecognizer* recognizer);

// Feeds `length` bytes of 16-bit mono PCM. Returns 1 when an utterance has
// ended (the final result is ready), 0 when it goes on, -1 on an error.
int vosk_recognizer_accept_waveform(VoskRecognizer* recognizer, const char* data, int length);

// JSON texts owned by the recognizer, valid until its next call:
// {"partial":"..."} for the utterance so far, {"text":"..."} once it ended.
const char* vosk_recognizer_partial_result(VoskRecognizer* recognizer);
const char* vosk_recognizer_final_result(VoskRecognizer* recognizer);

// -1 silences the library's own messages, 0 keeps the default ones.
void vosk_set_log_level(int log_level);
}
