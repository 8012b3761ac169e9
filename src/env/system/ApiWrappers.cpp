#include "env/system/ApiWrappers.h"

#include <sddl.h>
#include <shlwapi.h>
#include <winver.h>

// Each operation is the Win32 call of its name; the global scope operator keeps it from calling itself.

LSTATUS VlmRegistryUtilApiWrapper::RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    return ::RegOpenKeyExW(key, subKey, options, access, result);
}
LSTATUS VlmRegistryUtilApiWrapper::RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                                    LPBYTE data, LPDWORD dataSize) {
    return ::RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
}
LSTATUS VlmRegistryUtilApiWrapper::RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type,
                                                PVOID data, LPDWORD dataSize) {
    return ::RegGetValueW(key, subKey, value, flags, type, data, dataSize);
}
LSTATUS VlmRegistryUtilApiWrapper::RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                                                  const BYTE* data, DWORD dataSize) {
    return ::RegSetValueExA(key, valueName, reserved, type, data, dataSize);
}
LSTATUS VlmRegistryUtilApiWrapper::RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                                                  const BYTE* data, DWORD dataSize) {
    return ::RegSetValueExW(key, valueName, reserved, type, data, dataSize);
}
LSTATUS VlmRegistryUtilApiWrapper::RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className,
                                                   DWORD options, REGSAM access, const LPSECURITY_ATTRIBUTES security,
                                                   PHKEY result, LPDWORD disposition) {
    return ::RegCreateKeyExW(key, subKey, reserved, className, options, access, security, result, disposition);
}
LSTATUS VlmRegistryUtilApiWrapper::RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classLength, LPDWORD subKeys,
                                                    LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                                                    LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                                    LPDWORD securityDescriptorSize) {
    return ::RegQueryInfoKeyW(key, className, classLength, nullptr, subKeys, maxSubKeyLength, maxClassLength, values,
                              maxValueNameLength, maxValueLength, securityDescriptorSize, nullptr);
}
LSTATUS VlmRegistryUtilApiWrapper::RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                                                 LPDWORD reserved, LPWSTR className, LPDWORD classLength,
                                                 PFILETIME lastWriteTime) {
    return ::RegEnumKeyExW(key, index, name, nameLength, reserved, className, classLength, lastWriteTime);
}
LSTATUS VlmRegistryUtilApiWrapper::RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                                                 LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return ::RegEnumValueW(key, index, valueName, valueNameLength, reserved, type, data, dataSize);
}
LSTATUS VlmRegistryUtilApiWrapper::RegCloseKey(HKEY key) {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    return ::RegCloseKey(key);
}
LSTATUS VlmRegistryUtilApiWrapper::RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    return ::RegDeleteValueW(key, valueName);
}

BOOL VlmSecurityTokenApiWrapper::AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                                                          const DWORD* subAuthorities, PSID* sid) {
    return ::AllocateAndInitializeSid(authority, subAuthorityCount, subAuthorities[0], subAuthorities[1],
                                      subAuthorities[2], subAuthorities[3], subAuthorities[4], subAuthorities[5],
                                      subAuthorities[6], subAuthorities[7], sid);
}
BOOL VlmSecurityTokenApiWrapper::CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) {
    return ::CheckTokenMembership(token, sid, isMember);
}
BOOL VlmSecurityTokenApiWrapper::ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
    return ::ConvertStringSidToSidW(text, sid);
}
BOOL VlmSecurityTokenApiWrapper::EqualSid(PSID first, PSID second) { return ::EqualSid(first, second); }
BOOL VlmSecurityTokenApiWrapper::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID data,
                                                     DWORD size, PDWORD returned) {
    return ::GetTokenInformation(token, kind, data, size, returned);
}
DWORD VlmSecurityTokenApiWrapper::GetLastError() { return ::GetLastError(); }
BOOL VlmSecurityTokenApiWrapper::OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    return ::OpenProcessToken(process, access, token);
}
BOOL VlmSecurityTokenApiWrapper::GetVersionExW(LPOSVERSIONINFOW info) { return ::GetVersionExW(info); }
HANDLE VlmSecurityTokenApiWrapper::CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    return ::CreateToolhelp32Snapshot(flags, processId);
}
BOOL VlmSecurityTokenApiWrapper::Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return ::Process32FirstW(snapshot, entry);
}
HANDLE VlmSecurityTokenApiWrapper::OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    return ::OpenProcess(access, inherit, processId);
}
BOOL VlmSecurityTokenApiWrapper::Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return ::Process32NextW(snapshot, entry);
}
BOOL VlmSecurityTokenApiWrapper::Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) {
    return ::Module32FirstW(snapshot, entry);
}
BOOL VlmSecurityTokenApiWrapper::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }
BOOL VlmSecurityTokenApiWrapper::CloseServiceHandle(SC_HANDLE handle) { return ::CloseServiceHandle(handle); }
FARPROC VlmSecurityTokenApiWrapper::GetProcAddress(HMODULE module, LPCSTR name) {
    return ::GetProcAddress(module, name);
}
void VlmSecurityTokenApiWrapper::GetSystemInfo(LPSYSTEM_INFO info) { ::GetSystemInfo(info); }

BOOL VlmFileApiWrapper::PathFileExistsW(LPCWSTR path) { return ::PathFileExistsW(path); }
DWORD VlmFileApiWrapper::GetFileAttributesW(LPCWSTR path) { return ::GetFileAttributesW(path); }
HANDLE VlmFileApiWrapper::CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE templateFile) {
    return ::CreateFileW(path, access, share, security, disposition, flags, templateFile);
}
BOOL VlmFileApiWrapper::ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
    return ::ReadFile(file, buffer, size, read, overlapped);
}
BOOL VlmFileApiWrapper::WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    return ::WriteFile(file, buffer, size, written, overlapped);
}
BOOL VlmFileApiWrapper::GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) { return ::GetFileSizeEx(file, size); }
DWORD VlmFileApiWrapper::GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) {
    return ::GetFileVersionInfoSizeW(path, handle);
}
BOOL VlmFileApiWrapper::GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data) {
    return ::GetFileVersionInfoW(path, handle, size, data);
}
DWORD VlmFileApiWrapper::GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
    return ::GetModuleFileNameW(module, path, size);
}
int VlmFileApiWrapper::SHFileOperationW(LPSHFILEOPSTRUCTW operation) { return ::SHFileOperationW(operation); }
BOOL VlmFileApiWrapper::VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
    return ::VerQueryValueW(block, subBlock, buffer, length);
}

BOOL VlmDeviceConfiguration::GetVersionExW(LPOSVERSIONINFOW info) { return ::GetVersionExW(info); }
NET_API_STATUS VlmDeviceConfiguration::NetWkstaGetInfo(LMSTR server, DWORD level, LPBYTE* buffer) {
    return ::NetWkstaGetInfo(server, level, buffer);
}
NET_API_STATUS VlmDeviceConfiguration::NetApiBufferFree(LPVOID buffer) { return ::NetApiBufferFree(buffer); }
ULONGLONG VlmDeviceConfiguration::VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) {
    return ::VerSetConditionMask(mask, typeMask, condition);
}
BOOL VlmDeviceConfiguration::VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
    return ::VerifyVersionInfoW(info, typeMask, conditionMask);
}
