// The control's trust in its page: the zone settings file, the zone gate that members, properties and events
// apply, and the single-sign-on answer that the client object asks for.
#include <objsafe.h>

#include <array>
#include <string>
#include <string_view>

#include "controls/qelclobj/activex/QELClient.h"
#include "qco/QcoInstance.h"

namespace {

constexpr std::uint32_t kZoneInternet = 3;
constexpr std::uint32_t kZoneRestricted = 4;
constexpr DWORD kSwitchChars = 20;

constexpr const char* kZoneSettingsFile = "webqel.ini";
constexpr const char* kZoneSection = "Zones";

bool IsOnWord(const char* text) {
    constexpr std::array<std::string_view, 4> kOnWords = {"TRUE", "ON", "Yes", "1"};
    for (std::string_view word : kOnWords)
        if (::lstrcmpiA(text, std::string(word).c_str()) == 0) return true;
    return false;
}

bool FolderExists(const std::string& folder) {
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The application-data folder of the user, read once per process.
const std::string& AppDataFolder() {
    static const std::string folder = [] {
        char value[MAX_PATH + 1] = {};
        const DWORD length = ::GetEnvironmentVariableA("APPDATA", value, sizeof value);
        return length > 0 && length < sizeof value ? std::string(value) : std::string();
    }();
    return folder;
}

// Where "webqel.ini" lives: the user's QELClient folder, else the host program's folder, else the Windows folder.
std::string ZoneSettingsPath() {
    if (!AppDataFolder().empty()) {
        const std::string folder = AppDataFolder() + "\\QELClient";
        if (FolderExists(folder) || ::CreateDirectoryA(folder.c_str(), nullptr))
            return folder + "\\" + kZoneSettingsFile;
    }
    char program[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        std::string folder(program, length);
        const size_t slash = folder.rfind('\\');
        if (slash != std::string::npos) {
            folder.resize(slash);
            if (FolderExists(folder)) return folder + "\\" + kZoneSettingsFile;
        }
    }
    return kZoneSettingsFile;
}

std::int32_t ReadSwitch(std::int32_t& cache, const char* key) {
    if (cache == -1) {
        cache = 0;
        char value[kSwitchChars] = {};
        ::GetPrivateProfileStringA(kZoneSection, key, "", value, kSwitchChars, ZoneSettingsPath().c_str());
        if (value[0] != '\0' && IsOnWord(value)) cache = 1;
    }
    return cache;
}

}  // namespace

std::int32_t CQELClient::IsIgnoreZones() { return ReadSwitch(ignoreZones_, "IgnoreZones"); }

std::int32_t CQELClient::IsZonePopupDisabled() { return ReadSwitch(disableZonePopup_, "DisableZonePopup"); }

std::int32_t CQELClient::IsZoneTrusted() {
    if (IsIgnoreZones() == 1) return 1;
    if (pageZone_ == kZoneInternet || pageZone_ == kZoneRestricted) return 0;
    return safetyMark_ == 0 ? 1 : 0;
}

HRESULT CQELClient::ZoneGate() {
    if (IsZoneTrusted() == 1) return S_OK;
    QcoInst_SetLastError(instance_, QcoCode::kRefusedByZone);
    const HRESULT refused = ReturnError(QcoCode::kRefusedByZone);
    return refused != S_OK ? refused : S_FALSE;
}

namespace {

constexpr DWORD kSafetyOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

}  // namespace

STDMETHODIMP CQELClient::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) {
    if (supported == nullptr || enabled == nullptr) return E_POINTER;
    IUnknown* asked = nullptr;
    const HRESULT result = static_cast<IQELClient*>(this)->QueryInterface(iid, reinterpret_cast<void**>(&asked));
    if (FAILED(result)) {
        *supported = 0;
        *enabled = 0;
        return result;
    }
    asked->Release();
    *supported = kSafetyOptions;
    *enabled = safetyOptions_;
    if (IsIgnoreZones() != 1 && (pageZone_ == kZoneRestricted || safetyMark_ != 0)) {
        *supported &= ~static_cast<DWORD>(INTERFACESAFE_FOR_UNTRUSTED_CALLER);
        *enabled &= ~static_cast<DWORD>(INTERFACESAFE_FOR_UNTRUSTED_CALLER);
    }
    return result;
}

STDMETHODIMP CQELClient::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) {
    IUnknown* asked = nullptr;
    if (FAILED(static_cast<IQELClient*>(this)->QueryInterface(iid, reinterpret_cast<void**>(&asked))))
        return E_NOINTERFACE;
    asked->Release();
    if ((mask & ~kSafetyOptions) != 0) return E_FAIL;
    safetyOptions_ = (safetyOptions_ & ~mask) | (mask & enabled);
    if (IsIgnoreZones() != 1 && (pageZone_ == kZoneRestricted || safetyMark_ != 0) &&
        (mask & enabled & INTERFACESAFE_FOR_UNTRUSTED_CALLER) != 0) {
        // PENDING: the refusal message box of the hosting code; the refusal itself stands without it.
        return E_FAIL;
    }
    if (zoneKnown_ == 0) safetyMark_ = 1;
    return S_OK;
}

// PENDING: the host allow-list and single-sign-on tests of the hosting code; until they are built no page counts
// as trusted for single sign-on.
std::uint32_t CQELClient::OnQcoCheckZone(void* control) {
    if (control == nullptr) return 0;
    return 0;
}
