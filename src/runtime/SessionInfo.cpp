#include "runtime/SessionInfo.h"

#include <wtsapi32.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <string>

#include "runtime/CodePage.h"
#include "runtime/Owners.h"

namespace {

constexpr const char* kQdApiModule = "qdapi64.dll";
constexpr const char* kServerProductKey = "SYSTEM\\CurrentControlSet\\Control\\Velmora";
constexpr const char* kInstallKey = "SOFTWARE\\Velmora\\Install";
constexpr const char* kInstallZntKey = "SOFTWARE\\Velmora\\Install\\ZNT";
constexpr const char* kClientPolicyKey = "SOFTWARE\\Velmora\\QEL Client";
constexpr const wchar_t* kAgentKey = L"SOFTWARE\\VELMORA\\Tessaryn Agent";
constexpr const wchar_t* kAgentCacheValue = L"Resource Cache";
constexpr DWORD kPassThroughReadTimeoutMs = 5000;
constexpr ULONG kPassThroughReplyBytes = 24;
constexpr std::size_t kPathLimit = MAX_PATH;
constexpr DWORD kServerProductVersionBytes = 50;
constexpr DWORD kAgentCacheValueBytes = 1044;

struct ProviderDescription {
    const char* queryA;
    const char* queryW;
    const char* freeMemory;
    int classes[kSessInfoClassSlots];
};

constexpr ProviderDescription kProviders[kSessInfoProviderCount] = {
    {"QDQuerySessionInformationA", "QDQuerySessionInformationW", "QDFreeMemory", {10, 4, kSessInfoNoClass, 28}},
    {"WTSQuerySessionInformationA", "WTSQuerySessionInformationW", "WTSFreeMemory", {10, 4, 16, kSessInfoNoClass}},
};

SessInfoProvider g_providers[kSessInfoProviderCount];
INIT_ONCE g_providerOnce[kSessInfoProviderCount] = {INIT_ONCE_STATIC_INIT, INIT_ONCE_STATIC_INIT};

// OutputDebugStringA overwrites the thread's last error; callers of these helpers may still read it.
void DebugLine(const char* text) {
    const DWORD lastError = ::GetLastError();
    ::OutputDebugStringA(text);
    ::SetLastError(lastError);
}

std::string SystemFolder() {
    char folder[kPathLimit];
    const UINT length = ::GetSystemDirectoryA(folder, static_cast<UINT>(sizeof(folder)));
    if (length == 0 || length >= sizeof(folder)) return {};
    std::string result(folder, length);
    if (result.back() != '\\') result += '\\';
    return result;
}

void AppendSeparator(std::string& folder) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
}

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

HMODULE LoadProviderModule(unsigned index) {
    if (index == kSessInfoProviderQdApi) return SessInfo_LoadQdApi();
    const std::string folder = SystemFolder();
    return folder.empty() ? nullptr : ::LoadLibraryA((folder + "Wtsapi32.dll").c_str());
}

BOOL CALLBACK LoadProviderOnce(INIT_ONCE*, void* parameter, void**) noexcept {
    const auto index = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(parameter));
    SessInfoProvider& entry = g_providers[index];
    try {
        entry.module = LoadProviderModule(index);
    } catch (const std::bad_alloc&) {
        // The paths could not be built: the set-up gives way instead of staying pending, and the next caller
        // tries again.
        return FALSE;
    }
    const ProviderDescription& description = kProviders[index];
    entry.server = WTS_CURRENT_SERVER_HANDLE;
    entry.sessionId = kSessInfoCurrentSession;
    std::memcpy(entry.classes, description.classes, sizeof(entry.classes));
    if (entry.module != nullptr) {
        entry.queryA = Resolve<SessInfoQueryAFn>(entry.module, description.queryA);
        entry.queryW = Resolve<SessInfoQueryWFn>(entry.module, description.queryW);
        entry.freeMemory = Resolve<SessInfoFreeFn>(entry.module, description.freeMemory);
    }
    return TRUE;
}

bool IsUsable(const SessInfoProvider& entry) {
    return entry.queryA != nullptr && entry.queryW != nullptr && entry.freeMemory != nullptr;
}

// A provider's answer, freed by the provider when it goes out of scope.
class ProviderAnswer {
public:
    ProviderAnswer() = default;
    ~ProviderAnswer() {
        if (buffer_ != nullptr) SessInfo_FreeMemory(provider_, buffer_);
    }
    ProviderAnswer(const ProviderAnswer&) = delete;
    ProviderAnswer& operator=(const ProviderAnswer&) = delete;

    bool Query(unsigned provider, unsigned classSlot, bool wide) {
        provider_ = provider;
        return SessInfo_QueryClass(&provider_, classSlot, &buffer_, &size_, wide);
    }
    const void* Data() const { return buffer_; }
    std::uint32_t Size() const { return size_; }  // bytes, or characters for UTF-16 answers

private:
    unsigned provider_ = kSessInfoProviderBoth;
    void* buffer_ = nullptr;
    std::uint32_t size_ = 0;
};

bool ReportsProtocol(std::uint32_t protocol) {
    ProviderAnswer answer;
    if (!answer.Query(kSessInfoProviderTerminalServices, kSessInfoClassProtocolType, false)) return false;
    if (answer.Size() < sizeof(USHORT)) return false;
    USHORT value = 0;
    std::memcpy(&value, answer.Data(), sizeof(value));
    return value == protocol;
}

bool QdApiNamesAClient() {
    ProviderAnswer answer;
    if (!answer.Query(kSessInfoProviderQdApi, kSessInfoClassClientName, false)) return false;
    return answer.Size() > 0 && static_cast<const char*>(answer.Data())[0] != '\0';
}

std::optional<std::string> ReadRegistryText(HKEY root, const char* key, const char* value, DWORD maxChars) {
    std::string text(maxChars, '\0');
    DWORD bytes = maxChars;
    if (::RegGetValueA(root, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(::strnlen(text.c_str(), maxChars));
    return text;
}

// The agent's resource cache folder in UTF-16, as stored.
std::optional<std::wstring> ReadAgentCacheFolder(DWORD maxBytes) {
    std::wstring text(maxBytes / sizeof(wchar_t), L'\0');
    DWORD bytes = maxBytes;
    if (::RegGetValueW(HKEY_CURRENT_USER, kAgentKey, kAgentCacheValue, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(::wcsnlen(text.c_str(), text.size()));
    return text;
}

std::string WideToAnsi(const std::wstring& text) {
    char ansi[kPathLimit];
    Cp_WideToMultiByte(CP_ACP, text.c_str(), -1, ansi, static_cast<int>(sizeof(ansi)));
    return ansi;
}

std::string WithoutTrailingSeparator(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

bool SameFolder(const std::string& left, const std::string& right) {
    return !left.empty() &&
           ::lstrcmpiA(WithoutTrailingSeparator(left).c_str(), WithoutTrailingSeparator(right).c_str()) == 0;
}

std::string ShortPathA(const std::string& path) {
    char shortPath[kPathLimit];
    const DWORD length = ::GetShortPathNameA(path.c_str(), shortPath, static_cast<DWORD>(sizeof(shortPath)));
    if (length == 0 || length >= sizeof(shortPath)) {
        DebugLine("GetShortPathName failed");
        return {};
    }
    return std::string(shortPath, length);
}

std::wstring ShortPathW(const std::wstring& path) {
    wchar_t shortPath[kPathLimit];
    const DWORD length = ::GetShortPathNameW(path.c_str(), shortPath, kPathLimit);
    if (length == 0 || length >= kPathLimit) {
        DebugLine("GetShortPathNameW failed");
        return {};
    }
    return std::wstring(shortPath, length);
}

// The folder that holds the file, as a full path without its last separator.
std::string FolderOfFile(const char* path) {
    char full[kPathLimit];
    const DWORD length = ::GetFullPathNameA(path, static_cast<DWORD>(sizeof(full)), full, nullptr);
    if (length == 0 || length >= sizeof(full)) return {};
    std::string folder(full, length);
    const std::size_t separator = folder.find_last_of("\\/");
    if (separator == std::string::npos) return {};
    folder.resize(separator);
    return folder;
}

bool IsAtLeastWorkstation51() {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 5;
    version.dwMinorVersion = 1;
    version.wProductType = VER_NT_WORKSTATION;
    DWORDLONG mask = 0;
    mask = ::VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = ::VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = ::VerSetConditionMask(mask, VER_PRODUCT_TYPE, VER_EQUAL);
    return ::VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_PRODUCT_TYPE, mask) != FALSE;
}

}  // namespace

bool SessInfo_LoadProvider(unsigned index) {
    if (index >= kSessInfoProviderCount) return false;
    ::InitOnceExecuteOnce(&g_providerOnce[index], LoadProviderOnce,
                          reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)), nullptr);
    return IsUsable(g_providers[index]);
}

SessInfoProvider* SessInfo_GetProvider(unsigned index) {
    return SessInfo_LoadProvider(index) ? &g_providers[index] : nullptr;
}

HMODULE SessInfo_GetProviderModule(unsigned index) {
    const SessInfoProvider* entry = SessInfo_GetProvider(index);
    return entry != nullptr ? entry->module : nullptr;
}

bool SessInfo_FreeMemory(unsigned index, void* buffer) {
    const SessInfoProvider* entry = SessInfo_GetProvider(index);
    if (entry == nullptr) return false;
    entry->freeMemory(buffer);
    return true;
}

bool SessInfo_QueryClass(unsigned* provider, unsigned classSlot, void** buffer, std::uint32_t* size, bool wide) {
    if (provider == nullptr || buffer == nullptr || size == nullptr || classSlot >= kSessInfoClassSlots) return false;
    *buffer = nullptr;
    *size = 0;
    const unsigned first = *provider == kSessInfoProviderBoth ? 0 : *provider;
    const unsigned last = *provider == kSessInfoProviderBoth ? kSessInfoProviderCount - 1 : *provider;
    if (first >= kSessInfoProviderCount) return false;

    for (unsigned index = first; index <= last; ++index) {
        const SessInfoProvider* entry = SessInfo_GetProvider(index);
        if (entry == nullptr || entry->classes[classSlot] == kSessInfoNoClass) continue;
        const int infoClass = entry->classes[classSlot];
        DWORD bytes = 0;
        BOOL answered = FALSE;
        if (wide) {
            wchar_t* text = nullptr;
            answered = entry->queryW(entry->server, entry->sessionId, infoClass, &text, &bytes);
            *buffer = text;
        } else {
            char* text = nullptr;
            answered = entry->queryA(entry->server, entry->sessionId, infoClass, &text, &bytes);
            *buffer = text;
        }
        if (answered && *buffer != nullptr) {
            *size = wide ? bytes / sizeof(wchar_t) : bytes;
            *provider = index;
            return true;
        }
        if (*buffer != nullptr) entry->freeMemory(*buffer);
        *buffer = nullptr;
    }
    return false;
}

bool SessInfo_QueryRaw(unsigned* provider, void** buffer, std::uint32_t* size, bool wide) {
    return SessInfo_QueryClass(provider, kSessInfoClassClientName, buffer, size, wide);
}

bool SessInfo_QueryClientNameA(char* buffer, std::uint32_t* size) {
    if (size == nullptr) return false;
    ProviderAnswer answer;
    if (!answer.Query(kSessInfoProviderBoth, kSessInfoClassClientName, false)) return false;
    const auto* text = static_cast<const char*>(answer.Data());
    const std::uint32_t capacity = *size;
    const std::size_t length = ::strnlen(text, answer.Size());
    *size = static_cast<std::uint32_t>(length);
    if (buffer == nullptr) return true;
    if (capacity == 0) return false;
    const std::size_t copied = length < capacity ? length : capacity - 1;
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
    if (copied < length) Cp_TerminateMultiByte(CP_ACP, buffer, static_cast<int>(copied) + 1);
    return true;
}

bool SessInfo_QueryClientNameW(wchar_t* buffer, std::uint32_t* size) {
    if (size == nullptr) return false;
    ProviderAnswer answer;
    if (!answer.Query(kSessInfoProviderBoth, kSessInfoClassClientName, true)) return false;
    const auto* text = static_cast<const wchar_t*>(answer.Data());
    const std::uint32_t capacity = *size;
    const std::size_t length = ::wcsnlen(text, answer.Size());
    *size = static_cast<std::uint32_t>(length);
    if (buffer == nullptr) return true;
    if (capacity == 0) return false;
    const std::size_t copied = length < capacity ? length : capacity - 1;
    std::wmemcpy(buffer, text, copied);
    buffer[copied] = L'\0';
    if (copied < length) Cp_TerminateWide(buffer, static_cast<int>(copied) + 1);
    return true;
}

bool SessInfo_QueryClientName(void* buffer, std::uint32_t* size, bool wide) {
    return wide ? SessInfo_QueryClientNameW(static_cast<wchar_t*>(buffer), size)
                : SessInfo_QueryClientNameA(static_cast<char*>(buffer), size);
}

std::uint32_t SessInfo_GetClientProtocol() {
    if (ReportsProtocol(kClientProtocolQel)) return kClientProtocolQel;
    if (ReportsProtocol(kClientProtocolRdp)) return kClientProtocolRdp;
    return QdApiNamesAClient() ? kClientProtocolQel : kClientProtocolNone;
}

// The product's version value of any type counts, read as it is stored; a value longer than the read's buffer
// does not.
bool SessInfo_ServerProductInstalled() {
    BYTE version[kServerProductVersionBytes];
    DWORD bytes = sizeof(version);
    return ::RegGetValueA(HKEY_LOCAL_MACHINE, kServerProductKey, "ProductVersion", RRF_RT_ANY | RRF_NOEXPAND, nullptr,
                          version, &bytes) == ERROR_SUCCESS;
}

bool SessInfo_InQelServerSession() {
    return SessInfo_ServerProductInstalled() && SessInfo_GetClientProtocol() != kClientProtocolNone;
}

bool SessInfo_GetSessionId(std::uint32_t* sessionId) {
    if (sessionId == nullptr) return false;
    ProviderAnswer answer;
    if (!answer.Query(kSessInfoProviderQdApi, kSessInfoClassSessionId, false) || answer.Size() == 0) {
        *sessionId = kSessInfoSessionIdWithoutApi;
        return false;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, answer.Data(), answer.Size() < sizeof(value) ? answer.Size() : sizeof(value));
    *sessionId = value;
    return true;
}

std::uint8_t SessInfo_GetSessionIdByte() {
    // The cache holds the byte plus one, so that 0 can mean "not asked yet".
    static volatile LONG cached = 0;
    const LONG known = ::InterlockedCompareExchange(&cached, 0, 0);
    if (known != 0) return static_cast<std::uint8_t>(known - 1);
    std::uint32_t sessionId = 0;
    SessInfo_GetSessionId(&sessionId);
    const auto firstByte = static_cast<std::uint8_t>(sessionId & 0xFF);
    ::InterlockedExchange(&cached, static_cast<LONG>(firstByte) + 1);
    return firstByte;
}

bool Install_GetLocation(char* buffer, std::uint32_t size, std::uint32_t* fromBinFolder) {
    if (fromBinFolder != nullptr) *fromBinFolder = 0;
    if (buffer == nullptr || size == 0) return false;
    bool found = false;
    if (const auto location = ReadRegistryText(HKEY_LOCAL_MACHINE, kInstallKey, "Location", kPathLimit);
        location && location->size() < size) {
        std::memcpy(buffer, location->c_str(), location->size() + 1);
        found = true;
    }
    if (const auto binFolder = ReadRegistryText(HKEY_LOCAL_MACHINE, kInstallZntKey, "BinFolder", kPathLimit);
        binFolder && binFolder->size() < size) {
        std::memcpy(buffer, binFolder->c_str(), binFolder->size() + 1);
        if (fromBinFolder != nullptr) *fromBinFolder = 1;
        found = true;
    }
    return found;
}

HMODULE SessInfo_LoadQdApi() {
    char location[kPathLimit];
    std::uint32_t fromBinFolder = 0;
    if (!Install_GetLocation(location, sizeof(location), &fromBinFolder)) return nullptr;
    std::string base = location;
    AppendSeparator(base);
    // Every path is built before the search folder changes, so that running out of memory cannot leave it changed.
    struct Attempt {
        std::string folder;
        std::string library;
    };
    const std::string first = fromBinFolder != 0 ? base : base + "System32\\";
    const std::string second = base + "QELService\\";
    const Attempt attempts[] = {{first, first + kQdApiModule}, {second, second + kQdApiModule}};

    char previous[kPathLimit];
    const DWORD previousLength = ::GetDllDirectoryA(static_cast<DWORD>(sizeof(previous)), previous);
    const bool hadPrevious = previousLength > 0 && previousLength < sizeof(previous);

    HMODULE module = nullptr;
    for (const auto& attempt : attempts) {
        // The search folder serves the library's own imports; the library itself is named by its full path, so
        // that a copy beside the host program cannot stand in for it.
        ::SetDllDirectoryA(attempt.folder.c_str());
        module = ::LoadLibraryA(attempt.library.c_str());
        if (module != nullptr) break;
    }
    ::SetDllDirectoryA(hadPrevious ? previous : nullptr);
    return module;
}

bool CheckQdShellForPassThru() {
    DWORD enabled = 0;
    DWORD bytes = sizeof(enabled);
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, kClientPolicyKey, "CheckQdShellForPassThru", RRF_RT_REG_DWORD, nullptr,
                       &enabled, &bytes) != ERROR_SUCCESS ||
        enabled == 0) {
        return false;
    }
    const SessInfoProvider* provider = SessInfo_GetProvider(kSessInfoProviderTerminalServices);
    if (provider == nullptr) return false;
    using EnumerateFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, WTS_PROCESS_INFOA**, DWORD*);
    const auto enumerate = Resolve<EnumerateFn>(provider->module, "WTSEnumerateProcessesA");
    if (enumerate == nullptr) return false;

    WTS_PROCESS_INFOA* processes = nullptr;
    DWORD count = 0;
    if (!enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &processes, &count) || processes == nullptr) return false;
    bool found = false;
    for (DWORD i = 0; i < count && !found; ++i) {
        found = processes[i].pProcessName != nullptr && ::lstrcmpiA(processes[i].pProcessName, "qdshell.exe") == 0;
    }
    provider->freeMemory(processes);
    return found;
}

std::uint32_t PassThru_ProbeVirtualChannel() {
    const SessInfoProvider* provider = SessInfo_GetProvider(kSessInfoProviderTerminalServices);
    if (provider == nullptr || Resolve<FARPROC>(provider->module, "WTSEnumerateProcessesA") == nullptr) return 0;
    if (SessInfo_GetClientProtocol() != kClientProtocolRdp || !IsAtLeastWorkstation51()) return 0;

    using OpenFn = HANDLE(WINAPI*)(HANDLE, DWORD, LPSTR);
    using ReadFn = BOOL(WINAPI*)(HANDLE, ULONG, PCHAR, ULONG, PULONG);
    using WriteFn = BOOL(WINAPI*)(HANDLE, PCHAR, ULONG, PULONG);
    using CloseFn = BOOL(WINAPI*)(HANDLE);
    const auto open = Resolve<OpenFn>(provider->module, "WTSVirtualChannelOpen");
    const auto read = Resolve<ReadFn>(provider->module, "WTSVirtualChannelRead");
    const auto write = Resolve<WriteFn>(provider->module, "WTSVirtualChannelWrite");
    const auto close = Resolve<CloseFn>(provider->module, "WTSVirtualChannelClose");
    if (open == nullptr || read == nullptr || write == nullptr || close == nullptr) return 0;

    char channelName[] = "VLMDB";
    const HANDLE channel = open(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, channelName);
    if (channel == nullptr) return 0;

    wchar_t ready[] = L"READY";
    ULONG written = 0;
    wchar_t reply[kPassThroughReplyBytes / sizeof(wchar_t) + 1] = {};
    ULONG received = 0;
    const bool exchanged =
        write(channel, reinterpret_cast<PCHAR>(ready), sizeof(ready), &written) && written > 0 &&
        read(channel, kPassThroughReadTimeoutMs, reinterpret_cast<PCHAR>(reply), kPassThroughReplyBytes, &received) &&
        received == kPassThroughReplyBytes;
    const auto number = exchanged ? static_cast<std::uint32_t>(std::wcstoul(reply, nullptr, 10)) : 0;
    return close(channel) ? number : 0;
}

bool Path_MatchesFileUrl(const char* folder, const char* url) {
    if (folder == nullptr || url == nullptr || folder[0] == '\0') return false;
    std::string lowered = folder;
    ::CharLowerBuffA(lowered.data(), static_cast<DWORD>(lowered.size()));
    std::string prefix = "file:///";
    for (const char c : lowered) {
        if (c == '\\') {
            prefix += '/';
        } else if (c == ' ') {
            prefix += "%20";
        } else {
            prefix += c;
        }
    }
    if (std::strncmp(url, prefix.c_str(), prefix.size()) != 0) return false;
    const char* tail = url + prefix.size();
    if (*tail == '\0') return true;
    // The folder ends at a separator: c:\ab is no prefix of c:\abc.
    if (prefix.back() != '/' && *tail != '/') return false;
    for (; *tail != '\0'; ++tail) {
        const auto c = static_cast<unsigned char>(*tail);
        const bool safe = std::isalnum(c) || c == '/' || (c == '.' && tail[1] != '.');
        if (!safe) return false;
    }
    return true;
}

bool IsQelFileFromKestrin(const char* path, const char* url) {
    if (path != nullptr && std::strlen(path) > kPathLimit) {
        DebugLine("IsQelFileFromKestrin(): File path is too long");
        return false;
    }
    if (url != nullptr && std::strlen(url) > kPathLimit) {
        DebugLine("IsQelFileFromKestrin(): File URL is too long");
        return false;
    }
    const std::optional<std::wstring> cacheWide = ReadAgentCacheFolder(kAgentCacheValueBytes);
    if (!cacheWide || cacheWide->empty()) return false;
    const std::string cache = WideToAnsi(*cacheWide);

    if (path != nullptr && path[0] != '\0') {
        const std::string folder = FolderOfFile(path);
        if (SameFolder(folder, cache)) return true;
        const std::wstring shortCache = ShortPathW(*cacheWide);
        const std::string shortFolder = folder.empty() ? std::string() : ShortPathA(folder);
        if (!shortCache.empty() && SameFolder(shortFolder, WideToAnsi(shortCache))) return true;
    }
    if (url != nullptr && url[0] != '\0') {
        if (Path_MatchesFileUrl(cache.c_str(), url)) return true;
        const std::wstring shortCache = ShortPathW(*cacheWide);
        if (!shortCache.empty() && Path_MatchesFileUrl(WideToAnsi(shortCache).c_str(), url)) return true;
    }
    return false;
}

BOOL VlmOs_GetUserName(char* buffer, DWORD* size) { return ::GetUserNameA(buffer, size); }

BOOL VlmOs_GetComputerName(char* buffer, DWORD* size) { return ::GetComputerNameA(buffer, size); }
