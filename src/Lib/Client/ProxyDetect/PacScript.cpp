// PAC scripts: the destination is handed to the platform's script engines, the older one of jsproxy.dll (only when
// the legacy resolution is not deprecated) and WinHTTP's, and their answers become proxy lists.
//
// The older engine's state is process-wide and loaded once; its evaluation runs on a thread of its own per call,
// which the caller waits for.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/OutOfMemory.h"
#include "Lib/Client/ProxyDetect/CallsUp.h"
#include "Lib/Client/ProxyDetect/ProxyDetect.h"
#include "Lib/Client/ProxyDetect/WinInetApi.h"
#include "runtime/Owners.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/SocketWrappers.h"
#include "runtime/settings/Settings.h"

#include <urlmon.h>

namespace {

constexpr std::size_t kHostMax = 251;
constexpr std::size_t kDestinationUrlSize = 260;
constexpr std::size_t kAnswerChars = 1024;
constexpr std::size_t kScriptUrlMax = 1023;
constexpr LONGLONG kScriptFileLimit = 0x7FFFFFFF;  // a script file must be shorter
constexpr std::uint32_t kResolveBufferSize = 254;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorNameNotResolved = 12007;
constexpr DWORD kErrorInternal = 12004;
constexpr int kHostNotFound = 11001;

// The older engine, loaded at the first successful initialisation and kept for the life of the process.
struct LegacyEngine {
    HMODULE module = nullptr;
    pfnInternetInitializeAutoProxyDll initialize = nullptr;
    pfnInternetDeInitializeAutoProxyDll deinitialize = nullptr;
    pfnInternetGetProxyInfo getProxyInfo = nullptr;
    bool loaded = false;
    AutoProxyHelperFunctions callbacks{};
};
LegacyEngine g_engine;

WINBOOL WINAPI IsResolvableCallback(LPSTR host) { return PacIsResolvable(host); }
DWORD WINAPI MyIpAddressCallback(LPSTR answer, LPDWORD size) {
    std::uint32_t value = *size;
    const std::uint32_t result = PacMyIpAddress(answer, &value);
    *size = value;
    return result;
}
DWORD WINAPI ResolveHostNameCallback(LPSTR host, LPSTR answer, LPDWORD size) {
    std::uint32_t value = *size;
    const std::uint32_t result = PacResolveHostName(host, answer, &value);
    *size = value;
    return result;
}
WINBOOL WINAPI IsInNetCallback(LPSTR address, LPSTR destination, LPSTR mask) {
    return PacIsInNet(address, destination, mask);
}
const AutoProxyHelperVtbl kCallbackTable = {IsResolvableCallback, MyIpAddressCallback, ResolveHostNameCallback,
                                            IsInNetCallback};

// The engine thread's arguments and result.
struct ProxyInfoCall {
    const char* url;
    DWORD urlLength;
    char* host;
    DWORD hostLength;
    char** answer;
    DWORD* answerLength;
    BOOL result;
    pfnInternetGetProxyInfo getProxyInfo;
    DWORD lastError;
};

DWORD WINAPI PacGetProxyInfoThread(void* parameter) {
    auto* call = static_cast<ProxyInfoCall*>(parameter);
    call->result =
        call->getProxyInfo(call->url, call->urlLength, call->host, call->hostLength, call->answer, call->answerLength);
    call->lastError = call->result ? 0 : GetLastError();
    return 0;
}

template <typename Proc>
Proc Lookup(HMODULE module, const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool LoadLegacyEngineLocked(char* scriptFile) {
    if (g_engine.loaded) return true;
    g_engine.callbacks.lpVtbl = &kCallbackTable;
    HMODULE module = LoadLibraryA("jsproxy.dll");
    if (module == nullptr) return false;
    g_engine.module = module;
    g_engine.initialize = Lookup<pfnInternetInitializeAutoProxyDll>(module, "InternetInitializeAutoProxyDll");
    g_engine.deinitialize = Lookup<pfnInternetDeInitializeAutoProxyDll>(module, "InternetDeInitializeAutoProxyDll");
    g_engine.getProxyInfo = Lookup<pfnInternetGetProxyInfo>(module, "InternetGetProxyInfo");
    if (g_engine.initialize == nullptr || g_engine.deinitialize == nullptr || g_engine.getProxyInfo == nullptr) {
        return false;
    }
    if (!g_engine.initialize(0, scriptFile, nullptr, &g_engine.callbacks, nullptr)) return false;
    g_engine.loaded = true;
    return true;
}

// Guards the engine's loading: evaluations on several threads may ask for it at once, and it is initialised once.
// Once loaded, its fields are only read.
SRWLOCK g_engineLock = SRWLOCK_INIT;

bool LoadLegacyEngine(char* scriptFile) {
    AcquireSRWLockExclusive(&g_engineLock);
    const bool loaded = LoadLegacyEngineLocked(scriptFile);
    ReleaseSRWLockExclusive(&g_engineLock);
    return loaded;
}

// The temporary copy of the script, deleted on every way out.
struct TemporaryScript {
    char name[MAX_PATH] = {};
    ~TemporaryScript() {
        if (name[0] != '\0') DeleteFileA(name);
    }
};

std::uint32_t ReadWholeFile(const char* name) {
    const UniqueFile file(
        CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ProxyDetectResult::kScriptDownloadFailed;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0 || size.QuadPart >= kScriptFileLimit) {
        return ProxyDetectResult::kScriptUnreadable;
    }
    const std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<std::size_t>(size.QuadPart) + 1]());
    if (!block) return ProxyDetectResult::kScriptUnreadable;
    DWORD read = 0;
    if (!ReadFile(file.Get(), block.get(), static_cast<DWORD>(size.QuadPart), &read, nullptr) || read == 0) {
        return ProxyDetectResult::kScriptUnreadable;
    }
    return ProxyDetectResult::kOk;
}

// The answer is walked from its end, so each new entry goes in front and the list keeps the answer's order.
template <typename HandleItem>
void WalkAnswer(char* answer, HandleItem handle) {
    std::size_t length = std::strlen(answer);
    while (length > 0 && (answer[length - 1] == ';' || answer[length - 1] == ' ')) answer[--length] = '\0';
    while (length > 0) {
        std::size_t start = length;
        while (start > 0 && answer[start - 1] != ';') --start;
        answer[length] = '\0';
        handle(answer + start);
        length = start > 0 ? start - 1 : 0;
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Host and port of "host:port" or "[v6]:port", in place; false when the item has no usable port.
bool SplitHostPort(char* text, char** host, std::uint16_t* port) {
    char* open = std::strchr(text, '[');
    char* close = open != nullptr ? std::strchr(open, ']') : nullptr;
    char* colon = std::strchr(close != nullptr ? close : text, ':');
    if (colon == nullptr) return false;
    char* hostEnd = colon;
    while (hostEnd > text && IsBlank(hostEnd[-1])) --hostEnd;
    *hostEnd = '\0';
    if (open != nullptr && close != nullptr) {
        *close = '\0';
        text = open + 1;
    }
    char* digits = colon + 1;
    while (IsBlank(*digits)) ++digits;
    char* end = digits;
    while (std::isdigit(static_cast<unsigned char>(*end))) ++end;
    *end = '\0';
    if (end == digits || end - digits > 5) return false;
    const unsigned long value = std::strtoul(digits, nullptr, 10);
    // Ports beyond 16 bits are refused rather than wrapped into another port.
    if (value == 0 || value > 0xFFFF) return false;
    *host = text;
    *port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

ProxyListEntry* ParseProxy(char* item, const char* userName, const ProtectedBlob* password) {
    if (item == nullptr || *item == '\0') return nullptr;
    char* start = std::strpbrk(item, "DPS");
    if (start == nullptr) return nullptr;
    if (std::strncmp(start, "DIRECT", 6) == 0) {
        return _Proxy_EntryNew(ProxyType::kDirect, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    }
    std::uint32_t type = 0;
    if (std::strncmp(start, "PROXY ", 6) == 0) {
        type = ProxyType::kSecure;
    } else if (std::strncmp(start, "SOCKS ", 6) == 0) {
        type = ProxyType::kSocksUnknown;
    } else {
        return nullptr;
    }
    char* rest = start + 6;
    while (IsBlank(*rest)) ++rest;
    if (*rest == '\0') return nullptr;
    char* host = nullptr;
    std::uint16_t port = 0;
    if (!SplitHostPort(rest, &host, &port)) return nullptr;
    return _Proxy_EntryNew(type, host, port, nullptr, nullptr, userName, password);
}

std::uint32_t PacParseLegacyAnswer(char* answer, const char* userName, const ProtectedBlob* password,
                                   ProxyListEntry** list) {
    {
        std::size_t length = std::strlen(answer);
        while (length > 0 && (answer[length - 1] == ';' || answer[length - 1] == ' ')) --length;
        if (length == 1) return ProxyDetectResult::kNoUsableAnswer;
    }
    ProxyListEntry* head = nullptr;
    std::uint32_t status = ProxyDetectResult::kNoUsableAnswer;
    WalkAnswer(answer, [&](char* item) {
        ProxyListEntry* entry = ParseProxy(item, userName, password);
        if (entry == nullptr) {
            status = ProxyDetectResult::kNoUsableAnswer;
            return;
        }
        entry->next = head;
        head = entry;
        status = ProxyDetectResult::kOk;
    });
    // The status is that of the answer's first item, which is handled last.
    if (head == nullptr || status != ProxyDetectResult::kOk) {
        _Proxy_ListFree(head);
        return ProxyDetectResult::kNoUsableAnswer;
    }
    *list = head;
    return ProxyDetectResult::kOk;
}

ProxyListEntry* PacParseWinHttpAnswer(char* answer, const char* userName, const ProtectedBlob* password) {
    ProxyListEntry* head = _Proxy_EntryNew(ProxyType::kDirect, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    if (head == nullptr) return nullptr;
    std::size_t length = std::strlen(answer);
    while (length > 0 && (answer[length - 1] == ';' || answer[length - 1] == ' ')) --length;
    if (length <= 1) return head;
    WalkAnswer(answer, [&](char* item) {
        while (IsBlank(*item)) ++item;
        char* host = nullptr;
        std::uint16_t port = 0;
        if (*item == '\0' || !SplitHostPort(item, &host, &port) || *host == '\0') return;
        ProxyListEntry* entry = _Proxy_EntryNew(ProxyType::kSecure, host, port, nullptr, nullptr, userName, password);
        if (entry == nullptr) return;
        entry->next = head;
        head = entry;
    });
    return head;
}

namespace {

std::uint32_t PacScriptExecuteBody(ProxyListEntry** list, const char* destination, const char* userName,
                                   const ProtectedBlob* password, const char* scriptUrl) {
    *list = nullptr;
    std::string host(destination != nullptr ? destination : "");
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host.size() > kHostMax) return ProxyDetectResult::kBadUrl;
    const std::string url = "http://" + host + "/";
    static_assert(kHostMax + 9 <= kDestinationUrlSize);

    if (!Settings_GetBool("QDClient", "ProxyDeprecateLegacyPacResolution", TRUE)) {
        char answer[kAnswerChars + 1] = {};
        if (FindProxyWpadAddr(answer, sizeof(answer), url.c_str(), host.c_str(), scriptUrl) == 0 && answer[0] != '\0') {
            return PacParseLegacyAnswer(answer, userName, password, list);
        }
    }
    char answer[kAnswerChars + 1] = {};
    const std::uint32_t result = FindProxyWpadAddrWinHttp(answer, sizeof(answer), url.c_str(), host.c_str(), scriptUrl);
    if (result != 0) return result;
    *list = PacParseWinHttpAnswer(answer, userName, password);
    return *list != nullptr ? ProxyDetectResult::kOk : ProxyDetectResult::kNoMemory;
}

}  // namespace

std::uint32_t PacScriptExecute(ProxyListEntry** list, const char* destination, const char* userName,
                               const ProtectedBlob* password, const char* scriptUrl) {
    return AnswerOutOfMemory<std::uint32_t>(ProxyDetectResult::kNoMemory, [&] {
        return PacScriptExecuteBody(list, destination, userName, password, scriptUrl);
    });
}

std::uint32_t FindProxyWpadAddr(char* answer, std::uint32_t size, const char* url, const char* host,
                                const char* scriptUrl) {
    answer[0] = '\0';
    char script[kAnswerChars] = {};
    if (scriptUrl != nullptr) {
        std::strncpy(script, scriptUrl, kScriptUrlMax);
    } else if (!DetectAutoProxyUrl(script, sizeof(script),
                                   PROXY_AUTO_DETECT_TYPE_DHCP | PROXY_AUTO_DETECT_TYPE_DNS_A)) {
        return ProxyDetectResult::kDiscoveryFailed;
    }

    char folder[MAX_PATH + 1] = {};
    TemporaryScript file;
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "", 0, file.name) == 0) {
        return ProxyDetectResult::kScriptDownloadFailed;
    }
    if (FAILED(URLDownloadToFileA(nullptr, script, file.name, 0, nullptr))) {
        return ProxyDetectResult::kScriptDownloadFailed;
    }
    if (const std::uint32_t read = ReadWholeFile(file.name); read != ProxyDetectResult::kOk) return read;
    if (!LoadLegacyEngine(file.name)) return ProxyDetectResult::kEngineFailed;

    std::string hostText(host);
    char* engineAnswer = nullptr;
    DWORD engineLength = 0;
    ProxyInfoCall call{url,
                       static_cast<DWORD>(std::strlen(url)),
                       hostText.data(),
                       static_cast<DWORD>(hostText.size()),
                       &engineAnswer,
                       &engineLength,
                       FALSE,
                       g_engine.getProxyInfo,
                       0};
    const UniqueHandle thread(CreateThread(nullptr, 0, PacGetProxyInfoThread, &call, 0, nullptr));
    if (thread) WaitForSingleObject(thread.Get(), INFINITE);
    if (!thread || !call.result) {
        if (engineAnswer != nullptr) GlobalFree(engineAnswer);
        engineAnswer = nullptr;
        if (!g_engine.getProxyInfo(call.url, call.urlLength, call.host, call.hostLength, &engineAnswer,
                                   &engineLength)) {
            if (engineAnswer != nullptr) GlobalFree(engineAnswer);
            return ProxyDetectResult::kDiscoveryFailed;
        }
    }
    if (engineAnswer != nullptr) {
        std::strncpy(answer, engineAnswer, size - 1);
        answer[size - 1] = '\0';
        GlobalFree(engineAnswer);
    }
    return ProxyDetectResult::kOk;
}

std::uint32_t PacResolveHostName(const char* host, char* answer, std::uint32_t* size) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int numeric = Sock_GetAddrInfo(host, nullptr, &hints, &found);
    if (numeric == 0) {
        Sock_FreeAddrInfo(found);
        const std::size_t length = std::strlen(host);
        if (*size < length + 1) {
            *size = static_cast<std::uint32_t>(length + 1);
            return kErrorInsufficientBuffer;
        }
        std::memcpy(answer, host, length + 1);
        return 0;
    }
    if (numeric == EAI_MEMORY || numeric == static_cast<int>(kErrorNotEnoughMemory)) return kErrorNotEnoughMemory;
    if (numeric != kHostNotFound) return kErrorNameNotResolved;

    hints.ai_flags = 0;
    if (Sock_GetAddrInfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return kErrorNameNotResolved;
    const int converted = getnameinfo(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen), answer,
                                      static_cast<DWORD>(*size), nullptr, 0, NI_NUMERICHOST);
    Sock_FreeAddrInfo(found);
    return converted == 0 ? 0 : kErrorNameNotResolved;
}

int PacIsResolvable(const char* host) {
    char answer[kResolveBufferSize] = {};
    std::uint32_t size = sizeof(answer);
    return PacResolveHostName(host, answer, &size) == 0 ? TRUE : FALSE;
}

std::uint32_t PacMyIpAddress(char* answer, std::uint32_t* size) {
    char name[kResolveBufferSize] = {};
    if (gethostname(name, sizeof(name)) != 0) return kErrorInternal;
    return PacResolveHostName(name, answer, size);
}

int PacIsInNet(const char* address, const char* destination, const char* mask) {
    const bool v6 = std::strchr(address, ':') != nullptr;
    if (v6 != (std::strchr(destination, ':') != nullptr)) return FALSE;
    const int family = v6 ? AF_INET6 : AF_INET;
    unsigned char a[16] = {};
    unsigned char d[16] = {};
    unsigned char m[16] = {};
    if (Sock_InetPton(family, address, a) != 1 || Sock_InetPton(family, destination, d) != 1 ||
        Sock_InetPton(family, mask, m) != 1) {
        return FALSE;
    }
    const std::size_t bytes = v6 ? 16 : 4;
    for (std::size_t i = 0; i < bytes; ++i) {
        if ((a[i] & m[i]) != d[i]) return FALSE;
    }
    return TRUE;
}
