#include "env/system/EnvChecker.h"

#include <sddl.h>
#include <tlhelp32.h>

#include <cwchar>
#include <stdexcept>
#include <vector>

#include "env/system/ApiWrappers.h"
#include "runtime/Owners.h"

namespace VelmoraUtility {

namespace {

constexpr wchar_t kLocalSystemSid[] = L"S-1-5-18";
constexpr wchar_t kShellProgram[] = L"explorer.exe";
constexpr DWORD kShellTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE;
constexpr wchar_t kVcRuntimesKey[] = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\";
constexpr wchar_t kNdpKey[] = L"Software\\Microsoft\\NET Framework Setup\\NDP\\";
constexpr wchar_t kDotNetHostKey[] = L"SOFTWARE\\dotnet\\Setup\\InstalledVersions\\x86\\sharedhost";
constexpr wchar_t kNoDotNetVersion[] = L"0.0.0.0";
constexpr std::size_t kVersionChars = 260;

// The WOW64 answer, asked once per process (the first asker's failure is its own), and the file-system
// redirection state, which the system keeps for each thread: so does this one.
struct Wow64Answer {
    BOOL answer;
    DWORD error;
};
struct Wow64Redirection {
    PVOID oldRedirection;
    bool redirectionOff;
};
thread_local Wow64Redirection t_redirection{};

template <typename Function>
Function KernelFunction(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), name)));
}

std::vector<int> VersionFields(const wchar_t* text) {
    wchar_t copy[kVersionChars] = {};
    if (text != nullptr) std::wcsncpy(copy, text, kVersionChars - 1);
    std::vector<int> fields;
    const wchar_t* at = copy;
    while (*at == L'.') ++at;
    while (*at != L'\0') {
        fields.push_back(_wtoi(at));
        while (*at != L'\0' && *at != L'.') ++at;
        while (*at == L'.') ++at;
    }
    return fields;
}

// A "version" value under the open key, when it is there and fits.
bool ReadVersionValue(HKEY key, wchar_t (&version)[kVersionChars]) {
    DWORD size = kVersionChars;  // at most 260 bytes of data
    wmemset(version, L'\0', kVersionChars);
    return ::RegQueryValueExW(key, L"Version", nullptr, nullptr, reinterpret_cast<BYTE*>(version), &size) ==
           ERROR_SUCCESS;
}

}  // namespace

EnvChecker::EnvChecker() : api(std::make_shared<VlmSecurityTokenApiWrapper>()) {}

EnvChecker::EnvChecker(IVlmSecurityTokenApiWrapper* wrapper, const RegUtil* registry)
    : EnvChecker(wrapper != nullptr ? AdoptTokenApi(wrapper) : nullptr, registry) {}

EnvChecker::EnvChecker(std::shared_ptr<IVlmSecurityTokenApiWrapper> wrapper, const RegUtil* registry)
    : api(std::move(wrapper)),
      regUtil(registry != nullptr ? RegUtil(registry->Api(), registry->UserToken()) : RegUtil()) {
    if (!api || registry == nullptr) throw std::runtime_error("unable to initialise the envchecker object");
}

EnvChecker::~EnvChecker() = default;

void EnvChecker::SetSecurityTokenApi(IVlmSecurityTokenApiWrapper* wrapper) {
    if (wrapper != nullptr) api = AdoptTokenApi(wrapper);
}

bool EnvChecker::IsLocalSystemSid(PSID sid) {
    PSID system = nullptr;
    if (!api->ConvertStringSidToSidW(kLocalSystemSid, &system)) {
        api->GetLastError();
        return false;
    }
    const bool equal = api->EqualSid(sid, system) != FALSE;
    ::LocalFree(system);
    return equal;
}

bool EnvChecker::IsTokenLocalSystem(HANDLE token) {
    DWORD size = 0;
    api->GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (api->GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    void* block = ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    if (block == nullptr) return false;
    bool system = false;
    if (api->GetTokenInformation(token, TokenUser, block, size, &size))
        system = IsLocalSystemSid(static_cast<TOKEN_USER*>(block)->User.Sid);
    ::HeapFree(::GetProcessHeap(), 0, block);
    return system;
}

bool EnvChecker::IsCurrentProcessLocalSystem() {
    HANDLE token = nullptr;
    if (!api->OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const bool system = IsTokenLocalSystem(token);
    api->CloseHandle(token);
    return system;
}

bool EnvChecker::IsVistaOrLater() {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    return api->GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)) &&
           version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 6;
}

bool EnvChecker::IsTokenElevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!api->GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) return false;
    return elevation.TokenIsElevated != 0;
}

bool EnvChecker::IsCurrentProcessElevated() {
    HANDLE token = nullptr;
    if (!api->OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const bool elevated = IsTokenElevated(token);
    api->CloseHandle(token);
    return elevated;
}

HANDLE EnvChecker::GetExplorerToken() {
    HANDLE snapshot = api->CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr) return nullptr;
    HANDLE kept = nullptr;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = api->Process32FirstW(snapshot, &entry); more; more = api->Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, kShellProgram) != 0) continue;
        HANDLE process = api->OpenProcess(PROCESS_QUERY_INFORMATION, TRUE, entry.th32ProcessID);
        if (process == nullptr) continue;
        if (kept != nullptr) {
            api->CloseHandle(kept);
            kept = nullptr;
        }
        HANDLE token = nullptr;
        if (!api->OpenProcessToken(process, kShellTokenAccess, &token)) {
            api->CloseHandle(process);
            continue;
        }
        kept = token;
        api->CloseHandle(process);
        // A shell that is not elevated is the interactive user's own; an elevated one is kept only as a fallback.
        if (!IsVistaOrLater() || !IsTokenElevated(token)) break;
    }
    api->CloseHandle(snapshot);
    return kept;
}

BOOL EnvChecker::IsAdministratorsMember() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    const DWORD subAuthorities[8] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS};
    PSID administrators = nullptr;
    if (!api->AllocateAndInitializeSid(&authority, 2, subAuthorities, &administrators)) return FALSE;
    BOOL member = FALSE;
    if (!api->CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    ::FreeSid(administrators);
    return member;
}

int EnvChecker::CompareVersions(const wchar_t* a, const wchar_t* b) {
    const std::vector<int> first = VersionFields(a);
    const std::vector<int> second = VersionFields(b);
    const int firstHead = first.empty() ? 0 : first[0];
    const int secondHead = second.empty() ? 0 : second[0];
    if (firstHead != secondHead) return firstHead < secondHead ? -1 : 1;
    for (std::size_t i = 1; i < first.size() && i < second.size(); ++i)
        if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
    return 0;
}

void EnvChecker::GetVcRuntimeVersions(void*, wchar_t* x86, wchar_t* x64, wchar_t* arm64) {
    struct Runtime {
        const wchar_t* architecture;
        REGSAM access;
        wchar_t* buffer;
    };
    const Runtime runtimes[] = {
        {L"x64", KEY_READ, x64},
        {L"x86", KEY_READ | KEY_WOW64_32KEY, x86},
        {L"arm64", KEY_READ, arm64},
    };
    for (const Runtime& runtime : runtimes)
        if (runtime.buffer != nullptr) runtime.buffer[0] = L'\0';
    for (const Runtime& runtime : runtimes) {
        if (runtime.buffer == nullptr) continue;
        std::wstring version;
        if (regUtil.GetStringValue(HKEY_LOCAL_MACHINE, std::wstring(kVcRuntimesKey) + runtime.architecture, L"version",
                                   version, L"", runtime.access, REG_SZ) != ERROR_SUCCESS ||
            version.empty())
            continue;
        if (version.front() == L'v') version.erase(0, 1);
        wcsncpy_s(runtime.buffer, kVcRuntimeVersionChars, version.c_str(), _TRUNCATE);
    }
}

WORD EnvChecker::NativeArchitecture(IVlmSecurityTokenApiWrapper* wrapper) {
    SYSTEM_INFO info{};
    using NativeInfo = void(WINAPI*)(LPSYSTEM_INFO);
    auto native = reinterpret_cast<NativeInfo>(
        reinterpret_cast<void*>(wrapper->GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo")));
    if (native != nullptr)
        native(&info);
    else
        wrapper->GetSystemInfo(&info);
    return info.wProcessorArchitecture;
}

bool EnvChecker::Is64BitProcessor(IVlmSecurityTokenApiWrapper* wrapper) {
    const WORD architecture = NativeArchitecture(wrapper);
    return architecture == PROCESSOR_ARCHITECTURE_AMD64 || architecture == PROCESSOR_ARCHITECTURE_IA64;
}

bool EnvChecker::IsArm64Processor(IVlmSecurityTokenApiWrapper* wrapper) {
    return NativeArchitecture(wrapper) == PROCESSOR_ARCHITECTURE_ARM64;
}

BOOL EnvChecker::IsWow64(DWORD& error) {
    error = 0;
    bool asked = false;
    static const Wow64Answer once = [&asked] {
        asked = true;
        using IsWow64Function = BOOL(WINAPI*)(HANDLE, PBOOL);
        Wow64Answer made{FALSE, 0};
        if (auto isWow64 = KernelFunction<IsWow64Function>("IsWow64Process")) {
            if (!isWow64(::GetCurrentProcess(), &made.answer)) {
                made.error = ::GetLastError();
                made.answer = FALSE;
            }
        }
        return made;
    }();
    if (asked) error = once.error;
    return once.answer;
}

LSTATUS EnvChecker::LoadRegistryHive(const wchar_t* keyName, const wchar_t* hiveFile) {
    return ::RegLoadKeyW(HKEY_USERS, keyName, hiveFile);
}

LSTATUS EnvChecker::UnloadRegistryHive(const wchar_t* keyName) { return ::RegUnLoadKeyW(HKEY_USERS, keyName); }

void EnvChecker::DisableWow64FsRedirection() {
    using DisableFunction = BOOL(WINAPI*)(PVOID*);
    if (auto disable = KernelFunction<DisableFunction>("Wow64DisableWow64FsRedirection"))
        t_redirection.redirectionOff = disable(&t_redirection.oldRedirection) != FALSE;
}

void EnvChecker::RevertWow64FsRedirection() {
    using RevertFunction = BOOL(WINAPI*)(PVOID);
    auto revert = KernelFunction<RevertFunction>("Wow64RevertWow64FsRedirection");
    if (revert == nullptr || !t_redirection.redirectionOff) return;
    revert(t_redirection.oldRedirection);
    t_redirection.redirectionOff = false;
}

HANDLE EnvChecker::GetExplorerTokenInSession(DWORD sessionId) {
    HANDLE snapshot = api->CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr) return nullptr;
    if (sessionId == kOwnProcessSession) ::ProcessIdToSessionId(::GetCurrentProcessId(), &sessionId);
    HANDLE token = nullptr;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = api->Process32FirstW(snapshot, &entry); more; more = api->Process32NextW(snapshot, &entry)) {
        DWORD processSession = 0;
        if (_wcsicmp(entry.szExeFile, kShellProgram) != 0 ||
            !::ProcessIdToSessionId(entry.th32ProcessID, &processSession) || processSession != sessionId)
            continue;
        if (HANDLE process = api->OpenProcess(PROCESS_QUERY_INFORMATION, TRUE, entry.th32ProcessID)) {
            if (!api->OpenProcessToken(process, kShellTokenAccess, &token)) token = nullptr;
            api->CloseHandle(process);
        }
        break;
    }
    api->CloseHandle(snapshot);
    return token;
}

std::wstring EnvChecker::GetDotNetFrameworkVersion() {
    std::wstring answer = kNoDotNetVersion;
    UniqueKey ndp;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNdpKey, 0, KEY_READ, ndp.Put()) != ERROR_SUCCESS) return answer;

    const auto raise = [&](HKEY key) {
        wchar_t version[kVersionChars];
        if (!ReadVersionValue(key, version) || CompareVersions(answer.c_str(), version) >= 0) return false;
        answer = version;
        return true;
    };
    for (DWORD index = 0;; ++index) {
        wchar_t name[kVersionChars] = {};
        DWORD length = kVersionChars;
        if (::RegEnumKeyExW(ndp.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        UniqueKey release;
        if (::RegOpenKeyExW(ndp.Get(), name, 0, KEY_READ, release.Put()) != ERROR_SUCCESS) continue;
        if (raise(release.Get())) continue;
        for (DWORD inner = 0;; ++inner) {
            wchar_t profile[kVersionChars] = {};
            DWORD profileLength = kVersionChars;
            if (::RegEnumKeyExW(release.Get(), inner, profile, &profileLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            UniqueKey profileKey;
            if (::RegOpenKeyExW(release.Get(), profile, 0, KEY_READ, profileKey.Put()) == ERROR_SUCCESS)
                raise(profileKey.Get());
        }
    }
    return answer;
}

std::wstring EnvChecker::GetDotNetHostVersion() {
    UniqueKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDotNetHostKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return {};
    wchar_t version[kVersionChars / sizeof(wchar_t) + 1] = {};
    DWORD size = kVersionChars;
    if (::RegQueryValueExW(key.Get(), L"Version", nullptr, nullptr, reinterpret_cast<BYTE*>(version), &size) !=
        ERROR_SUCCESS)
        return {};
    return version;
}

}  // namespace VelmoraUtility
