#include "env/system/RegUtil.h"

#include <cwchar>
#include <stdexcept>
#include <utility>

#include "env/system/ApiWrappers.h"
#include "env/system/CallsUp.h"
#include "env/system/EnvChecker.h"
#include "env/system/Impersonation.h"
#include "runtime/Owners.h"

namespace VelmoraUtility {

namespace {

constexpr DWORD kStringBufferBytes = 1040;
constexpr DWORD kSetValueFailed = 0xFFFFFFFF;
constexpr std::size_t kGuidTextLength = 36;  // without braces
constexpr LSTATUS kImpersonationFailed = static_cast<LSTATUS>(E_FAIL);

std::shared_ptr<IVlmRegistryUtilApiWrapper> AdoptRegistryApi(IVlmRegistryUtilApiWrapper* api) {
    if (api == nullptr) throw std::runtime_error("Unable to properly construct RegUtil object");
    return std::shared_ptr<IVlmRegistryUtilApiWrapper>(api);
}

// The interactive user's hive opened with `access`, or null.
UniqueKey OpenUserHive(REGSAM access, LSTATUS& status) {
    UniqueKey hive;
    status = ::RegOpenCurrentUser(access, hive.Put());
    if (status != ERROR_SUCCESS) hive.Reset();
    return hive;
}

UniqueKey OpenKey(HKEY root, const std::wstring& path, REGSAM access, LSTATUS& status) {
    UniqueKey key;
    status = ::RegOpenKeyExW(root, path.c_str(), 0, access, key.Put());
    if (status != ERROR_SUCCESS) key.Reset();
    return key;
}

// A key that the registry wrapper opened, closed through it when it goes.
class WrappedKey {
public:
    WrappedKey(IVlmRegistryUtilApiWrapper& api, HKEY key) : api_(api), key_(key) {}
    ~WrappedKey() { api_.RegCloseKey(key_); }
    WrappedKey(const WrappedKey&) = delete;
    WrappedKey& operator=(const WrappedKey&) = delete;

    HKEY Get() const { return key_; }

private:
    IVlmRegistryUtilApiWrapper& api_;
    HKEY key_;
};

bool IsNotFound(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// Runs `removal` on the user's key `subKey`, opened for change while acting as the user; a key that is not there
// counts as removed.
template <typename Removal>
bool RemoveInUserKey(HANDLE userToken, const std::wstring& subKey, Removal removal) {
    const ImpersonationScope user(userToken);
    if (!user.Active()) return false;
    LSTATUS status = ERROR_SUCCESS;
    const UniqueKey hive = OpenUserHive(KEY_CREATE_SUB_KEY, status);
    if (!hive) return IsNotFound(status);
    const UniqueKey key = OpenKey(hive.Get(), subKey, KEY_READ | KEY_WRITE, status);
    if (!key) return IsNotFound(status);
    return removal(key.Get()) == ERROR_SUCCESS;
}

}  // namespace

RegUtil::RegUtil() : api(std::make_shared<VlmRegistryUtilApiWrapper>()) {}

RegUtil::RegUtil(IVlmRegistryUtilApiWrapper* wrapper) : api(AdoptRegistryApi(wrapper)) {}

RegUtil::RegUtil(std::shared_ptr<IVlmRegistryUtilApiWrapper> wrapper, HANDLE token)
    : api(std::move(wrapper)), userToken(token) {
    if (!api) throw std::runtime_error("Unable to properly construct RegUtil object");
}

RegUtil::~RegUtil() = default;

LSTATUS RegUtil::GetStringValue(HKEY root, std::wstring subKey, std::wstring valueName, std::wstring& out,
                                std::wstring defaultValue, REGSAM access, DWORD type) {
    out = defaultValue;
    HKEY opened = nullptr;
    if (const LSTATUS status = api->RegOpenKeyExW(root, subKey.c_str(), 0, access, &opened); status != ERROR_SUCCESS)
        return status;
    const WrappedKey key(*api, opened);
    wchar_t data[kStringBufferBytes / sizeof(wchar_t)] = {};
    DWORD size = kStringBufferBytes;
    const LSTATUS status =
        api->RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (status == ERROR_SUCCESS && size > 0) out.assign(data, wcsnlen(data, size / sizeof(wchar_t)));
    return status;
}

LSTATUS RegUtil::GetStringValueMachineFirst(std::wstring subKey, std::wstring valueName, std::wstring& out,
                                            std::wstring defaultValue, REGSAM access) {
    const LSTATUS status = GetStringValue(HKEY_LOCAL_MACHINE, subKey, valueName, out, defaultValue, access, REG_SZ);
    if (status == ERROR_SUCCESS) return status;
    return GetStringValue(HKEY_CURRENT_USER, subKey, valueName, out, defaultValue, access, REG_SZ);
}

LSTATUS RegUtil::GetBoolValueMachineFirst(std::wstring subKey, std::wstring valueName, bool& out, bool defaultValue) {
    const LSTATUS status = GetBoolValue(HKEY_LOCAL_MACHINE, subKey, valueName, out, defaultValue);
    if (status == ERROR_SUCCESS) return status;
    return GetBoolValue(HKEY_CURRENT_USER, subKey, valueName, out, defaultValue);
}

LSTATUS RegUtil::GetDwordValue(HKEY root, std::wstring subKey, std::wstring valueName, DWORD& out, DWORD defaultValue,
                               REGSAM access) {
    out = defaultValue;
    HKEY key = nullptr;
    const LSTATUS opened = api->RegOpenKeyExW(root, subKey.c_str(), 0, access, &key);
    if (opened != ERROR_SUCCESS) return opened;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        api->RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    if (status == ERROR_SUCCESS) out = value;
    api->RegCloseKey(key);
    return status;
}

LSTATUS RegUtil::GetDwordAsBool(HKEY root, std::wstring subKey, std::wstring valueName, bool& out, bool defaultValue,
                                REGSAM access) {
    out = defaultValue;
    DWORD value = 0;
    const LSTATUS status = GetDwordValue(root, subKey, valueName, value, defaultValue ? 1 : 0, access);
    if (status == ERROR_SUCCESS) out = value != 0;
    return status;
}

DWORD RegUtil::SetValue(HKEY root, std::wstring subKey, std::wstring valueName, const void* data, DWORD type,
                        DWORD size) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (api->RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                             &disposition) != ERROR_SUCCESS)
        return kSetValueFailed;
    const LSTATUS status = api->RegSetValueExW(key, valueName.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    api->RegCloseKey(key);
    return status == ERROR_SUCCESS ? disposition : kSetValueFailed;
}

LSTATUS RegUtil::SetValueWithAccess(HKEY root, std::wstring subKey, std::wstring valueName, const void* data,
                                    DWORD type, DWORD size, DWORD& disposition, REGSAM extraAccess) {
    disposition = kSetValueFailed;
    HKEY key = nullptr;
    DWORD created = 0;
    const LSTATUS opened = api->RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                KEY_ALL_ACCESS | extraAccess, nullptr, &key, &created);
    if (opened != ERROR_SUCCESS) return opened;
    const LSTATUS status = api->RegSetValueExW(key, valueName.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    if (status == ERROR_SUCCESS) disposition = created;
    api->RegCloseKey(key);
    return status;
}

LSTATUS RegUtil::GetStringValue32(std::wstring& out, std::wstring subKey, std::wstring valueName, bool machine) {
    REGSAM access = KEY_READ | KEY_WOW64_32KEY;
    PQXHelper().AdjustRegistryViewForPackage(access);
    const LSTATUS status =
        GetStringValue(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, subKey, valueName, out, L"", access, REG_SZ);
    if (status != ERROR_SUCCESS) out.clear();
    return status;
}

std::wstring RegUtil::TransformGuidString(std::wstring guid) {
    if (guid.size() < kGuidTextLength) return {};
    std::wstring packed;
    try {
        if (!guid.empty() && guid.front() == L'{') guid.erase(0, 1);
        if (!guid.empty() && guid.back() == L'}') guid.pop_back();
        std::erase(guid, L'-');
        static constexpr std::size_t kGroups[] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
        std::size_t at = 0;
        for (std::size_t length : kGroups) {
            if (at + length > guid.size()) return {};
            packed.append(guid.rbegin() + static_cast<std::ptrdiff_t>(guid.size() - at - length),
                          guid.rbegin() + static_cast<std::ptrdiff_t>(guid.size() - at));
            at += length;
        }
    } catch (const std::exception&) {
        // An allocation failed: what was built so far is the answer.
    }
    return packed;
}

LSTATUS RegUtil::GetBoolValue(HKEY root, std::wstring subKey, std::wstring valueName, bool& out, bool defaultValue) {
    out = defaultValue;
    std::wstring text;
    const LSTATUS status = GetStringValue(root, subKey, valueName, text, L"", KEY_READ, REG_SZ);
    if (status != ERROR_SUCCESS || text.empty()) return status;
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (text == L"true") out = true;
    if (text == L"false") out = false;
    return status;
}

HANDLE RegUtil::GetInteractiveUserToken(HANDLE token) {
    if (token != nullptr) return token;
    if (userToken == nullptr) userToken = EnvChecker().GetExplorerToken();
    return userToken;
}

LSTATUS RegUtil::GetUserBoolValue(std::wstring subKey, std::wstring valueName, bool& out, bool defaultValue,
                                  HANDLE token) {
    const ImpersonationScope user(GetInteractiveUserToken(token));
    if (!user.Active()) return kImpersonationFailed;
    LSTATUS status = ERROR_SUCCESS;
    const UniqueKey hive = OpenUserHive(KEY_READ, status);
    if (!hive) return status;
    return GetBoolValue(hive.Get(), subKey, valueName, out, defaultValue);
}

LSTATUS RegUtil::GetUserValue(std::wstring subKey, DWORD& type, std::wstring valueName, void* data, DWORD& size,
                              HANDLE token) {
    const ImpersonationScope user(GetInteractiveUserToken(token));
    if (!user.Active()) return kImpersonationFailed;
    LSTATUS status = ERROR_SUCCESS;
    const UniqueKey hive = OpenUserHive(KEY_QUERY_VALUE, status);
    if (!hive) return kImpersonationFailed;
    const UniqueKey key = OpenKey(hive.Get(), subKey, KEY_READ, status);
    if (!key) return status;
    return ::RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, static_cast<BYTE*>(data), &size);
}

LSTATUS RegUtil::SetUserValue(std::wstring subKey, std::wstring valueName, DWORD type, const void* data, DWORD size,
                              HANDLE token) {
    const ImpersonationScope user(GetInteractiveUserToken(token));
    if (!user.Active()) return kImpersonationFailed;
    LSTATUS status = ERROR_SUCCESS;
    const UniqueKey hive = OpenUserHive(KEY_SET_VALUE, status);
    if (!hive) return kImpersonationFailed;
    const UniqueKey key = OpenKey(hive.Get(), subKey, KEY_READ | KEY_WRITE, status);
    if (!key) return status;
    return ::RegSetValueExW(key.Get(), valueName.c_str(), 0, type, static_cast<const BYTE*>(data), size);
}

LSTATUS RegUtil::CreateUserKey(std::wstring subKey, DWORD& created, HANDLE token) {
    const ImpersonationScope user(GetInteractiveUserToken(token));
    if (!user.Active()) return kImpersonationFailed;
    LSTATUS status = ERROR_SUCCESS;
    const UniqueKey hive = OpenUserHive(KEY_CREATE_SUB_KEY, status);
    if (!hive) return kImpersonationFailed;
    created = 0;
    if (OpenKey(hive.Get(), subKey, KEY_WRITE, status)) return ERROR_SUCCESS;
    UniqueKey key;
    status = ::RegCreateKeyExW(hive.Get(), subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                               key.Put(), nullptr);
    if (status == ERROR_SUCCESS) created = 1;
    return status;
}

bool RegUtil::DeleteUserKey(std::wstring parentKey, std::wstring keyName, HANDLE token) {
    return RemoveInUserKey(GetInteractiveUserToken(token), parentKey,
                           [&](HKEY key) { return ::RegDeleteKeyExW(key, keyName.c_str(), KEY_WRITE, 0); });
}

bool RegUtil::DeleteUserValue(std::wstring subKey, std::wstring valueName, HANDLE token) {
    return RemoveInUserKey(GetInteractiveUserToken(token), subKey,
                           [&](HKEY key) { return ::RegDeleteValueW(key, valueName.c_str()); });
}

bool RegUtil::DeleteUserKeyTree(const std::wstring& subKey, HANDLE token) {
    return RemoveInUserKey(GetInteractiveUserToken(token), subKey,
                           [](HKEY key) { return ::RegDeleteTreeW(key, nullptr); });
}

std::vector<std::wstring> RegUtil::EnumerateUserValues(HKEY root, std::wstring subKey, bool asUser, REGSAM access,
                                                       HANDLE token) {
    std::vector<std::wstring> names;
    const bool impersonate = asUser && root != HKEY_LOCAL_MACHINE;
    const ImpersonationScope user(impersonate ? GetInteractiveUserToken(token) : nullptr);
    if (impersonate && !user.Active()) return names;
    try {
        HKEY opened = nullptr;
        LSTATUS status = ERROR_SUCCESS;
        if (impersonate) {
            const UniqueKey hive = OpenUserHive(access, status);
            if (hive) status = api->RegOpenKeyExW(hive.Get(), subKey.c_str(), 0, access, &opened);
        } else {
            status = api->RegOpenKeyExW(root, subKey.c_str(), 0, access, &opened);
        }
        if (status != ERROR_SUCCESS) return names;
        const WrappedKey key(*api, opened);
        DWORD count = 0;
        DWORD longest = 0;
        if (api->RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                                  nullptr) != ERROR_SUCCESS)
            return names;
        for (DWORD index = 0; index < count; ++index) {
            std::vector<wchar_t> name(static_cast<std::size_t>(longest) + 1, L'\0');
            DWORD length = longest + 1;
            if (api->RegEnumValueW(key.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS)
                names.emplace_back(name.data(), length);
        }
    } catch (const std::exception&) {
        // What was collected before the failure is the answer.
    }
    return names;
}

bool RegUtil::KeyExists(HKEY root, std::wstring subKey, REGSAM access) {
    LSTATUS status = ERROR_SUCCESS;
    return static_cast<bool>(OpenKey(root, subKey, access, status));
}

bool RegUtil::DeleteKeyTree(HKEY root, const std::wstring& subKey) {
    LSTATUS status = ERROR_SUCCESS;
    const UniqueKey key = OpenKey(root, subKey, KEY_READ | KEY_WRITE, status);
    if (!key) return false;
    return ::RegDeleteTreeW(key.Get(), nullptr) == ERROR_SUCCESS;
}

}  // namespace VelmoraUtility
