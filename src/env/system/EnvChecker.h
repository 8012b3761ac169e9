// What the client-environment code asks about the account, the process and the machine before it acts:
// LocalSystem and elevation tests, Administrators membership, the interactive user's shell token (for
// impersonation), the processor, WOW64, and the installed VC++ runtime and .NET versions. Synchronous, on the
// calling thread. The WOW64 answer and the redirection state are process-wide and unguarded; redirection is a
// property of the calling thread, so disable and revert are called on the same thread.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "env/system/RegUtil.h"

class IVlmSecurityTokenApiWrapper;

namespace VelmoraUtility {

// The VC++ runtime buffers hold at least this many characters.
inline constexpr std::size_t kVcRuntimeVersionChars = 260;
inline constexpr DWORD kOwnProcessSession = 0xFFFFFFFF;  // stands for the session of the own process

class IEnvChecker {
public:
    virtual ~IEnvChecker() = default;
    virtual void SetSecurityTokenApi(IVlmSecurityTokenApiWrapper* api) = 0;
    virtual bool IsLocalSystemSid(PSID sid) = 0;
    virtual bool IsTokenLocalSystem(HANDLE token) = 0;
    virtual bool IsCurrentProcessLocalSystem() = 0;
    virtual bool IsVistaOrLater() = 0;
    virtual bool IsTokenElevated(HANDLE token) = 0;
    virtual bool IsCurrentProcessElevated() = 0;
    // The caller closes the token.
    virtual HANDLE GetExplorerToken() = 0;
    virtual BOOL IsAdministratorsMember() = 0;
    virtual int CompareVersions(const wchar_t* a, const wchar_t* b) = 0;
    virtual void GetVcRuntimeVersions(void* reserved, wchar_t* x86, wchar_t* x64, wchar_t* arm64) = 0;
    virtual bool Is64BitProcessor(IVlmSecurityTokenApiWrapper* api) = 0;
    virtual bool IsArm64Processor(IVlmSecurityTokenApiWrapper* api) = 0;
    virtual BOOL IsWow64(DWORD& error) = 0;
    virtual LSTATUS LoadRegistryHive(const wchar_t* keyName, const wchar_t* hiveFile) = 0;
    virtual LSTATUS UnloadRegistryHive(const wchar_t* keyName) = 0;
    virtual void DisableWow64FsRedirection() = 0;
    virtual void RevertWow64FsRedirection() = 0;
    // kOwnProcessSession stands for the own process's session. The caller closes the token.
    virtual HANDLE GetExplorerTokenInSession(DWORD sessionId) = 0;
    virtual std::wstring GetDotNetFrameworkVersion() = 0;
    virtual std::wstring GetDotNetHostVersion() = 0;
};

class EnvChecker : public IEnvChecker {
public:
    EnvChecker();
    // Owns `api`; works through `regUtil`'s registry wrapper and token. Throws std::exception when either is null.
    EnvChecker(IVlmSecurityTokenApiWrapper* api, const RegUtil* regUtil);
    EnvChecker(std::shared_ptr<IVlmSecurityTokenApiWrapper> api, const RegUtil* regUtil);
    ~EnvChecker() override;
    EnvChecker(const EnvChecker&) = delete;
    EnvChecker& operator=(const EnvChecker&) = delete;

    void SetSecurityTokenApi(IVlmSecurityTokenApiWrapper* api) override;
    bool IsLocalSystemSid(PSID sid) override;
    bool IsTokenLocalSystem(HANDLE token) override;
    bool IsCurrentProcessLocalSystem() override;
    bool IsVistaOrLater() override;
    bool IsTokenElevated(HANDLE token) override;
    bool IsCurrentProcessElevated() override;
    HANDLE GetExplorerToken() override;
    BOOL IsAdministratorsMember() override;
    int CompareVersions(const wchar_t* a, const wchar_t* b) override;
    void GetVcRuntimeVersions(void* reserved, wchar_t* x86, wchar_t* x64, wchar_t* arm64) override;
    bool Is64BitProcessor(IVlmSecurityTokenApiWrapper* api) override;
    bool IsArm64Processor(IVlmSecurityTokenApiWrapper* api) override;
    BOOL IsWow64(DWORD& error) override;
    LSTATUS LoadRegistryHive(const wchar_t* keyName, const wchar_t* hiveFile) override;
    LSTATUS UnloadRegistryHive(const wchar_t* keyName) override;
    void DisableWow64FsRedirection() override;
    void RevertWow64FsRedirection() override;
    HANDLE GetExplorerTokenInSession(DWORD sessionId) override;
    std::wstring GetDotNetFrameworkVersion() override;
    std::wstring GetDotNetHostVersion() override;

    const std::shared_ptr<IVlmSecurityTokenApiWrapper>& TokenApi() const { return api; }
    const RegUtil& Registry() const { return regUtil; }

private:
    WORD NativeArchitecture(IVlmSecurityTokenApiWrapper* wrapper);

    std::shared_ptr<IVlmSecurityTokenApiWrapper> api;
    RegUtil regUtil;
};

}  // namespace VelmoraUtility
