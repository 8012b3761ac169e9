// Looks up an export of a loaded module as a typed function pointer (null when it is missing).
#pragma once

#include <windows.h>

template <typename Function>
Function Pal_ProcAddress(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    // The detour through a plain function type keeps the compiler's function-cast check quiet on purpose.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}
