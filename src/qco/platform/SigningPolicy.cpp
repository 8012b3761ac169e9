#include "qco/platform/SigningPolicy.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "qco/QcoMem.h"
#include "runtime/Owners.h"

namespace {

constexpr std::size_t kLongestCompared = 2048;
constexpr int kLongestParameterName = 4096;

struct PolicyList {
    wchar_t** entries = nullptr;
    std::uint32_t count = 0;
};

struct Policy {
    std::uint32_t version = 1;
    std::uint32_t enabled = 0;
    std::uint32_t promptUser = 0;
    PolicyList trustedCertificates;
    PolicyList unsignedParameters;
    std::uint32_t disableCheckForTrustedLaunchers = 0;
};

Policy g_policy;

// The debugger output overwrites the last error, which callers may still want.
void DebugLine(const wchar_t* text) {
    const DWORD error = ::GetLastError();
    ::OutputDebugStringW(text);
    ::SetLastError(error);
}

void FreeList(PolicyList& list) {
    if (list.entries != nullptr) {
        for (std::uint32_t i = 0; i < list.count; ++i) QcoMem_Free(list.entries[i]);
        QcoMem_Free(list.entries);
    }
    list = PolicyList{};
}

// Reads a DWORD into `field`, or sets `fallback` with the debug line.
void ReadField(HKEY key, const wchar_t* name, std::uint32_t& field, std::uint32_t fallback, const wchar_t* failure) {
    DWORD value = 0;
    if (RegQueryDword(key, name, &value) != 0) {
        field = value;
    } else {
        field = fallback;
        DebugLine(failure);
    }
}

bool IsSpace(wchar_t c) { return c == L' '; }

// Walks both texts, skipping spaces on either side and comparing the rest without regard to case; true when they
// end together.
bool SameIgnoringSpaces(const wchar_t* a, const wchar_t* b) {
    for (;;) {
        while (IsSpace(*a)) ++a;
        while (IsSpace(*b)) ++b;
        if (*a == L'\0' || *b == L'\0') return *a == *b;
        if (std::towupper(*a) != std::towupper(*b)) return false;
        ++a;
        ++b;
    }
}

}  // namespace

std::uint32_t RegQueryDword(HKEY key, const wchar_t* name, DWORD* value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data) {
        return 0;
    }
    *value = data;
    return 1;
}

std::uint32_t RegQueryKeyInfo(HKEY key, DWORD* valueCount, DWORD* longestName, DWORD* longestData) {
    return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, valueCount, longestName,
                              longestData, nullptr, nullptr) == ERROR_SUCCESS
               ? 1
               : 0;
}

std::uint32_t RegQueryValue(HKEY key, const wchar_t* name, void* buffer, DWORD* size) {
    return ::RegQueryValueExW(key, name, nullptr, nullptr, static_cast<BYTE*>(buffer), size) == ERROR_SUCCESS ? 1 : 0;
}

void FreeQFSPolicyLists() {
    FreeList(g_policy.trustedCertificates);
    FreeList(g_policy.unsignedParameters);
}

std::uint32_t ResetQFSPolicy() {
    FreeQFSPolicyLists();
    g_policy = Policy{};
    return 1;
}

std::uint32_t ReadSequnceOfParametersFromRegistry(HKEY key, const wchar_t* subkey, wchar_t*** array,
                                                  std::uint32_t* count) {
    UniqueKey list;
    if (::RegOpenKeyExW(key, subkey, 0, KEY_READ, list.Put()) != ERROR_SUCCESS) {
        DebugLine(L"ReadSequnceOfParametersFromRegistry: Unable to open registry Key");
        return 0;
    }
    DWORD values = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryKeyInfo(list.Get(), &values, &longestName, &longestData) == 0) {
        DebugLine(L"ReadSequnceOfParametersFromRegistry: Unable to Get Max Values");
        return 0;
    }
    auto* name = static_cast<wchar_t*>(QcoMem_Calloc((std::size_t{longestName} + 1) * sizeof(wchar_t)));
    auto* data = static_cast<BYTE*>(QcoMem_Calloc(std::size_t{longestData} + sizeof(wchar_t)));
    auto* entries = static_cast<wchar_t**>(QcoMem_Calloc((std::size_t{values} + 1) * sizeof(wchar_t*)));
    const auto release = [&] {
        QcoMem_Free(name);
        QcoMem_Free(data);
    };
    if (name == nullptr || data == nullptr || entries == nullptr) {
        DebugLine(L"ReadSequnceOfParametersFromRegistry: Unable to Alloc Memory");
        release();
        QcoMem_Free(entries);
        return 0;
    }
    std::uint32_t read = 0;
    for (DWORD index = 0; index < values; ++index) {
        DWORD nameLength = longestName + 1;
        DWORD dataSize = longestData;
        DWORD type = 0;
        if (::RegEnumValueW(list.Get(), index, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS ||
            type != REG_SZ) {
            break;
        }
        // The data are counted in bytes and may lack their terminator or end in half a character: the entry
        // holds the whole characters and a terminator of its own.
        const std::size_t characters = dataSize / sizeof(wchar_t);
        auto* entry = static_cast<wchar_t*>(QcoMem_Calloc((characters + 1) * sizeof(wchar_t)));
        if (entry == nullptr) {
            DebugLine(L"ReadSequnceOfParametersFromRegistry: Unable to Alloc Memory");
            for (std::uint32_t i = 0; i < read; ++i) QcoMem_Free(entries[i]);
            QcoMem_Free(entries);
            release();
            FreeQFSPolicyLists();
            return 0;
        }
        std::memcpy(entry, data, characters * sizeof(wchar_t));
        entries[read++] = entry;
    }
    release();
    *array = entries;
    *count = read;
    return 1;
}

std::uint32_t LoadQFSPolicyFromRegistry(HKEY root, const wchar_t* path) {
    UniqueKey key;
    if (::RegOpenKeyExW(root, path, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return 0;
    DWORD enabled = 0;
    if (RegQueryDword(key.Get(), L"enabled", &enabled) == 0) {
        DebugLine(L"LoadQFSPolicyFromRegistry: Failed to read enabled from registry");
        return 0;
    }
    g_policy.enabled = enabled;
    if (enabled == 0) return 1;

    ReadField(key.Get(), L"version", g_policy.version, 1,
              L"LoadQFSPolicyFromRegistry: Failed to read version from registry");
    ReadField(key.Get(), L"promptUser", g_policy.promptUser, 1,
              L"LoadQFSPolicyFromRegistry: Failed to read promptUser from registry");
    ReadField(key.Get(), L"disableCheckForTrustedLaunchers", g_policy.disableCheckForTrustedLaunchers, 0,
              L"LoadQFSPolicyFromRegistry: Failed to read disableCheckForTrustedLaunchers from registry");
    FreeQFSPolicyLists();
    PolicyList& certificates = g_policy.trustedCertificates;
    if (ReadSequnceOfParametersFromRegistry(key.Get(), L"Trusted Certificates", &certificates.entries,
                                            &certificates.count) == 0) {
        DebugLine(L"LoadQFSPolicyFromRegistry: Failed to read Trusted Certificates from registry");
    }
    PolicyList& parameters = g_policy.unsignedParameters;
    if (ReadSequnceOfParametersFromRegistry(key.Get(), L"Unsigned Parameters", &parameters.entries,
                                            &parameters.count) == 0) {
        DebugLine(L"LoadQFSPolicyFromRegistry: Failed to read Unsigned Parameters from registry");
    }
    return 1;
}

std::uint32_t LoadQFSPolicyFromMachineKey() {
    return LoadQFSPolicyFromRegistry(HKEY_LOCAL_MACHINE, kQfsMachinePolicyPath);
}

std::uint32_t LoadQFSPolicyFromUserKey() { return LoadQFSPolicyFromRegistry(HKEY_CURRENT_USER, kQfsUserPolicyPath); }

std::uint32_t LoadQFSPolicy() {
    ResetQFSPolicy();
    if (LoadQFSPolicyFromMachineKey() == 0 && LoadQFSPolicyFromUserKey() == 0) ResetQFSPolicy();
    return 1;
}

std::uint32_t IsQFSPolicyEnabled() { return g_policy.enabled; }
std::uint32_t IsQFSPromptUser() { return g_policy.promptUser; }
std::uint32_t GetQFSPolicyVersion() { return g_policy.version; }
std::uint32_t IsTrustedLauncherCheckEnabled() { return g_policy.disableCheckForTrustedLaunchers == 0 ? 1 : 0; }

std::uint32_t IsHexDigitW(wchar_t c) { return std::iswxdigit(c) != 0 && c < 0x80 ? 1 : 0; }

std::uint32_t IsInSequence(wchar_t* const* array, std::uint32_t count, const wchar_t* name) {
    if (array == nullptr || name == nullptr) return 0;
    const std::size_t length = ::wcsnlen(name, kLongestCompared);
    if (length >= kLongestCompared) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const wchar_t* entry = array[i];
        if (entry == nullptr || ::wcsnlen(entry, kLongestCompared) != length) continue;
        if (SameIgnoringSpaces(entry, name)) return 1;
    }
    DebugLine(L"IsInSequence Failed ");
    return 0;
}

std::uint32_t IsUnsignedParameterAllowed(const char* name) {
    if (name == nullptr || g_policy.unsignedParameters.entries == nullptr) return 0;
    wchar_t wide[kLongestParameterName + 1] = {};
    if (::MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kLongestParameterName) == 0) return 0;
    return IsInSequence(g_policy.unsignedParameters.entries, g_policy.unsignedParameters.count, wide);
}

std::uint32_t IsThumbPrintInList(wchar_t* const* array, std::uint32_t count, const wchar_t* thumbprint) {
    if (array == nullptr || thumbprint == nullptr || ::wcsnlen(thumbprint, kLongestCompared) >= kLongestCompared) {
        return 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const wchar_t* entry = array[i];
        if (entry == nullptr) continue;
        while (*entry != L'\0' && IsHexDigitW(*entry) == 0) ++entry;
        if (SameIgnoringSpaces(entry, thumbprint)) return 1;
    }
    DebugLine(L"IsThumbPrintMatch Failed ");
    return 0;
}

std::uint32_t IsThumbPrintMatch(const wchar_t* thumbprint) {
    return IsThumbPrintInList(g_policy.trustedCertificates.entries, g_policy.trustedCertificates.count, thumbprint);
}
