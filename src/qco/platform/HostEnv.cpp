#include "runtime/Owners.h"  // winsock2.h before windows.h

#include "qco/platform/HostEnv.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imports/vlmmui.h"
#include "qco/LaunchEnvironment.h"
#include "qco/QcoMem.h"
#include "qco/platform/EngineIpc.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Format.h"
#include "runtime/Trace.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr std::uint32_t kMediumRid = 0x2000;
std::uint32_t g_lowIntegrity = 0xFFFFFFFF;

struct OsRung {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t servicePack;
    std::uint32_t level;
};
// From the top; the first rung the running system reaches decides.
constexpr OsRung kOsLadder[] = {
    {10, 0, 0, 12}, {6, 3, 0, 11}, {6, 2, 0, 11}, {6, 1, 1, 10}, {6, 1, 0, 10}, {6, 0, 2, 9},
    {6, 0, 1, 9},   {6, 0, 0, 9},  {5, 1, 3, 8},  {5, 1, 2, 8},  {5, 1, 1, 8},  {5, 1, 0, 8},
};

bool SystemReaches(const OsRung& rung) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = rung.major;
    info.dwMinorVersion = rung.minor;
    info.wServicePackMajor = static_cast<WORD>(rung.servicePack);
    ULONGLONG condition = 0;
    condition = ::VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
    condition = ::VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
    condition = ::VerSetConditionMask(condition, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return ::VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, condition) != 0;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && _strnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

namespace hostenv {

std::uint32_t IsLowIntegrityRid(std::uint32_t rid) { return rid >= kMediumRid ? 0 : 1; }

std::uint32_t LevelFor(std::uint32_t major, std::uint32_t minor, std::uint32_t servicePack) {
    for (const OsRung& rung : kOsLadder) {
        const bool reaches = major > rung.major || (major == rung.major && minor > rung.minor) ||
                             (major == rung.major && minor == rung.minor && servicePack >= rung.servicePack);
        if (reaches) return rung.level;
    }
    return 0;
}

bool IsViewerImage(const char* imagePath, const char* installFolder) {
    if (imagePath == nullptr || installFolder == nullptr || installFolder[0] == 0) return false;
    const std::string image = imagePath;
    const std::string install = installFolder;
    if (install.size() + 1 < 254) {
        const std::string legacy = install + "Legacy\\";
        if (StartsWithNoCase(image, legacy) && _stricmp(image.c_str() + legacy.size(), "Vistrell.exe") == 0)
            return true;
    }
    return StartsWithNoCase(image, install) && _stricmp(image.c_str() + install.size(), "Velmora.Panovex.App.exe") == 0;
}

}  // namespace hostenv

std::uint32_t IsLowIntegrityProcess() {
    if (g_lowIntegrity != 0xFFFFFFFF) return g_lowIntegrity;
    g_lowIntegrity = 1;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return g_lowIntegrity;
    UniqueHandle owner(token);
    DWORD needed = 0;
    if (!::GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &needed) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        g_lowIntegrity = 0;
        return g_lowIntegrity;
    }
    UniqueLocal label(::LocalAlloc(LPTR, needed));
    if (!label) return g_lowIntegrity;
    if (!::GetTokenInformation(token, TokenIntegrityLevel, label.Get(), needed, &needed)) return g_lowIntegrity;
    const auto* mandatory = static_cast<const TOKEN_MANDATORY_LABEL*>(static_cast<void*>(label.Get()));
    const PSID sid = mandatory->Label.Sid;
    const DWORD rid = *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1u);
    g_lowIntegrity = hostenv::IsLowIntegrityRid(rid);
    return g_lowIntegrity;
}

std::uint32_t IsLiveMonitoringAllowed() {
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora\\QEL Client\\JCM", 0, KEY_READ, &opened) !=
        ERROR_SUCCESS) {
        QCO_TRACE_INFO("live monitoring: no policy key (137)");
        return 0;
    }
    UniqueKey owner(opened);
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    if (::RegQueryValueExA(opened, "AllowLiveMonitoring", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        QCO_TRACE_INFO("live monitoring: no policy value (137)");
        return 0;
    }
    return value == 1 ? 1 : 0;
}

std::uint32_t IsHostPanovex() {
    char image[261] = {};
    DWORD length = 260;
    using QueryImageName = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
    HMODULE kernel = ::GetModuleHandleA("Kernel32.dll");
    auto query = kernel != nullptr ? reinterpret_cast<QueryImageName>(reinterpret_cast<void*>(
                                         ::GetProcAddress(kernel, "QueryFullProcessImageNameA")))
                                   : nullptr;
    bool found = false;
    if (query != nullptr) {
        UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ::GetCurrentProcessId()));
        found = process && query(process.Get(), 0, image, &length) != 0;
    } else {
        found = ::GetModuleFileNameA(nullptr, image, 260) != 0;
    }
    if (!found) return 0;
    HKEY opened = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Velmora\\Install\\QEL Client", 0, KEY_READ, &opened) !=
        ERROR_SUCCESS)
        return 0;
    UniqueKey owner(opened);
    char install[261] = {};
    DWORD size = 260;
    DWORD type = 0;
    if (::RegQueryValueExA(opened, "InstallFolder", nullptr, &type, reinterpret_cast<BYTE*>(install), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ || install[0] == 0)
        return 0;
    return hostenv::IsViewerImage(image, install) ? 1 : 0;
}

QcoStatus GetOsVersionLevel(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* level) {
    OsRung found{0, 0, 0, 0};
    for (const OsRung& rung : kOsLadder) {
        if (SystemReaches(rung)) {
            found = rung;
            break;
        }
    }
    if (major != nullptr) *major = found.major;
    if (minor != nullptr) *minor = found.minor;
    if (level != nullptr) *level = found.level;
    return QcoCode::kOk;
}

QcoStatus ShowAboutBox(QcoInstance instance, const char* description) {
    char path[261];
    if (const QcoStatus found = GetControlModulePath(path, sizeof path); found != QcoCode::kOk) return found;
    char copyright[256];
    char product[256];
    char fileDescription[256];
    if (const QcoStatus read = WinIpc_GetFileVersionString(path, "LegalCopyright", copyright, sizeof copyright);
        read != QcoCode::kOk)
        return read;
    if (const QcoStatus read = WinIpc_GetFileVersionString(path, "ProductName", product, sizeof product);
        read != QcoCode::kOk)
        return read;
    if (description == nullptr) {
        if (const QcoStatus read =
                WinIpc_GetFileVersionString(path, "FileDescription", fileDescription, sizeof fileDescription);
            read != QcoCode::kOk)
            return read;
        description = fileDescription;
    }
    char version[256];
    if (LoadResourceString(19008, version, sizeof version) != QcoCode::kOk) std::strcpy(version, " ");
    char text[1024];
    if (FormatBounded(text, "%s%s%s\n\n%s", description, version, "26.10.0.12", copyright) < 0) return 1;
    VLMMUI_MessageBoxA(QcoWnd_GetControlWindow(instance), text, product, 0);
    return QcoCode::kOk;
}

QcoStatus ClientNetInit(ClientNetRecord* record) {
    if (record == nullptr) return 1;
    WSADATA data{};
    if (::WSAStartup(0x0101, &data) != 0) return 1;
    if (::gethostname(record->hostName, sizeof record->hostName) != 0) record->hostName[0] = 0;
    return QcoCode::kOk;
}

QcoStatus ClientNetTerm(ClientNetRecord* record) {
    const QcoStatus result = ::WSACleanup() != 0 ? 1 : QcoCode::kOk;
    if (record == nullptr) return result;
    for (std::uint32_t i = 0; i < record->count && record->addresses != nullptr; ++i)
        if (record->addresses[i] != nullptr) QcoMem_Free(record->addresses[i]);
    if (record->addresses != nullptr) QcoMem_Free(record->addresses);
    record->addresses = nullptr;
    record->count = 0;
    return result;
}

QcoStatus ResolveClientAddresses(ClientNetRecord* record, std::uint32_t* count) {
    if (record == nullptr) return 1;
    if (record->count == 0) {
        if (record->hostName[0] == 0 && ::gethostname(record->hostName, sizeof record->hostName) != 0) {
            record->hostName[0] = 0;
            return 1;
        }
        if (record->hostName[0] == 0) return 1;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* results = nullptr;
        if (::getaddrinfo(record->hostName, nullptr, &hints, &results) == 0) {
            // The name service may place its records, and the addresses in them, at any alignment (Wine packs a
            // record after an IPv6 address on a 4-byte boundary), so each is read as bytes.
            std::vector<addrinfo> entries;
            for (const addrinfo* at = results; at != nullptr;) {
                addrinfo entry;
                std::memcpy(&entry, at, sizeof entry);
                at = entry.ai_next;
                if (entry.ai_addr == nullptr) break;
                entries.push_back(entry);
            }
            const auto found = static_cast<std::uint32_t>(entries.size());
            auto** texts = found != 0 ? static_cast<char**>(QcoMem_Calloc(found * sizeof(char*))) : nullptr;
            std::uint32_t stored = 0;
            for (const addrinfo& entry : entries) {
                if (texts == nullptr) break;
                const bool v6 = entry.ai_family == AF_INET6;
                const std::size_t size = v6 ? 65 : 22;
                auto* text = static_cast<char*>(QcoMem_Calloc(size));
                if (text == nullptr) break;
                sockaddr_storage address{};
                std::memcpy(&address, entry.ai_addr, std::min<std::size_t>(entry.ai_addrlen, sizeof address));
                const void* bytes = v6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr)
                                       : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr);
                Sock_InetNtop(entry.ai_family, bytes, text, size);
                texts[stored++] = text;
            }
            record->addresses = texts;
            record->count = stored;
            ::freeaddrinfo(results);
        }
    }
    if (count != nullptr) *count = record->count;
    return QcoCode::kOk;
}

QcoStatus GetClientAddressByIndex(ClientNetRecord* record, std::uint32_t index, char* buffer, std::uint32_t size,
                                  std::uint32_t* length) {
    std::uint32_t count = 0;
    ResolveClientAddresses(record, &count);
    if (record == nullptr || length == nullptr || index >= count) return QcoCode::kBadArgument;
    const std::size_t textLength = std::strlen(record->addresses[index]);
    if (buffer == nullptr || textLength + 1 > size) {
        *length = static_cast<std::uint32_t>(textLength + 1);
        return QcoCode::kBufferTooSmall;
    }
    std::memcpy(buffer, record->addresses[index], textLength + 1);
    *length = static_cast<std::uint32_t>(textLength);
    return QcoCode::kOk;
}

QcoStatus GetClientNetworkName(ClientNetRecord* record, char* buffer, std::uint32_t size, std::uint32_t* length) {
    if (record == nullptr || length == nullptr) return 1;
    if (record->hostName[0] == 0 && ::gethostname(record->hostName, sizeof record->hostName) != 0) {
        record->hostName[0] = 0;
        *length = sizeof record->hostName;
        return 1;
    }
    const std::size_t textLength = std::strlen(record->hostName);
    if (buffer == nullptr || textLength + 1 > size) {
        *length = static_cast<std::uint32_t>(textLength + 1);
        return QcoCode::kBufferTooSmall;
    }
    std::memcpy(buffer, record->hostName, textLength + 1);
    *length = static_cast<std::uint32_t>(textLength);
    return QcoCode::kOk;
}
