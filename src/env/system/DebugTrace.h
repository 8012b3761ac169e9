// Debugger-output traces of the client-environment code. The message alone is written (at most 259 characters,
// always terminated); the function name and line are accepted for the call sites and not written. The messages
// carry their own line feed. In the wide format, %s takes a wide string.
#pragma once

void DebugTraceW(const char* functionName, int line, const wchar_t* format, ...);
void DebugTraceA(const char* functionName, int line, const char* format, ...);

#define ENV_TRACE_W(...) DebugTraceW(__func__, __LINE__, __VA_ARGS__)
#define ENV_TRACE_A(...) DebugTraceA(__func__, __LINE__, __VA_ARGS__)
