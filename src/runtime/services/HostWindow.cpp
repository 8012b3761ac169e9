#include "runtime/services/HostWindow.h"

#include <windows.h>

#include <cstring>

#include "runtime/Owners.h"

namespace {

using GetModuleFileNameExAFunction = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);

// Looked up on first use and kept, so the library stays loaded from then on.
GetModuleFileNameExAFunction ModuleFileNameFunction() {
    static const GetModuleFileNameExAFunction function = [] {
        HMODULE library = ::LoadLibraryA("PSAPI.dll");
        if (library == nullptr) return GetModuleFileNameExAFunction{};
        return reinterpret_cast<GetModuleFileNameExAFunction>(
            reinterpret_cast<void*>(::GetProcAddress(library, "GetModuleFileNameExA")));
    }();
    return function;
}

bool IsViewerProgram(const char* path) {
    const char* name = std::strrchr(path, '\\');
    name = name != nullptr ? name + 1 : path;
    return _stricmp(name, "Vistrell.exe") == 0 || _stricmp(name, "Velmora.Panovex.App.Exe") == 0;
}

}  // namespace

HWND IsHostedByPanovex(HWND window) {
    if (window == nullptr) return nullptr;
    HWND top = window;
    for (HWND parent = ::GetParent(top); parent != nullptr; parent = ::GetParent(top)) top = parent;

    DWORD processId = 0;
    ::GetWindowThreadProcessId(top, &processId);
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) return nullptr;
    const GetModuleFileNameExAFunction moduleFileName = ModuleFileNameFunction();
    if (moduleFileName == nullptr) return nullptr;
    char path[MAX_PATH] = {};
    if (moduleFileName(process.Get(), nullptr, path, MAX_PATH) == 0) return nullptr;
    return IsViewerProgram(path) ? top : nullptr;
}

std::uint32_t IsHostedByPanovexFlag(HWND window) { return IsHostedByPanovex(window) != nullptr ? 1 : 0; }
