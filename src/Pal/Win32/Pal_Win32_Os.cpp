#include "Pal/Win32/Pal_Win32_Os.h"

#include <objbase.h>
#include <iads.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Pal/Win32/Pal_Win32_ProcAddress.h"
#include "Pal/Win32/Pal_Win32_SessInfo.h"
#include "Pal/Win32/Pal_Win32_Wmi.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/net/NetStub.h"
#include "runtime/services/VlmOs.h"

namespace {

constexpr const char* kModule = "QEL_ENG";
constexpr std::uint32_t kCapabilityWord = 0x10000;
constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320;  // reflected
constexpr std::uint32_t kCrc32Start = 0xFFFFFFFF;
constexpr std::uint32_t kPlatformKindNt = 3;
constexpr std::uint32_t kPlatformClassNt = 2;
constexpr std::uint32_t kPlatformClassBeforeInit = 1;

struct OsFacts {
    std::uint32_t platformKind = 0;
    std::uint32_t platformClass = kPlatformClassBeforeInit;
    std::uint32_t versionClass = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t capabilityWord = 0;
    std::uint32_t versionCode = 0;
    std::uint32_t inServerSession = 0;
    std::uint32_t serverProductWithClient = 0;
    DWORD sessionId = 0;
};
OsFacts g_facts;

bool ReadVersion(OSVERSIONINFOEXA* info) {
    *info = {};
    info->dwOSVersionInfoSize = sizeof(*info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(info)) != FALSE;
#pragma GCC diagnostic pop
}

DWORD ReadGetVersion() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ::GetVersion();
#pragma GCC diagnostic pop
}

struct IdentitySource {
    const wchar_t* className;
    const wchar_t* propertyName;
};

constexpr std::array<IdentitySource, 5> kIdentitySources{{
    {L"Win32_ComputerSystemProduct", L"UUID"},
    {L"Win32_ComputerSystemProduct", L"IdentifyingNumber"},
    {L"Win32_BIOS", L"SerialNumber"},
    {L"Win32_BaseBoard", L"SerialNumber"},
    {L"Win32_SystemEnclosure", L"SerialNumber"},
}};

// Ends a COM initialisation of this thread that succeeded, whatever the answer was.
class ComInitialization {
public:
    ComInitialization() : result_(::CoInitialize(nullptr)) {}
    ~ComInitialization() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;

    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

std::wstring DomainShortName() {
    IADsADSystemInfo* info = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IADsADSystemInfo,
                                  reinterpret_cast<void**>(&info))) ||
        info == nullptr) {
        return {};
    }
    UniqueBstr name;
    const HRESULT result = info->get_DomainShortName(name.Put());
    info->Release();
    if (FAILED(result) || name.Get() == nullptr) return {};
    return std::wstring(name.Get(), ::SysStringLen(name.Get()));
}

}  // namespace

bool Pal_Os_VersionAtLeast(DWORD major, DWORD minor, DWORD requiredMajor, DWORD requiredMinor) {
    return major > requiredMajor || (major == requiredMajor && minor >= requiredMinor);
}

std::uint32_t Pal_Os_VersionCodeFor(DWORD version, BYTE productType, WORD suiteMask) {
    if ((version & kGetVersionNotNtBit) != 0) return kVlmOsVersionWordNotNt;
    const DWORD major = LOBYTE(LOWORD(version));
    const DWORD minor = HIBYTE(LOWORD(version));
    if (major == 5 && minor == 1 && productType == VER_NT_WORKSTATION && (suiteMask & VER_SUITE_PERSONAL) != 0) {
        return kVlmOsVersionWordXpHome;
    }
    return (major - 2) << 24;
}

DWORD Pal_Os_Init() {
    OSVERSIONINFOEXA info;
    if (ReadVersion(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        g_facts.platformKind = kPlatformKindNt;
        g_facts.platformClass = kPlatformClassNt;
        g_facts.versionClass = info.dwMajorVersion < 5 ? VlmOsClass::kNt4 : VlmOsClass::kNt5;
        g_facts.minorVersion = info.dwMinorVersion;
    }
    g_facts.capabilityWord = kCapabilityWord;
    g_facts.versionCode = Pal_Os_GetVersionCode();
    g_facts.inServerSession = Pal_SessInfo_ServerProductMatches(PalClientProtocol::kQel | PalClientProtocol::kRdp);
    g_facts.serverProductWithClient = Pal_SessInfo_ServerProductMatches(PalClientProtocol::kQel);
    return ::ProcessIdToSessionId(::GetCurrentProcessId(), &g_facts.sessionId);
}

std::uint32_t Pal_Os_GetPlatformKind() { return g_facts.platformKind; }
std::uint32_t Pal_Os_GetPlatformClass() { return g_facts.platformClass; }
std::uint32_t Pal_Os_GetVersionClass() { return g_facts.versionClass; }
std::uint32_t Pal_Os_GetMinorVersion() { return g_facts.minorVersion; }
std::uint32_t Pal_Os_InQelServerSession() { return g_facts.inServerSession; }
std::uint32_t Pal_Os_GetCapabilityWord() { return kCapabilityWord; }

std::uint32_t Pal_Os_GetVersionCode() {
    OSVERSIONINFOEXA info;
    const bool known = ReadVersion(&info);
    return Pal_Os_VersionCodeFor(ReadGetVersion(), known ? info.wProductType : 0, known ? info.wSuiteMask : 0);
}

std::uint32_t _Pal_Os_IsAtLeastWindowsVersion(DWORD requiredMajor, DWORD requiredMinor) {
    NET_TRACE(kModule,
              "_Pal_Os_IsAtLeastWindowsVersion: Checking for Windows version (req_major: %d, req_minor: %d)...",
              static_cast<int>(requiredMajor), static_cast<int>(requiredMinor));
    OSVERSIONINFOEXA info;
    if (!ReadVersion(&info)) {
        NET_TRACE(kModule, "_Pal_Os_IsAtLeastWindowsVersion: ERROR: GetVersionEx failed! (%lu)", ::GetLastError());
        return 0;
    }
    const bool atLeast = Pal_Os_VersionAtLeast(info.dwMajorVersion, info.dwMinorVersion, requiredMajor, requiredMinor);
    NET_TRACE(kModule, "_Pal_Os_IsAtLeastWindowsVersion: %s (actual_major: %d, actual_minor: %d)",
              atLeast ? "TRUE" : "FALSE", static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion));
    return atLeast ? 1 : 0;
}

std::uint32_t Pal_Os_IsWindows8OrLater() { return _Pal_Os_IsAtLeastWindowsVersion(6, 2); }

std::uint32_t Pal_Os_IsNtWorkstation51OrLater() {
    OSVERSIONINFOEXA info;
    if (!ReadVersion(&info)) return 0;
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                   Pal_Os_VersionAtLeast(info.dwMajorVersion, info.dwMinorVersion, 5, 1) &&
                   info.wProductType == VER_NT_WORKSTATION
               ? 1
               : 0;
}

std::uint32_t Pal_Os_QueryYes(std::uint32_t* answer) {
    if (answer != nullptr) *answer = 1;
    return 0;
}

std::uint32_t Pal_Os_QueryNo() { return 0; }

std::uint32_t Pal_Os_GetMouseButtonsSwapped(std::uint32_t* swapped) {
    if (swapped != nullptr) *swapped = ::GetSystemMetrics(SM_SWAPBUTTON) != 0 ? 1 : 0;
    return 0;
}

std::string_view Pal_Os_StripQuotes(std::string_view text) {
    if (!text.empty() && text.front() == '"') text.remove_prefix(1);
    if (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::uint32_t Pal_ShellExecuteOpen(const char* text) {
    if (text == nullptr) return 0;
    const std::string target(Pal_Os_StripQuotes(text));
    if (target.empty()) return 0;
    const auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > kPalShellExecuteErrorLimit ? 1 : 0;
}

std::uint32_t Pal_Os_GetDomainName(wchar_t* buffer, DWORD* size) {
    if (size == nullptr) return 0;
    const DWORD capacity = *size;
    *size = 0;
    if (buffer == nullptr || capacity == 0) return 0;
    const ComInitialization com;
    // A thread whose COM was set up already (S_FALSE) gets no answer, as before; its count is still balanced.
    if (com.Result() != S_OK) return 0;
    const std::wstring name = DomainShortName();
    if (name.empty()) return 0;
    FormatBoundedW(std::span<wchar_t>(buffer, capacity), L"%ws", name.c_str());
    *size = static_cast<DWORD>(::wcsnlen(buffer, capacity));
    return 1;
}

std::size_t Pal_Os_AddToIdentity(std::uint8_t* identity, std::string_view identifier) {
    const std::size_t counted = std::min(identifier.size(), kPalMachineIdentityBytes);
    for (std::size_t i = 0; i < counted; ++i) {
        identity[i] = static_cast<std::uint8_t>(identity[i] + static_cast<std::uint8_t>(identifier[i]));
    }
    return counted;
}

std::uint32_t Pal_Os_GetMachineIdentity(std::uint8_t** identity, std::int32_t* length) {
    if (identity == nullptr || length == nullptr) return 0;
    *identity = nullptr;
    *length = 0;
    if (g_facts.inServerSession != 0) return 0;

    auto* block = static_cast<std::uint8_t*>(std::calloc(kPalMachineIdentityBytes, 1));
    if (block == nullptr) return 0;
    std::size_t longest = 0;
    for (const IdentitySource& source : kIdentitySources) {
        char* answer = nullptr;
        if (Pal_Wmi_QueryStringProperty(source.className, source.propertyName, &answer) && answer != nullptr) {
            longest = std::max(longest, Pal_Os_AddToIdentity(block, answer));
        }
        std::free(answer);
    }
    if (std::any_of(block, block + longest, [](std::uint8_t byte) { return byte != 0; })) {
        *identity = block;
        *length = static_cast<std::int32_t>(longest);
        return 1;
    }
    std::free(block);
    return 0;
}

std::uint32_t Pal_Os_GetHelperSerialNumber() {
    if (g_facts.inServerSession == 0) return 0;
    const UniqueModule helper(Pal_Install_LoadLibrary("hostaid.dll"));
    using SerialFunction = std::uint32_t(WINAPI*)();
    const auto serial = Pal_ProcAddress<SerialFunction>(helper.Get(), "HostAid_GetSerialNumber");
    return serial != nullptr ? serial() : 0;
}

std::uint32_t Pal_Os_HashClientName(const char* name) {
    if (name == nullptr) return 0;
    std::uint32_t hash = 0;
    unsigned shift = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        char upper = *c;
        if (upper >= 'a' && upper <= 'z') upper = static_cast<char>(upper - 'a' + 'A');
        // Bytes count as signed: a byte from 0x80 on adds its negative value.
        const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(upper)));
        hash += value << shift;
        shift = (shift + 8) % 32;
    }
    return hash;
}

std::uint32_t Pal_Os_SerialFromVolume(DWORD volumeSerial, bool useClientName, const char* clientName) {
    return useClientName ? volumeSerial ^ Pal_Os_HashClientName(clientName) : volumeSerial;
}

std::uint32_t Pal_Os_Crc32NoFinal(const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> rows{};
        for (std::uint32_t i = 0; i < rows.size(); ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? kCrc32Polynomial ^ (value >> 1) : value >> 1;
            rows[i] = value;
        }
        return rows;
    }();
    std::uint32_t crc = kCrc32Start;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::uint32_t Pal_Net_IsValidMac(const std::uint8_t* address) {
    if (address == nullptr) return 0;
    const bool allZero = std::all_of(address, address + kPalMacBytes, [](std::uint8_t b) { return b == 0x00; });
    const bool allOnes = std::all_of(address, address + kPalMacBytes, [](std::uint8_t b) { return b == 0xFF; });
    return allZero || allOnes ? 0 : 1;
}
