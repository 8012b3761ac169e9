// The trace writer of the helper client: "[source:line] message" lines to the debugger output, when the
// machine-wide switch "PellucorLibTracingEnabled" under HKLM "Software\Velmora" is above 0. The switch is read
// once per process (two threads tracing first at once both read it and agree). Texts beyond 4096 characters are cut.
#pragma once

void WriteLibTrace(const char* sourceFile, int line, const wchar_t* format, ...);

// Whether the switch said so; reads it on first use.
bool IsLibTraceEnabled();
