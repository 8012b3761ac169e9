// A session API library for the tests: answers the client name, the session id and the provider's own class as
// a server of the maker's product would, for the current session of the local server.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

constexpr int kClientName = 10;
constexpr int kSessionId = 4;
constexpr int kProviderSpecific = 28;
constexpr char kName[] = "FIXTURE-CLIENT";
constexpr wchar_t kWideName[] = L"FIXTURE-CLIENT";
constexpr std::uint32_t kSession = 0x00000312;  // above 255, so that every byte counts

template <typename Char>
BOOL Answer(HANDLE server, DWORD session, int infoClass, Char** buffer, DWORD* bytes, const Char* name,
            std::size_t nameBytes) {
    if (server != nullptr || session != 0xFFFFFFFF || buffer == nullptr || bytes == nullptr) return FALSE;
    const void* data = nullptr;
    std::size_t size = 0;
    const std::uint32_t specific = 0xC0FFEE;
    switch (infoClass) {
        case kClientName: data = name, size = nameBytes; break;
        case kSessionId: data = &kSession, size = sizeof(kSession); break;
        case kProviderSpecific: data = &specific, size = sizeof(specific); break;
        default: return FALSE;
    }
    void* copy = ::HeapAlloc(::GetProcessHeap(), 0, size);
    if (copy == nullptr) return FALSE;
    std::memcpy(copy, data, size);
    *buffer = static_cast<Char*>(copy);
    *bytes = static_cast<DWORD>(size);
    return TRUE;
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI
    QDQuerySessionInformationA(HANDLE server, DWORD session, int infoClass, char** buffer, DWORD* bytes) {
    return Answer(server, session, infoClass, buffer, bytes, kName, sizeof(kName));
}

extern "C" __declspec(dllexport) BOOL WINAPI
    QDQuerySessionInformationW(HANDLE server, DWORD session, int infoClass, wchar_t** buffer, DWORD* bytes) {
    return Answer(server, session, infoClass, buffer, bytes, kWideName, sizeof(kWideName));
}

extern "C" __declspec(dllexport) void WINAPI QDFreeMemory(void* memory) { ::HeapFree(::GetProcessHeap(), 0, memory); }
