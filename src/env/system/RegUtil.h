// Registry access of the client-environment code: values under a root (with the caller's default, access mask and
// view), machine-first lookups, the packed GUID form, and work inside the interactive user's hive by impersonating
// the user's shell token. Reads report the Win32 status and leave the caller's default in the out argument.
//
// One RegUtil serves one thread at a time: the interactive user's token is cached on first use without a lock.
// Impersonation lasts only for the operation that needs it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class IVlmRegistryUtilApiWrapper;

namespace VelmoraUtility {

class IRegUtil {
public:
    virtual LSTATUS GetStringValue(HKEY root, std::wstring subKey, std::wstring valueName, std::wstring& out,
                                   std::wstring defaultValue, REGSAM access, DWORD type) = 0;
    virtual LSTATUS GetStringValueMachineFirst(std::wstring subKey, std::wstring valueName, std::wstring& out,
                                               std::wstring defaultValue, REGSAM access) = 0;
    virtual LSTATUS GetBoolValueMachineFirst(std::wstring subKey, std::wstring valueName, bool& out,
                                             bool defaultValue) = 0;
    virtual LSTATUS GetDwordValue(HKEY root, std::wstring subKey, std::wstring valueName, DWORD& out,
                                  DWORD defaultValue, REGSAM access) = 0;
    virtual LSTATUS GetDwordAsBool(HKEY root, std::wstring subKey, std::wstring valueName, bool& out, bool defaultValue,
                                   REGSAM access) = 0;
    // The disposition (REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY), or 0xFFFFFFFF on any failure.
    virtual DWORD SetValue(HKEY root, std::wstring subKey, std::wstring valueName, const void* data, DWORD type,
                           DWORD size) = 0;
    virtual LSTATUS SetValueWithAccess(HKEY root, std::wstring subKey, std::wstring valueName, const void* data,
                                       DWORD type, DWORD size, DWORD& disposition, REGSAM extraAccess) = 0;
    // Reads under HKLM (machine) or HKCU in the installed client's view.
    virtual LSTATUS GetStringValue32(std::wstring& out, std::wstring subKey, std::wstring valueName, bool machine) = 0;
    // The packed form that Windows Installer uses for product codes; empty for a text that is not a GUID.
    virtual std::wstring TransformGuidString(std::wstring guid) = 0;
    virtual LSTATUS GetBoolValue(HKEY root, std::wstring subKey, std::wstring valueName, bool& out,
                                 bool defaultValue) = 0;
    // Interactive-user operations: a null token stands for the interactive user's shell token.
    virtual LSTATUS GetUserBoolValue(std::wstring subKey, std::wstring valueName, bool& out, bool defaultValue,
                                     HANDLE token) = 0;
    virtual LSTATUS GetUserValue(std::wstring subKey, DWORD& type, std::wstring valueName, void* data, DWORD& size,
                                 HANDLE token) = 0;
    virtual LSTATUS SetUserValue(std::wstring subKey, std::wstring valueName, DWORD type, const void* data, DWORD size,
                                 HANDLE token) = 0;
    virtual LSTATUS CreateUserKey(std::wstring subKey, DWORD& created, HANDLE token) = 0;
    virtual bool DeleteUserKey(std::wstring parentKey, std::wstring keyName, HANDLE token) = 0;
    virtual bool DeleteUserValue(std::wstring subKey, std::wstring valueName, HANDLE token) = 0;
    virtual std::vector<std::wstring> EnumerateUserValues(HKEY root, std::wstring subKey, bool asUser, REGSAM access,
                                                          HANDLE token) = 0;
    virtual bool KeyExists(HKEY root, std::wstring subKey, REGSAM access) = 0;

protected:
    ~IRegUtil() = default;
};

class RegUtil : public IRegUtil {
public:
    RegUtil();
    // Takes ownership of `api`; throws std::exception when it is null.
    explicit RegUtil(IVlmRegistryUtilApiWrapper* api);
    // Takes over another utility's wrapper and cached token (the two then share the wrapper).
    RegUtil(std::shared_ptr<IVlmRegistryUtilApiWrapper> api, HANDLE userToken);
    RegUtil(const RegUtil&) = default;
    RegUtil& operator=(const RegUtil&) = default;
    virtual ~RegUtil();

    LSTATUS GetStringValue(HKEY root, std::wstring subKey, std::wstring valueName, std::wstring& out,
                           std::wstring defaultValue, REGSAM access, DWORD type) override;
    LSTATUS GetStringValueMachineFirst(std::wstring subKey, std::wstring valueName, std::wstring& out,
                                       std::wstring defaultValue, REGSAM access) override;
    LSTATUS GetBoolValueMachineFirst(std::wstring subKey, std::wstring valueName, bool& out,
                                     bool defaultValue) override;
    LSTATUS GetDwordValue(HKEY root, std::wstring subKey, std::wstring valueName, DWORD& out, DWORD defaultValue,
                          REGSAM access) override;
    LSTATUS GetDwordAsBool(HKEY root, std::wstring subKey, std::wstring valueName, bool& out, bool defaultValue,
                           REGSAM access) override;
    DWORD SetValue(HKEY root, std::wstring subKey, std::wstring valueName, const void* data, DWORD type,
                   DWORD size) override;
    LSTATUS SetValueWithAccess(HKEY root, std::wstring subKey, std::wstring valueName, const void* data, DWORD type,
                               DWORD size, DWORD& disposition, REGSAM extraAccess) override;
    LSTATUS GetStringValue32(std::wstring& out, std::wstring subKey, std::wstring valueName, bool machine) override;
    std::wstring TransformGuidString(std::wstring guid) override;
    LSTATUS GetBoolValue(HKEY root, std::wstring subKey, std::wstring valueName, bool& out, bool defaultValue) override;
    LSTATUS GetUserBoolValue(std::wstring subKey, std::wstring valueName, bool& out, bool defaultValue,
                             HANDLE token) override;
    LSTATUS GetUserValue(std::wstring subKey, DWORD& type, std::wstring valueName, void* data, DWORD& size,
                         HANDLE token) override;
    LSTATUS SetUserValue(std::wstring subKey, std::wstring valueName, DWORD type, const void* data, DWORD size,
                         HANDLE token) override;
    LSTATUS CreateUserKey(std::wstring subKey, DWORD& created, HANDLE token) override;
    bool DeleteUserKey(std::wstring parentKey, std::wstring keyName, HANDLE token) override;
    bool DeleteUserValue(std::wstring subKey, std::wstring valueName, HANDLE token) override;
    std::vector<std::wstring> EnumerateUserValues(HKEY root, std::wstring subKey, bool asUser, REGSAM access,
                                                  HANDLE token) override;
    bool KeyExists(HKEY root, std::wstring subKey, REGSAM access) override;

    bool DeleteUserKeyTree(const std::wstring& subKey, HANDLE token);
    bool DeleteKeyTree(HKEY root, const std::wstring& subKey);

    // What another utility needs to work through the same wrapper and token.
    const std::shared_ptr<IVlmRegistryUtilApiWrapper>& Api() const { return api; }
    HANDLE UserToken() const { return userToken; }

private:
    HANDLE GetInteractiveUserToken(HANDLE token);

    std::shared_ptr<IVlmRegistryUtilApiWrapper> api;
    HANDLE userToken = nullptr;
};

}  // namespace VelmoraUtility
