// The named stopwatch that times a connect and its launch calls, and the tick marks traced beside it.
//
// A stopwatch belongs to the thread that started it (the host's apartment thread for a launch); the times are
// tick counts and go only to the trace. No shared state, no locks.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

struct Stopwatch {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t elapsed;  // milliseconds
    const char* name;       // a constant, not owned
};

// A new stopwatch started now, or null without memory.
Stopwatch* Stopwatch_Start(const char* name);
// Stops, traces and frees the stopwatch: 0, or 10 for none.
QcoStatus Stopwatch_Stop(Stopwatch* watch);
// The owner of a stopwatch: started at construction, stopped and traced when the scope ends.
class ScopedStopwatch {
public:
    explicit ScopedStopwatch(const char* name) : watch_(Stopwatch_Start(name)) {}
    ~ScopedStopwatch() { Stopwatch_Stop(watch_); }
    ScopedStopwatch(const ScopedStopwatch&) = delete;
    ScopedStopwatch& operator=(const ScopedStopwatch&) = delete;

private:
    Stopwatch* watch_;
};

// The current tick count, traced with the name.
std::uint32_t Stopwatch_Mark(const char* name);
