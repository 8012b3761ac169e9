// The control's trust in its page: the zone settings file, the zone gate that members, properties and events
// apply, and the single-sign-on answer that the client object asks for.
#include <objsafe.h>
#include <urlmon.h>

#include <cstring>
#include <cwctype>
#include <vector>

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

bool IsOneOf(const char* text, const std::array<std::string_view, 4>& words) {
    if (text == nullptr) return false;
    for (std::string_view word : words)
        if (::lstrcmpiA(text, std::string(word).c_str()) == 0) return true;
    return false;
}

// The zone switches are on by the control's true-text test.
bool IsOnWord(const char* text) { return CQELClient::IsTrueText(text); }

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
std::string GetZoneSettingsPath() {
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
        ::GetPrivateProfileStringA(kZoneSection, key, "", value, kSwitchChars, GetZoneSettingsPath().c_str());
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
        if (IsZonePopupDisabled() != 1) ShowZoneRefusal();
        return E_FAIL;
    }
    if (zoneKnown_ == 0) safetyMark_ = 1;
    return S_OK;
}

namespace {

constexpr const char* kClientKey = "Software\\Velmora\\QEL Client";
constexpr const wchar_t* kSsonKey = L"Software\\Velmora\\QEL Client\\SSON";
constexpr DWORD kHostPathChars = 260;
constexpr int kLaunchUrlChars = 2085;

std::string HostProgramPath() {
    char path[kHostPathChars + 1] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, kHostPathChars);
    return length > 0 && length < kHostPathChars ? std::string(path, length) : std::string();
}

// The entries of a REG_MULTI_SZ value, up to the first empty one; empty when the value is missing or of another type.
std::vector<std::string> ReadMultiString(const char* key, const char* value) {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, &type, nullptr, &size) != ERROR_SUCCESS ||
        size == 0)
        return {};
    std::vector<char> bytes(size + 2, '\0');
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, &type, bytes.data(), &size) !=
        ERROR_SUCCESS)
        return {};
    std::vector<std::string> entries;
    for (const char* entry = bytes.data(); *entry != '\0'; entry += std::strlen(entry) + 1) entries.emplace_back(entry);
    return entries;
}

std::vector<std::wstring> ReadMultiStringW(const wchar_t* key, const wchar_t* value) {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0)
        return {};
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 2, L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_MULTI_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS)
        return {};
    std::vector<std::wstring> entries;
    for (const wchar_t* entry = text.data(); *entry != L'\0'; entry += std::wcslen(entry) + 1)
        entries.emplace_back(entry);
    return entries;
}

}  // namespace

std::uint32_t CQELClient::IsHostProgramAllowed() {
    const std::string path = HostProgramPath();
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos) return 0;
    const std::string file = path.substr(slash + 1);
    if (::lstrcmpiA(file.c_str(), "IEXPLORE.EXE") == 0) return 1;
    for (const std::string& allowed : ReadMultiString(kClientKey, "QCOAllowedList"))
        if (::lstrcmpiA(allowed.c_str(), file.c_str()) == 0) return 1;
    return 0;
}

std::int32_t CQELClient::IsSsonHostApp() {
    const std::string path = HostProgramPath();
    if (path.empty()) return 0;
    for (const std::string& entry : ReadMultiString(kClientKey, "NonIEAppsWithSson"))
        if (entry.size() < kHostPathChars && entry == path) return 1;
    return 0;
}

std::int32_t CQELClient::IsSsonDisabledUrl() {
    const std::vector<std::wstring> fragments = ReadMultiStringW(kSsonKey, L"SSONDisabledURLList");
    const char* url = QcoInst_GetLaunchFileUrl(instance_);
    if (fragments.empty() || url == nullptr || *url == '\0') return 0;
    wchar_t wide[kLaunchUrlChars + 1] = {};
    if (::MultiByteToWideChar(CP_ACP, 0, url, -1, wide, kLaunchUrlChars) == 0) return 0;
    std::wstring lowered(wide);
    for (wchar_t& c : lowered) c = static_cast<wchar_t>(std::towlower(c));
    for (std::wstring fragment : fragments) {
        for (wchar_t& c : fragment) c = static_cast<wchar_t>(std::towlower(c));
        if (fragment.size() <= lowered.size() && lowered.find(fragment) != std::wstring::npos) return 1;
    }
    return 0;
}

bool CQELClient::IsTrueText(const char* text) { return IsOneOf(text, {"TRUE", "ON", "Yes", "1"}); }

bool CQELClient::IsFalseText(const char* text) { return IsOneOf(text, {"FALSE", "OFF", "No", "0"}); }

std::uint32_t CQELClient::OnQcoCheckZone(void* control) {
    if (control == nullptr) return 0;
    CQELClient& self = *static_cast<CQELClient*>(control);
    // The check asks the page's site, which may let go of the control.
    static_cast<IQELClient*>(&self)->AddRef();
    struct Hold {
        CQELClient& self;
        ~Hold() { self.ReleaseAfterCall(); }
    } hold{self};
    std::uint32_t allowed = 0;
    self.IsHostAllowed(&allowed);
    const std::int32_t ssonHost = self.IsSsonHostApp();
    const char* launchUrl = QcoInst_GetLaunchFileUrl(self.instance_);
    if (ssonHost == 1 && launchUrl != nullptr && *launchUrl != '\0') {
        wchar_t wide[kLaunchUrlChars + 1] = {};
        IInternetSecurityManager* manager = nullptr;
        if (::MultiByteToWideChar(CP_ACP, 0, launchUrl, -1, wide, kLaunchUrlChars) != 0 &&
            SUCCEEDED(::CoInternetCreateSecurityManager(nullptr, &manager, 0))) {
            DWORD zone = 0;
            // The launch file's URL is the page's to choose: it may raise an unknown zone, never an Internet or
            // restricted page, whether mapped or restricted by default (no site, a browser that could not be
            // mapped).
            const bool pageUntrusted = self.pageZone_ == kZoneInternet || self.pageZone_ == kZoneRestricted;
            if (SUCCEEDED(manager->MapUrlToZone(wide, &zone, 0)) && (zone == 1 || zone == 2) && !pageUntrusted)
                self.pageZone_ = zone;
            manager->Release();
        }
    }
    std::uint32_t answer = 0;
    if (allowed == 1 || ssonHost == 1) answer = self.pageZone_ == 1 || self.pageZone_ == 2 ? 1 : 0;
    if (self.IsSsonDisabledUrl() == 1) answer = 0;
    return answer;
}
