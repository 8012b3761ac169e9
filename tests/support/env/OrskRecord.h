// What the recording configuration-service library keeps of the calls it was given, as its export Recorder_State
// hands it to a test. The library and the test read the one layout.
#pragma once

#include <cstdint>

struct OrskRecord {
    int initCalls;
    char product[64];
    char section[64];
    char name[64];
    std::int32_t valueSeen;
};
