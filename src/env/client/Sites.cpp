// The self-service sites of the user, the current account's site, the configured store, its gateways and the
// keys of the hybrid configuration file.
#include "env/client/PQXHelper.h"

#include <shlobj.h>

#include <cwctype>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "env/system/Impersonation.h"
#include "runtime/Owners.h"

namespace {

constexpr wchar_t kOblindeKey[] = L"Software\\Velmora\\Oblinde";
constexpr wchar_t kSitesKey[] = L"Software\\Velmora\\Oblinde\\Sites";
constexpr wchar_t kStoreKey[] = L"Software\\Velmora\\Pellucor\\SR\\Store\\";

bool EqualsNoCase(const std::wstring& text, const wchar_t* expected) {
    if (text.size() != std::char_traits<wchar_t>::length(expected)) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::towlower(text[i]) != std::towlower(expected[i])) return false;
    return true;
}

// The values of a site's key, in the order they are read: each fills a text of the record, or a flag that "True"
// sets in any case.
using Site = PQXHelper::SiteRecord;
struct SiteValue {
    const wchar_t* name;
    std::wstring Site::*text;
    bool Site::*flag;
    const wchar_t* fallback = L"";
};
constexpr SiteValue kSiteValues[] = {
    {L"cloudAccount", nullptr, &Site::isCloudAccount},
    {L"storeUrl", &Site::storeUrl, nullptr},
    {L"enabledByAdmin", nullptr, &Site::enabledByAdmin},
    {L"serviceRecordId", &Site::serviceRecordId, nullptr},
    {L"configUrl", &Site::configUrl, nullptr},
    {L"userName", &Site::userName, nullptr},
    {L"analyticsStoreUrl", &Site::analyticsStoreUrl, nullptr},
    {L"type", &Site::type, nullptr},
    {L"inactivityTimeoutInMinutes", &Site::inactivityTimeoutInMinutes, nullptr},
    {L"publishedAppsCount", &Site::publishedAppsCount, nullptr},
    {L"WardglassPolicyUrl", &Site::wardglassPolicyUrl, nullptr},
    {L"tqsPolicyUrl", &Site::tqsPolicyUrl, nullptr},
    {L"tqsPolicyUrlSecure", &Site::tqsPolicyUrlSecure, nullptr},
    {L"connectionLeaseEnabled", &Site::connectionLeaseEnabled, nullptr, L"NA"},
    {L"leaseSyncTriggerCount", &Site::leaseSyncTriggerCount, nullptr, L"0"},
    {L"storeGuid", &Site::storeGuid, nullptr},
    {L"userGuid", &Site::userGuid, nullptr},
    {L"IsPrimary", nullptr, &Site::isPrimary},
    {L"StoreType", &Site::storeType, nullptr},
    {L"gatewayUrl", &Site::gatewayUrl, nullptr},
    {L"userOid", &Site::userOid, nullptr},
    {L"leasableAppsCount", &Site::leasableAppsCount, nullptr},
    {L"leasableDesktopsCount", &Site::leasableDesktopsCount, nullptr},
    {L"leaseSyncLastSuccessTime", &Site::leaseSyncLastSuccessTime, nullptr},
    {L"leaseSyncFailuresCount", &Site::leaseSyncFailuresCount, nullptr},
    {L"OnlineStatus", &Site::onlineStatus, nullptr},
    {L"isStoreLoggedOut", &Site::isStoreLoggedOut, nullptr},
    {L"customerId", &Site::customerId, nullptr},
    {L"leaseSyncExceptionCode", &Site::leaseSyncExceptionCode, nullptr},
    {L"leaseSyncExceptionMessage", &Site::leaseSyncExceptionMessage, nullptr},
    {L"lastLoginTime", &Site::lastLoginTime, nullptr},
};

// A token the operation looked up itself is closed at its end; a caller's token stays the caller's.
class SiteToken {
public:
    SiteToken(HANDLE given, VelmoraUtility::EnvChecker& checker)
        : token_(given != nullptr ? given : checker.GetExplorerToken()), owned_(given == nullptr) {}
    ~SiteToken() {
        if (owned_ && token_ != nullptr) ::CloseHandle(token_);
    }
    SiteToken(const SiteToken&) = delete;
    SiteToken& operator=(const SiteToken&) = delete;
    HANDLE Get() const { return token_; }

private:
    HANDLE token_;
    bool owned_;
};

}  // namespace

std::vector<PQXHelper::SiteRecord> PQXHelper::ReadSites(HKEY hive) {
    std::vector<SiteRecord> sites;
    UniqueKey list;
    if (::RegOpenKeyExW(hive, kSitesKey, 0, KEY_READ, list.Put()) != ERROR_SUCCESS) return sites;
    DWORD count = 0;
    if (::RegQueryInfoKeyW(list.Get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS)
        return sites;
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        if (::RegEnumKeyExW(list.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        // Longer site names are read through a longer path: every site of the list is one record.
        const std::wstring site = std::wstring(kSitesKey) + L"\\" + name;
        SiteRecord record;
        for (const SiteValue& row : kSiteValues) {
            std::wstring text;
            regUtil->GetStringValue(hive, site, row.name, text, row.fallback, KEY_READ, REG_SZ);
            if (row.flag != nullptr) {
                record.*row.flag = EqualsNoCase(text, L"True");
            } else {
                record.*row.text = std::move(text);
            }
        }
        record.isCustomPortal = EqualsNoCase(record.type, L"CustomPortal");
        sites.push_back(std::move(record));
    }
    return sites;
}

std::vector<PQXHelper::SiteRecord> PQXHelper::GetSites() { return ReadSites(HKEY_CURRENT_USER); }

std::vector<PQXHelper::SiteRecord> PQXHelper::GetSitesAsUser(HANDLE token) {
    const SiteToken user(token, envChecker);
    if (user.Get() == nullptr) return {};
    const VelmoraUtility::ImpersonationScope impersonation(user.Get());
    if (!impersonation.Active()) return {};
    UniqueKey hive;
    if (::RegOpenCurrentUser(KEY_READ, hive.Put()) != ERROR_SUCCESS) return {};
    return ReadSites(hive.Get());
}

PQXHelper::SiteRecord PQXHelper::FindSite(const std::wstring& serviceRecordId) {
    for (SiteRecord& site : GetSites())
        if (site.serviceRecordId == serviceRecordId) return site;
    return {};
}

PQXHelper::SiteRecord PQXHelper::GetCurrentAccountSite() {
    try {
        const REGSAM access = ClientViewAccess();
        std::wstring account;
        regUtil->GetStringValue(HKEY_CURRENT_USER, kOblindeKey, L"CurrentAccount", account, L"", access, REG_SZ);
        std::wstring serviceRecordId;
        regUtil->GetStringValue(HKEY_CURRENT_USER, std::wstring(kSitesKey) + L"\\" + account, L"serviceRecordId",
                                serviceRecordId, L"", access, REG_SZ);
        return FindSite(serviceRecordId);
    } catch (const std::exception&) {
        return {};
    }
}

PQXHelper::SiteRecord PQXHelper::GetOrskConfiguredStoreSite() {
    try {
        std::wstring serviceRecordId;
        regUtil->GetStringValue(HKEY_CURRENT_USER, kOblindeKey, L"ORSKConfiguredStoreSRID", serviceRecordId, L"",
                                ClientViewAccess(), REG_SZ);
        return FindSite(serviceRecordId);
    } catch (const std::exception&) {
        return {};
    }
}

PQXHelper::SiteRecord PQXHelper::GetOrskConfiguredStoreSiteAsUser(HANDLE token) {
    try {
        const SiteToken user(token, envChecker);
        if (user.Get() == nullptr) return {};
        std::wstring serviceRecordId;
        {
            const VelmoraUtility::ImpersonationScope impersonation(user.Get());
            if (!impersonation.Active()) return {};
            UniqueKey hive;
            UniqueKey oblinde;
            wchar_t value[MAX_PATH] = {};
            DWORD size = sizeof(value);
            if (::RegOpenCurrentUser(KEY_QUERY_VALUE, hive.Put()) == ERROR_SUCCESS &&
                ::RegOpenKeyExW(hive.Get(), kOblindeKey, 0, KEY_READ, oblinde.Put()) == ERROR_SUCCESS &&
                ::RegGetValueW(oblinde.Get(), nullptr, L"ORSKConfiguredStoreSRID", RRF_RT_REG_SZ, nullptr, value,
                               &size) == ERROR_SUCCESS)
                serviceRecordId = value;
        }
        if (serviceRecordId.empty()) return {};
        for (SiteRecord& site : GetSitesAsUser(user.Get()))
            if (site.serviceRecordId == serviceRecordId) return site;
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::wstring> PQXHelper::GetStoreGateways(const std::wstring& storeId, bool asInteractiveUser,
                                                      bool defaultOnly) {
    std::vector<std::wstring> gateways;
    if (storeId.empty()) return gateways;
    UniqueHandle token;
    if (asInteractiveUser) {
        token.Reset(envChecker.GetExplorerToken());
        if (!token) return gateways;
    }
    const VelmoraUtility::ImpersonationScope impersonation(token.Get());
    // Without the user's identity the reads below would see another account's stores.
    if (asInteractiveUser && !impersonation.Active()) return gateways;

    UniqueKey hive;
    UniqueKey list;
    DWORD count = 0;
    if (::RegOpenCurrentUser(KEY_QUERY_VALUE, hive.Put()) != ERROR_SUCCESS ||
        ::RegOpenKeyExW(hive.Get(), (kStoreKey + storeId + L"\\Gateways").c_str(), 0, KEY_READ, list.Put()) !=
            ERROR_SUCCESS ||
        ::RegQueryInfoKeyW(list.Get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS)
        return gateways;
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[MAX_PATH] = {};
        if (::RegEnumKeyW(list.Get(), index, name, MAX_PATH) != ERROR_SUCCESS) continue;
        if (defaultOnly) {
            DWORD isDefault = 1;
            DWORD size = sizeof(isDefault);
            if (::RegGetValueW(list.Get(), name, L"IsDefault", RRF_RT_REG_DWORD, nullptr, &isDefault, &size) ==
                    ERROR_SUCCESS &&
                isDefault == 0)
                continue;
        }
        wchar_t logonPoint[MAX_PATH] = {};
        DWORD size = sizeof(logonPoint);
        if (::RegGetValueW(list.Get(), name, L"LogonPoint", RRF_RT_REG_SZ, nullptr, logonPoint, &size) == ERROR_SUCCESS)
            gateways.emplace_back(logonPoint);
    }
    return gateways;
}

std::vector<std::string> PQXHelper::GetHybridConfigurationKeys() {
    std::vector<std::string> keys;
    wchar_t localData[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, localData, CSIDL_LOCAL_APPDATA, FALSE)) return keys;
    const std::wstring path = std::wstring(localData) + L"\\Velmora\\Pellucor\\Storage\\pqx_hybrid_orsk.json";
    std::ifstream file(path.c_str(), std::ios_base::in | std::ios_base::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (content.empty()) return keys;
    try {
        const nlohmann::json document = nlohmann::json::parse(content, nullptr, true, false);
        for (const auto& item : document.items()) keys.push_back(item.key());
    } catch (const std::exception&) {
        // The keys read before the failure are the answer.
    }
    return keys;
}
