// A stand-in for libvosk.so with the same C functions, for tests: it
// "recognizes" loudness instead of words, deterministically.
//
// - A model loads from any existing folder; a missing one gives null, as the
//   real library does.
// - Every block of 16-bit little-endian mono audio whose peak reaches
//   kLoudPeak counts as one spoken block. While an utterance runs the partial
//   result is {"partial":"speech N"}, N being its spoken blocks so far.
// - Once an utterance is followed by `finalAfterQuietSamples` quiet samples,
//   accept_waveform returns 1 and the final result is {"text":"речь N"};
//   the utterance then starts afresh.
//
// Extra functions (vosk_test_*) let in-process tests steer and observe it.
#include "TestRecognizer.h"

#include <sys/stat.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#define VOSK_TEST_EXPORT extern "C" __attribute__((visibility("default")))

struct VoskModel {
    std::string path;
};

struct VoskRecognizer {
    VoskModel* model = nullptr;
    float sampleRate = 0;
    long spokenBlocks = 0;
    long quietSamples = 0;
    std::string result;
};

namespace {

constexpr int kLoudPeak = 2000;

struct Counters {
    std::mutex mutex;
    int modelsLoaded = 0;
    int recognizersCreated = 0;
    int recognizersFreed = 0;
    long blocksAccepted = 0;
    std::string lastModelPath;
    long finalAfterQuietSamples = 8000; // half a second at 16 kHz
};

Counters& counters()
{
    static Counters c;
    return c;
}

int peakOf(const char* data, int length)
{
    int peak = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (int i = 0; i + 1 < length; i += 2) {
        const int sample = int16_t(uint16_t(bytes[i] | (bytes[i + 1] << 8)));
        peak = std::max(peak, std::abs(sample));
    }
    return peak;
}

} // namespace

VOSK_TEST_EXPORT VoskModel* vosk_model_new(const char* model_path)
{
    struct stat st { };
    if (!model_path || stat(model_path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "ERROR (test recognizer): no model folder \"%s\"\n", model_path ? model_path : "");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(counters().mutex);
    ++counters().modelsLoaded;
    counters().lastModelPath = model_path;
    return new VoskModel{model_path};
}

VOSK_TEST_EXPORT void vosk_model_free(VoskModel* model) { delete model; }

VOSK_TEST_EXPORT VoskRecognizer* vosk_recognizer_new(VoskModel* model, float sample_rate)
{
    if (!model) {
        // The real library would crash here; make the mistake loud.
        std::fprintf(stderr, "FATAL (test recognizer): vosk_recognizer_new without a model\n");
        std::abort();
    }
    std::lock_guard<std::mutex> lock(counters().mutex);
    ++counters().recognizersCreated;
    auto* recognizer = new VoskRecognizer;
    recognizer->model = model;
    recognizer->sampleRate = sample_rate;
    return recognizer;
}

VOSK_TEST_EXPORT void vosk_recognizer_free(VoskRecognizer* recognizer)
{
    if (!recognizer)
        return;
    std::lock_guard<std::mutex> lock(counters().mutex);
    ++counters().recognizersFreed;
    delete recognizer;
}

VOSK_TEST_EXPORT int vosk_recognizer_accept_waveform(VoskRecognizer* recognizer, const char* data, int length)
{
    long finalAfter;
    {
        std::lock_guard<std::mutex> lock(counters().mutex);
        ++counters().blocksAccepted;
        finalAfter = counters().finalAfterQuietSamples;
    }
    if (peakOf(data, length) >= kLoudPeak) {
        ++recognizer->spokenBlocks;
        recognizer->quietSamples = 0;
    } else if (recognizer->spokenBlocks > 0) {
        recognizer->quietSamples += length / 2;
    }
    return recognizer->spokenBlocks > 0 && finalAfter > 0 && recognizer->quietSamples >= finalAfter ? 1 : 0;
}

VOSK_TEST_EXPORT const char* vosk_recognizer_partial_result(VoskRecognizer* recognizer)
{
    recognizer->result = recognizer->spokenBlocks > 0
        ? "{\n  \"partial\" : \"speech " + std::to_string(recognizer->spokenBlocks) + "\"\n}"
        : "{\n  \"partial\" : \"\"\n}";
    return recognizer->result.c_str();
}

VOSK_TEST_EXPORT const char* vosk_recognizer_final_result(VoskRecognizer* recognizer)
{
    recognizer->result = recognizer->spokenBlocks > 0
        ? "{\n  \"text\" : \"речь " + std::to_string(recognizer->spokenBlocks) + "\"\n}"
        : "{\n  \"text\" : \"\"\n}";
    recognizer->spokenBlocks = 0;
    recognizer->quietSamples = 0;
    return recognizer->result.c_str();
}

VOSK_TEST_EXPORT void vosk_set_log_level(int) { }

// Quiet samples after speech that end an utterance; 0: never end one.
VOSK_TEST_EXPORT void vosk_test_set_final_after(long quiet_samples)
{
    std::lock_guard<std::mutex> lock(counters().mutex);
    counters().finalAfterQuietSamples = quiet_samples;
}

VOSK_TEST_EXPORT VoskTestCounters vosk_test_counters()
{
    std::lock_guard<std::mutex> lock(counters().mutex);
    return {
        counters().modelsLoaded, counters().recognizersCreated, counters().recognizersFreed, counters().blocksAccepted};
}

// The folder of the model loaded last; valid until the next model load.
VOSK_TEST_EXPORT const char* vosk_test_last_model_path()
{
    std::lock_guard<std::mutex> lock(counters().mutex);
    return counters().lastModelPath.c_str();
}
