// Hybrid-flow store lists, the hybrid store's URLs, GUID texts, expired connection leases and the lease-sync
// counters of the self-service sites.
#include "env/client/PQXHelper.h"

#include <shlobj.h>

#include <ctime>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>

#include "env/system/TextConversions.h"
#include "runtime/Owners.h"

namespace {

constexpr wchar_t kOblindeKey[] = L"SOFTWARE\\Velmora\\Oblinde";
constexpr wchar_t kHybridStoresKey[] = L"Software\\Velmora\\Oblinde\\HybridStores";
constexpr wchar_t kSitesKey[] = L"Software\\Velmora\\Oblinde\\Sites";
constexpr wchar_t kStoreUrlsValue[] = L"HybridFlowStoreConfigUrls";
constexpr DWORD kStoreUrlsBytes = 4096;
constexpr char kTimePattern[] = "%Y-%m-%d %H:%M:%S";

const std::regex& GuidPattern() {
    static const std::regex pattern("^[{]?[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}[}]?$",
                                    std::regex::ECMAScript);
    return pattern;
}

// Reads the stored list; false when the value cannot be read, and the text otherwise.
bool ReadStoreUrls(VelmoraUtility::IRegUtil& regUtil, std::wstring& text) {
    wchar_t data[kStoreUrlsBytes / sizeof(wchar_t)] = {};
    DWORD type = 0;
    DWORD size = kStoreUrlsBytes;
    if (regUtil.GetUserValue(kOblindeKey, type, kStoreUrlsValue, data, size, nullptr) != ERROR_SUCCESS) return false;
    text.assign(data, wcsnlen(data, size / sizeof(wchar_t)));
    return true;
}

std::vector<std::string> SplitUrls(const std::wstring& text) {
    std::vector<std::string> urls;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t comma = text.find(L',', start);
        urls.push_back(
            WideToUtf8(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start)));
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    return urls;
}

std::string FormatTime(const std::tm& time) {
    std::ostringstream text;
    text << std::put_time(&time, kTimePattern);
    return text.str();
}

// Whether the lease's "validTo" time, as written, lies before `now`; false when the lease has none.
bool IsExpired(const std::string& lease, const std::string& now) {
    const std::size_t key = lease.find("validTo");
    if (key == std::string::npos || key + 10 >= lease.size()) return false;
    std::string stamp = lease.substr(key + 10, 19);
    for (char& c : stamp)
        if (c == 'T') c = ' ';
    std::tm parsed{};
    std::istringstream in(stamp);
    in >> std::get_time(&parsed, kTimePattern);
    return FormatTime(parsed) < now;
}

}  // namespace

std::vector<std::string> PQXHelper::GetHybridFlowStoreConfigUrls() {
    std::wstring text;
    if (!ReadStoreUrls(*regUtil, text)) return {};
    return SplitUrls(text);
}

void PQXHelper::AddHybridFlowStoreConfigUrl(std::string url) {
    std::wstring text;
    const bool read = ReadStoreUrls(*regUtil, text);
    if (!read) {
        // A list that is there but cannot be read (too long) must not be replaced by this one URL.
        wchar_t probe[1] = {};
        DWORD type = 0;
        DWORD size = 0;
        const LSTATUS status = regUtil->GetUserValue(kOblindeKey, type, kStoreUrlsValue, probe, size, nullptr);
        if (status != ERROR_FILE_NOT_FOUND) return;
    }
    std::vector<std::string> urls = read ? SplitUrls(text) : std::vector<std::string>{};
    for (const std::string& known : urls)
        if (known == url) return;
    urls.push_back(std::move(url));
    std::wstring joined;
    for (std::size_t i = 0; i < urls.size(); ++i) joined += (i == 0 ? L"" : L",") + Utf8ToWide(urls[i]);
    regUtil->SetUserValue(kOblindeKey, kStoreUrlsValue, REG_SZ, joined.c_str(),
                          static_cast<DWORD>((joined.size() + 1) * sizeof(wchar_t)), nullptr);
}

std::vector<std::pair<std::wstring, std::wstring>> PQXHelper::GetHybridStores() {
    UniqueKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kHybridStoresKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return {};
    std::wstring discovery;
    std::wstring gateway;
    regUtil->GetStringValue(HKEY_CURRENT_USER, kHybridStoresKey, L"TradmereDiscoveryUrl", discovery, L"", KEY_READ,
                            REG_SZ);
    regUtil->GetStringValue(HKEY_CURRENT_USER, kHybridStoresKey, L"TradmereRequestGatewayURL", gateway, L"", KEY_READ,
                            REG_SZ);
    return {{discovery, gateway}};
}

bool PQXHelper::IsValidGuid(const std::string& text) { return !text.empty() && std::regex_match(text, GuidPattern()); }

bool PQXHelper::IsValidGuidW(const wchar_t* text) {
    if (text == nullptr) return false;
    std::string narrow;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        // A character outside ASCII is no hex digit, whatever its low byte says.
        if (*c >= 0x80) return false;
        narrow += static_cast<char>(*c);
    }
    return IsValidGuid(narrow);
}

std::string PQXHelper::CountExpiredLeases(const std::wstring& firstFolder, const std::wstring& secondFolder) {
    wchar_t localData[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, localData) != S_OK) return {};
    const std::wstring folder = std::wstring(localData) + L"\\Velmora\\Auxperia\\ConnectionLeases\\" + firstFolder +
                                L"\\" + secondFolder + L"\\leases\\";
    WIN32_FIND_DATAW entry{};
    UniqueFind search(::FindFirstFileW((folder + L"*").c_str(), &entry));
    if (!search) return " ";

    const __time64_t nowSeconds = _time64(nullptr);
    std::tm nowLocal{};
    _localtime64_s(&nowLocal, &nowSeconds);
    const std::string now = FormatTime(nowLocal);
    static const std::regex composite("^CL-Comp-.*", std::regex::ECMAScript);

    unsigned expired = 0;
    unsigned total = 0;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::string narrowName;
        for (wchar_t c : name) narrowName += static_cast<char>(c & 0xFF);
        if (std::regex_match(narrowName, composite)) continue;
        ++total;
        // Opened by its wide path, so that a name outside the code page is the file that was listed.
        std::ifstream lease((folder + name).c_str());
        if (!lease.is_open()) continue;
        std::string text;
        for (std::string line; std::getline(lease, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            text += line;
        }
        if (IsExpired(text, now)) ++expired;
    } while (::FindNextFileW(search.Get(), &entry));
    return std::to_string(expired) + "/" + std::to_string(total);
}

void PQXHelper::ResetLeaseSyncCounters() {
    UniqueKey sites;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSitesKey, 0, KEY_READ, sites.Put()) != ERROR_SUCCESS) return;
    wchar_t className[MAX_PATH] = {};
    DWORD classLength = MAX_PATH;
    DWORD count = 0;
    if (::RegQueryInfoKeyW(sites.Get(), className, &classLength, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    static constexpr wchar_t kZero[] = L"0";
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        if (::RegEnumKeyExW(sites.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        const std::wstring site = std::wstring(kSitesKey) + L"\\" + name;
        if (site.size() >= MAX_PATH) continue;
        for (const wchar_t* value : {L"leaseSyncTriggerCount", L"leaseSyncFailuresCount", L"leaseSyncExceptionCode"})
            regUtil->SetValue(HKEY_CURRENT_USER, site, value, kZero, REG_SZ, sizeof(kZero));
    }
}
