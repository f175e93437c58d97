// Test-only controls of the stand-in recognizer library (TestRecognizer.cpp).
#pragma once

extern "C" {

struct VoskTestCounters {
    int modelsLoaded;
    int recognizersCreated;
    int recognizersFreed;
    long blocksAccepted;
};

void vosk_test_set_final_after(long quiet_samples);
VoskTestCounters vosk_test_counters();
const char* vosk_test_last_model_path();
}
