// The one trace front of the tree.
//
// Trace points carry a flag (which kind of message) and a level, and go to the process's event-trace provider
// "QelClient_Controls_Qelclobj" when a session has enabled that flag at that level. A trace point is cheap when
// nothing listens: the enable test reads two words. Tests may install a sink that sees every trace point whose
// flag and level pass the sink's own mask. Any thread may trace; the enable state is read without a lock.
#pragma once

#include <cstdint>

#include "runtime/Format.h"

enum class TraceFlag : std::uint32_t {
    Error = 0x0001,       // JVX_ERROR
    Info = 0x0002,        // JVX_INFO
    Private = 0x0004,     // JVX_PRIVATE
    EntryExit = 0x0008,   // JVX_ENTRYEXIT
    Profile = 0x0010,     // JVX_PROFILE
    UnitTest = 0x0020,    // JVX_UNITTEST
    Warning = 0x0040,     // JVX_WARNING
    Failure = 0x0080,     // JVX_FAILURE
    StartEnd = 0x0100,    // JVX_STARTEND
    LoadUnload = 0x0200,  // JVX_LOADUNLOAD
    Noise = 0x0400,       // JVX_NOISE
    Metrics = 0x0800,     // JVX_METRICS
};

// Levels as the trace sessions use them; a trace point is written at level 9 or above when enabled.
inline constexpr std::uint8_t kTraceLevelDefault = 9;

// Registers the provider (once per process; later calls do nothing) and forgets it again.
void Trace_RegisterProvider();
void Trace_UnregisterProvider();

bool Trace_IsEnabled(TraceFlag flag, std::uint8_t level);
// The provider's flags are tested by two bits only: error trace points by bit 0 ("JVX_ERROR"), every other trace
// point by bit 1 ("JVX_INFO"). True when a session that enabled `enabledFlags` at `enabledLevel` gets the point.
bool Trace_FlagsEnable(std::uint64_t enabledFlags, std::uint8_t enabledLevel, TraceFlag flag, std::uint8_t level);

// A test's view of the trace: called with the formatted text of every enabled trace point.
using TraceSink = void (*)(TraceFlag flag, std::uint8_t level, const char* source, unsigned line, const char* text,
                           void* context);
void Trace_SetSink(TraceSink sink, void* context);

void Trace_Write(TraceFlag flag, std::uint8_t level, const char* source, unsigned line, const char* format, ...)
    QDQEL_PRINTF_FORMAT(5, 6);

#define QCO_TRACE(flag, ...)                                                          \
    do {                                                                              \
        if (Trace_IsEnabled((flag), kTraceLevelDefault))                              \
            Trace_Write((flag), kTraceLevelDefault, __FILE__, __LINE__, __VA_ARGS__); \
    } while (false)

#define QCO_TRACE_ERROR(...) QCO_TRACE(TraceFlag::Error, __VA_ARGS__)
#define QCO_TRACE_INFO(...) QCO_TRACE(TraceFlag::Info, __VA_ARGS__)
#define QCO_TRACE_WARNING(...) QCO_TRACE(TraceFlag::Warning, __VA_ARGS__)
#define QCO_TRACE_ENTRY(...) QCO_TRACE(TraceFlag::EntryExit, __VA_ARGS__)
