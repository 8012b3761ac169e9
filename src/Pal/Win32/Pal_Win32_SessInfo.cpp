#include "Pal/Win32/Pal_Win32_SessInfo.h"

#include <wtsapi32.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

#include "Pal/Win32/Pal_Win32_Os.h"
#include "Pal/Win32/Pal_Win32_ProcAddress.h"
#include "runtime/Owners.h"
#include "runtime/SessionInfo.h"

namespace {

constexpr DWORD kPathChars = MAX_PATH;
constexpr DWORD kReplyWaitMs = 5000;

// A reply of the pass-through partner: a UTF-16 decimal number in 24 bytes.
constexpr std::size_t kReplyBytes = 24;
using PassThruReply = std::array<std::uint8_t, kReplyBytes>;

struct ProviderNames {
    const char* queryA;
    const char* queryW;
    const char* freeMemory;
    std::array<std::uint32_t, PalSessClass::kSlots> classes;
};

constexpr std::array<ProviderNames, PalSessProvider::kCount> kProviderNames{{
    {"QDQuerySessionInformationA", "QDQuerySessionInformationW", "QDFreeMemory", {10, 4, kPalSessNoClass, 28}},
    {"WTSQuerySessionInformationA", "WTSQuerySessionInformationW", "WTSFreeMemory", {10, 4, 16, kPalSessNoClass}},
}};

std::array<PalSessInfoProvider, PalSessProvider::kCount> g_providers{};

// The pass-through probe and the process enumeration reuse the terminal-services module once it is known.
// Each is written with the same value by whichever thread comes first.
std::atomic<HMODULE> g_wtsModule{nullptr};
std::atomic<FARPROC> g_enumerateProcesses{nullptr};

// Guards the loading of the providers: a provider's fields are filled once, before its module is set, and only
// read afterwards.
SRWLOCK g_providerLock = SRWLOCK_INIT;

std::string SystemFolder() {
    char folder[kPathChars] = {};
    const UINT length = ::GetSystemDirectoryA(folder, kPathChars);
    if (length == 0 || length >= kPathChars) return {};
    return std::string(folder, length) + "\\";
}

// The folder of the session API: the install location, below "System32\" unless it came from "BinFolder".
std::string QdApiFolder() {
    char location[kPathChars] = {};
    std::uint32_t fromBinFolder = 0;
    if (!Pal_Install_GetLocation(location, kPathChars, &fromBinFolder)) return {};
    std::string folder = location;
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    if (fromBinFolder == 0) folder += "System32\\";
    return folder;
}

// Loads a module by its full path with the DLL search folder set to its folder, so its own imports resolve there.
HMODULE LoadFrom(const std::string& folder, const char* name) {
    if (folder.empty()) return nullptr;
    ::SetDllDirectoryA(folder.c_str());
    return ::LoadLibraryA((folder + name).c_str());
}

// Puts the DLL search folder back as it was, or to the default search order when there was none to keep.
class DllDirectoryKeeper {
public:
    DllDirectoryKeeper() : length_(::GetDllDirectoryA(static_cast<DWORD>(saved_.size()), saved_.data())) {}
    ~DllDirectoryKeeper() { ::SetDllDirectoryA(length_ >= 1 && length_ < saved_.size() ? saved_.data() : nullptr); }
    DllDirectoryKeeper(const DllDirectoryKeeper&) = delete;
    DllDirectoryKeeper& operator=(const DllDirectoryKeeper&) = delete;

private:
    std::array<char, kPathChars> saved_{};
    DWORD length_;
};

// The session API loads as the runtime's own session helpers load it; the terminal-services library comes from the
// system folder by its full path, with the search folder set there for its imports.
HMODULE LoadProviderModule(std::uint32_t index) {
    const DllDirectoryKeeper keeper;
    if (index == PalSessProvider::kQdApi) return SessInfo_LoadQdApi();
    return LoadFrom(SystemFolder(), "Wtsapi32.dll");
}

bool Usable(const PalSessInfoProvider& provider) {
    return provider.queryA != nullptr && provider.queryW != nullptr && provider.freeMemory != nullptr;
}

bool QueryProvider(std::uint32_t index, std::uint32_t classSlot, void** buffer, DWORD* bytes, bool wide) {
    if (!Pal_SessInfo_LoadProvider(index)) return false;
    const PalSessInfoProvider& provider = g_providers[index];
    const std::uint32_t infoClass = provider.classes[classSlot];
    if (infoClass == kPalSessNoClass) return false;
    *buffer = nullptr;
    *bytes = 0;
    const BOOL ok = wide ? provider.queryW(provider.server, provider.sessionId, static_cast<int>(infoClass),
                                           reinterpret_cast<wchar_t**>(buffer), bytes)
                         : provider.queryA(provider.server, provider.sessionId, static_cast<int>(infoClass),
                                           reinterpret_cast<char**>(buffer), bytes);
    if (ok && *buffer != nullptr) return true;
    if (*buffer != nullptr) provider.freeMemory(*buffer);
    *buffer = nullptr;
    return false;
}

// A provider's answer that is freed when it goes.
class Answer {
public:
    Answer(std::uint32_t provider, std::uint32_t classSlot, bool wide)
        : provider_(provider), ok_(QueryProvider(provider, classSlot, &buffer_, &bytes_, wide)) {}
    ~Answer() {
        if (buffer_ != nullptr) Pal_SessInfo_FreeMemory(provider_, buffer_);
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    explicit operator bool() const { return ok_; }
    const void* Data() const { return buffer_; }
    DWORD Bytes() const { return bytes_; }

private:
    std::uint32_t provider_;
    void* buffer_ = nullptr;
    DWORD bytes_ = 0;
    bool ok_;
};

bool NonEmptyClientName(std::uint32_t provider) {
    const Answer name(provider, PalSessClass::kClientName, false);
    return name && name.Bytes() > 0 && static_cast<const char*>(name.Data())[0] != '\0';
}

template <typename Char>
bool CopyClientName(Char* buffer, DWORD* size, bool wide) {
    if (size == nullptr) return false;
    std::uint32_t provider = PalSessProvider::kBoth;
    void* answer = nullptr;
    DWORD length = 0;
    if (!Pal_SessInfo_QueryRaw(&provider, &answer, &length, wide)) return false;
    const auto* text = static_cast<const Char*>(answer);
    const DWORD textLength = static_cast<DWORD>(std::find(text, text + length, Char{}) - text);
    bool copied = buffer == nullptr;
    if (buffer != nullptr && *size > 0) {
        const DWORD kept = std::min(textLength, *size - 1);
        std::copy_n(text, kept, buffer);
        buffer[kept] = Char{};
        copied = true;
    }
    *size = length;
    Pal_SessInfo_FreeMemory(provider, answer);
    return copied;
}

std::uint32_t ProtocolOf(const Answer& answer) {
    if (!answer || answer.Bytes() < sizeof(USHORT)) return 0;
    USHORT protocol = 0;
    std::memcpy(&protocol, answer.Data(), sizeof(protocol));
    return protocol;
}

std::uint32_t ReplyNumber(const PassThruReply& reply) {
    std::array<wchar_t, kReplyBytes / sizeof(wchar_t) + 1> text{};  // one more for the terminator
    std::memcpy(text.data(), reply.data(), reply.size());
    return static_cast<std::uint32_t>(std::wcstoul(text.data(), nullptr, 10));
}

std::uint32_t ProbeOver(HMODULE wts) {
    using OpenFunction = HANDLE(WINAPI*)(HANDLE, DWORD, char*);
    using ReadFunction = BOOL(WINAPI*)(HANDLE, ULONG, char*, ULONG, ULONG*);
    using WriteFunction = BOOL(WINAPI*)(HANDLE, char*, ULONG, ULONG*);
    using CloseFunction = BOOL(WINAPI*)(HANDLE);
    const auto open = Pal_ProcAddress<OpenFunction>(wts, "WTSVirtualChannelOpen");
    const auto read = Pal_ProcAddress<ReadFunction>(wts, "WTSVirtualChannelRead");
    const auto write = Pal_ProcAddress<WriteFunction>(wts, "WTSVirtualChannelWrite");
    const auto close = Pal_ProcAddress<CloseFunction>(wts, "WTSVirtualChannelClose");
    if (open == nullptr || read == nullptr || write == nullptr || close == nullptr) return 0;

    char channelName[] = "VLMDB";
    HANDLE channel = open(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, channelName);
    if (channel == nullptr) return 0;

    wchar_t ready[] = L"READY";
    ULONG written = 0;
    PassThruReply reply{};
    ULONG received = 0;
    const bool answered = write(channel, reinterpret_cast<char*>(ready), sizeof(ready), &written) && written >= 1 &&
                          read(channel, kReplyWaitMs, reinterpret_cast<char*>(reply.data()),
                               static_cast<ULONG>(reply.size()), &received) &&
                          received == reply.size();
    const bool closed = close(channel) != FALSE;
    return answered && closed ? ReplyNumber(reply) : 0;
}

}  // namespace

std::uint32_t Pal_SessInfo_SessionIdFromAnswer(const void* answer, DWORD bytes) {
    std::uint32_t value = 0;
    if (answer != nullptr) std::memcpy(&value, answer, std::min<std::size_t>(bytes, sizeof(value)));
    return value;
}

namespace {

bool LoadProviderLocked(std::uint32_t index) {
    PalSessInfoProvider& provider = g_providers[index];
    if (provider.module == nullptr) {
        HMODULE module = LoadProviderModule(index);
        if (module == nullptr) return false;
        const ProviderNames& names = kProviderNames[index];
        provider.server = nullptr;
        provider.sessionId = kSessInfoCurrentSession;
        std::copy(names.classes.begin(), names.classes.end(), provider.classes);
        provider.queryA = Pal_ProcAddress<PalSessQueryA>(module, names.queryA);
        provider.queryW = Pal_ProcAddress<PalSessQueryW>(module, names.queryW);
        provider.freeMemory = Pal_ProcAddress<PalSessFree>(module, names.freeMemory);
        provider.module = module;  // modules stay loaded
    }
    return Usable(provider);
}

}  // namespace

bool Pal_SessInfo_LoadProvider(std::uint32_t index) {
    if (index >= g_providers.size()) return false;
    AcquireSRWLockExclusive(&g_providerLock);
    const bool usable = LoadProviderLocked(index);
    ReleaseSRWLockExclusive(&g_providerLock);
    return usable;
}

PalSessInfoProvider* Pal_SessInfo_GetProvider(std::uint32_t index) {
    return Pal_SessInfo_LoadProvider(index) ? &g_providers[index] : nullptr;
}

HMODULE Pal_SessInfo_GetProviderModule(std::uint32_t index) {
    return Pal_SessInfo_LoadProvider(index) ? g_providers[index].module : nullptr;
}

bool Pal_SessInfo_FreeMemory(std::uint32_t index, void* buffer) {
    if (!Pal_SessInfo_LoadProvider(index)) return false;
    g_providers[index].freeMemory(buffer);
    return true;
}

bool Pal_SessInfo_QueryClass(std::uint32_t* provider, std::uint32_t classSlot, void** buffer, DWORD* size, bool wide) {
    if (provider == nullptr || buffer == nullptr || size == nullptr || classSlot > PalSessClass::kProviderSpecific) {
        return false;
    }
    const std::uint32_t first = *provider == PalSessProvider::kBoth ? PalSessProvider::kQdApi : *provider;
    const std::uint32_t last = *provider == PalSessProvider::kBoth ? PalSessProvider::kWts : *provider;
    for (std::uint32_t index = first; index <= last && index < g_providers.size(); ++index) {
        DWORD bytes = 0;
        if (QueryProvider(index, classSlot, buffer, &bytes, wide)) {
            *provider = index;
            *size = wide ? bytes / sizeof(wchar_t) : bytes;
            return true;
        }
    }
    return false;
}

bool Pal_SessInfo_QueryRaw(std::uint32_t* provider, void** buffer, DWORD* size, bool wide) {
    return Pal_SessInfo_QueryClass(provider, PalSessClass::kClientName, buffer, size, wide);
}

bool Pal_SessInfo_QueryClientNameA(char* buffer, DWORD* size) { return CopyClientName(buffer, size, false); }
bool Pal_SessInfo_QueryClientNameW(wchar_t* buffer, DWORD* size) { return CopyClientName(buffer, size, true); }

bool Pal_SessInfo_QueryClientName(void* buffer, DWORD* size, bool wide) {
    return wide ? Pal_SessInfo_QueryClientNameW(static_cast<wchar_t*>(buffer), size)
                : Pal_SessInfo_QueryClientNameA(static_cast<char*>(buffer), size);
}

std::uint32_t Pal_SessInfo_GetClientProtocol() {
    const std::uint32_t protocol = ProtocolOf(Answer(PalSessProvider::kWts, PalSessClass::kClientProtocol, false));
    if (protocol == PalClientProtocol::kQel || protocol == PalClientProtocol::kRdp) return protocol;
    return NonEmptyClientName(PalSessProvider::kQdApi) ? PalClientProtocol::kQel : PalClientProtocol::kNone;
}

std::uint32_t Pal_SessInfo_IsRdpSession() {
    return Pal_SessInfo_GetClientProtocol() == PalClientProtocol::kRdp ? 1 : 0;
}

bool Pal_SessInfo_GetSessionId(std::uint32_t* sessionId) {
    if (sessionId == nullptr) return false;
    const Answer answer(PalSessProvider::kQdApi, PalSessClass::kSessionId, false);
    if (!answer || answer.Bytes() == 0) {
        *sessionId = kSessInfoSessionIdWithoutApi;
        return false;
    }
    *sessionId = Pal_SessInfo_SessionIdFromAnswer(answer.Data(), answer.Bytes());
    return true;
}

std::uint8_t Pal_SessInfo_GetSessionIdByte() {
    // Asked once; a thread that comes meanwhile waits for the answer.
    static const std::uint8_t byte = [] {
        std::uint32_t sessionId = kSessInfoSessionIdWithoutApi;
        Pal_SessInfo_GetSessionId(&sessionId);
        return static_cast<std::uint8_t>(sessionId & 0xFF);
    }();
    return byte;
}

bool Pal_SessInfo_ServerProductInstalled() { return SessInfo_ServerProductInstalled(); }

std::uint32_t Pal_SessInfo_ServerProductMatches(std::uint16_t protocolMask) {
    if (!Pal_SessInfo_ServerProductInstalled()) return 0;
    return (Pal_SessInfo_GetClientProtocol() & protocolMask) != 0 ? 1 : 0;
}

std::uint32_t Pal_SessInfo_CanEnumerateProcesses() {
    if (g_enumerateProcesses.load() == nullptr) {
        if (!Pal_SessInfo_LoadProvider(PalSessProvider::kWts)) return 0;
        const HMODULE module = Pal_SessInfo_GetProviderModule(PalSessProvider::kWts);
        g_wtsModule.store(module);
        g_enumerateProcesses.store(::GetProcAddress(module, "WTSEnumerateProcessesA"));
    }
    return g_enumerateProcesses.load() != nullptr ? 1 : 0;
}

namespace {

std::uint8_t QuerySessionIdViaQdApi() {
    std::uint8_t sessionIdByte = 0;
    const UniqueModule module(Pal_Install_LoadLibrary("qdapi64.dll"));
    const auto query = Pal_ProcAddress<PalSessQueryA>(module.Get(), "QDQuerySessionInformationA");
    const auto free = Pal_ProcAddress<PalSessFree>(module.Get(), "QDFreeMemory");
    if (query == nullptr || free == nullptr) return sessionIdByte;
    char* answer = nullptr;
    DWORD bytes = 0;
    const auto sessionIdClass =
        static_cast<int>(kProviderNames[PalSessProvider::kQdApi].classes[PalSessClass::kSessionId]);
    if (query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, sessionIdClass, &answer, &bytes) && answer != nullptr &&
        bytes >= 1) {
        sessionIdByte = static_cast<std::uint8_t>(answer[0]);
    }
    if (answer != nullptr) free(answer);
    return sessionIdByte;
}

}  // namespace

std::uint8_t Pal_SessInfo_GetSessionIdViaQdApi() {
    // Asked once, also when the question fails; a thread that comes meanwhile waits for the answer.
    static const std::uint8_t byte = QuerySessionIdViaQdApi();
    return byte;
}

bool Pal_Install_GetLocation(char* buffer, DWORD size, std::uint32_t* fromBinFolder) {
    return Install_GetLocation(buffer, size, fromBinFolder);
}

HMODULE Pal_Install_LoadLibrary(const char* name) {
    const DllDirectoryKeeper keeper;
    return LoadFrom(QdApiFolder(), name);
}

bool Pal_CheckQdShellForPassThru() { return CheckQdShellForPassThru(); }

std::uint32_t Pal_PassThru_ProbeVirtualChannel() {
    if (!Pal_SessInfo_CanEnumerateProcesses()) return 0;
    if (Pal_SessInfo_GetClientProtocol() != PalClientProtocol::kRdp) return 0;
    if (!Pal_Os_IsNtWorkstation51OrLater()) return 0;
    return ProbeOver(g_wtsModule.load());
}

std::uint32_t Pal_PassThru_ProbeChannel() {
    const HMODULE module = g_wtsModule.load();
    return module == nullptr ? 0 : ProbeOver(module);
}
