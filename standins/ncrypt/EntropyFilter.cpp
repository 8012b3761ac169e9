// The cryptographic library's entropy gatherer asks NtQuerySystemInformation for every information class below 64,
// the list of every process's handles among them. Wine's server falls over while it lists the handles of a process
// that holds none yet (one that is just starting), and with it every program of the prefix. The gatherer finds its
// system functions through the pointer below (the build points its import of GetProcAddress here), which hands it
// a NtQuerySystemInformation that refuses the two handle-list classes, as the system does with a class it lacks;
// the gatherer skips a class that fails and takes its entropy from the rest.
#include <windows.h>

#include <cstring>

namespace {

using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

constexpr ULONG kHandleInformation = 16;
constexpr ULONG kExtendedHandleInformation = 64;
constexpr LONG kInvalidInfoClass = static_cast<LONG>(0xC0000003);

QuerySystemInformation g_systemQuery = nullptr;

LONG WINAPI QueryWithoutHandleLists(ULONG infoClass, void* buffer, ULONG length, ULONG* returned) {
    if (infoClass == kHandleInformation || infoClass == kExtendedHandleInformation) return kInvalidInfoClass;
    return g_systemQuery(infoClass, buffer, length, returned);
}

FARPROC WINAPI EntropyGetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC found = ::GetProcAddress(module, name);
    const bool byName = (reinterpret_cast<ULONG_PTR>(name) >> 16) != 0;
    if (found == nullptr || !byName || std::strcmp(name, "NtQuerySystemInformation") != 0) return found;
    g_systemQuery = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&QueryWithoutHandleLists));
}

}  // namespace

// Read by the gatherer's calls as its import of GetProcAddress.
extern "C" {
extern FARPROC(WINAPI* g_entropyGetProcAddress)(HMODULE, LPCSTR);
FARPROC(WINAPI* g_entropyGetProcAddress)(HMODULE, LPCSTR) = &EntropyGetProcAddress;
}
