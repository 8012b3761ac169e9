// Thin wrappers over the registry, security-token, file and OS-version functions of Windows. The utility classes
// of the client environment reach Windows through these interfaces so that another implementation can stand in.
// Every operation takes the Win32 function's arguments in its order and returns its result unchanged; the
// wrappers keep no state, so any thread may call them.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <lm.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <memory>

class IVlmRegistryUtilApiWrapper {
public:
    virtual LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) = 0;
    virtual LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                     LPDWORD dataSize) = 0;
    virtual LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type, PVOID data,
                                 LPDWORD dataSize) = 0;
    virtual LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                   DWORD dataSize) = 0;
    virtual LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                   DWORD dataSize) = 0;
    virtual LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                                    REGSAM access, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                                    LPDWORD disposition) = 0;
    // The reserved argument and the last-write time are passed as null.
    virtual LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classLength, LPDWORD subKeys,
                                     LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                                     LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                     LPDWORD securityDescriptorSize) = 0;
    virtual LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                                  LPWSTR className, LPDWORD classLength, PFILETIME lastWriteTime) = 0;
    virtual LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                                  LPDWORD type, LPBYTE data, LPDWORD dataSize) = 0;
    // A null key answers ERROR_INVALID_HANDLE without calling Windows.
    virtual LSTATUS RegCloseKey(HKEY key) = 0;
    virtual LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) = 0;
    virtual ~IVlmRegistryUtilApiWrapper() = default;
};

class VlmRegistryUtilApiWrapper : public IVlmRegistryUtilApiWrapper {
public:
    LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) override;
    LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize) override;
    LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type, PVOID data,
                         LPDWORD dataSize) override;
    LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD dataSize) override;
    LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD dataSize) override;
    LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM access,
                            const LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) override;
    LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classLength, LPDWORD subKeys, LPDWORD maxSubKeyLength,
                             LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                             LPDWORD securityDescriptorSize) override;
    LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR className,
                          LPDWORD classLength, PFILETIME lastWriteTime) override;
    LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize) override;
    LSTATUS RegCloseKey(HKEY key) override;
    LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) override;
};

// Objects of this interface are stateless; their owners delete them through the concrete type, so the interface
// has no virtual destructor (owners hold them in shared pointers that remember the concrete type).
class IVlmSecurityTokenApiWrapper {
public:
    // `subAuthorities` holds eight values, spread into the eight sub-authority arguments.
    virtual BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                                          const DWORD* subAuthorities, PSID* sid) = 0;
    virtual BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) = 0;
    virtual BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) = 0;
    virtual BOOL EqualSid(PSID first, PSID second) = 0;
    virtual BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID data, DWORD size,
                                     PDWORD returned) = 0;
    virtual DWORD GetLastError() = 0;
    virtual BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) = 0;
    virtual BOOL GetVersionExW(LPOSVERSIONINFOW info) = 0;
    virtual HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) = 0;
    virtual BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) = 0;
    virtual HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) = 0;
    virtual BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) = 0;
    virtual BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual BOOL CloseServiceHandle(SC_HANDLE handle) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, LPCSTR name) = 0;
    virtual void GetSystemInfo(LPSYSTEM_INFO info) = 0;

protected:
    ~IVlmSecurityTokenApiWrapper() = default;
};

class VlmSecurityTokenApiWrapper final : public IVlmSecurityTokenApiWrapper {
public:
    BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                                  const DWORD* subAuthorities, PSID* sid) override;
    BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) override;
    BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) override;
    BOOL EqualSid(PSID first, PSID second) override;
    BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID data, DWORD size,
                             PDWORD returned) override;
    DWORD GetLastError() override;
    BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) override;
    BOOL GetVersionExW(LPOSVERSIONINFOW info) override;
    HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) override;
    BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) override;
    HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) override;
    BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) override;
    BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) override;
    BOOL CloseHandle(HANDLE handle) override;
    BOOL CloseServiceHandle(SC_HANDLE handle) override;
    FARPROC GetProcAddress(HMODULE module, LPCSTR name) override;
    void GetSystemInfo(LPSYSTEM_INFO info) override;
};

// Like the token wrapper: deleted through the concrete type.
class IVlmFileApiWrapper {
public:
    virtual BOOL PathFileExistsW(LPCWSTR path) = 0;
    virtual DWORD GetFileAttributesW(LPCWSTR path) = 0;
    virtual HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile) = 0;
    virtual BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) = 0;
    virtual BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) = 0;
    virtual BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) = 0;
    virtual DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) = 0;
    virtual BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data) = 0;
    virtual DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) = 0;
    virtual int SHFileOperationW(LPSHFILEOPSTRUCTW operation) = 0;
    virtual BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) = 0;

protected:
    ~IVlmFileApiWrapper() = default;
};

class VlmFileApiWrapper final : public IVlmFileApiWrapper {
public:
    BOOL PathFileExistsW(LPCWSTR path) override;
    DWORD GetFileAttributesW(LPCWSTR path) override;
    HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flags, HANDLE templateFile) override;
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) override;
    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override;
    BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) override;
    DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) override;
    BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data) override;
    DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) override;
    int SHFileOperationW(LPSHFILEOPSTRUCTW operation) override;
    BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) override;
};

class IVlmDeviceConfiguration {
public:
    virtual BOOL GetVersionExW(LPOSVERSIONINFOW info) = 0;
    virtual NET_API_STATUS NetWkstaGetInfo(LMSTR server, DWORD level, LPBYTE* buffer) = 0;
    virtual NET_API_STATUS NetApiBufferFree(LPVOID buffer) = 0;
    virtual ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) = 0;
    virtual BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) = 0;
    virtual ~IVlmDeviceConfiguration() = default;
};

class VlmDeviceConfiguration : public IVlmDeviceConfiguration {
public:
    BOOL GetVersionExW(LPOSVERSIONINFOW info) override;
    NET_API_STATUS NetWkstaGetInfo(LMSTR server, DWORD level, LPBYTE* buffer) override;
    NET_API_STATUS NetApiBufferFree(LPVOID buffer) override;
    ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) override;
    BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) override;
};

// Owners of wrappers handed over as plain pointers: the production classes are deleted as what they are.
inline std::shared_ptr<IVlmSecurityTokenApiWrapper> AdoptTokenApi(IVlmSecurityTokenApiWrapper* api) {
    return std::shared_ptr<IVlmSecurityTokenApiWrapper>(
        api, [](IVlmSecurityTokenApiWrapper* p) { delete static_cast<VlmSecurityTokenApiWrapper*>(p); });
}
inline std::shared_ptr<IVlmFileApiWrapper> AdoptFileApi(IVlmFileApiWrapper* api) {
    return std::shared_ptr<IVlmFileApiWrapper>(
        api, [](IVlmFileApiWrapper* p) { delete static_cast<VlmFileApiWrapper*>(p); });
}
