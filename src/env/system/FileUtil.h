// File-system toolbox of the installed-client and device code: existence tests, whole-file reads and writes
// (optionally as the interactive user), digests, version resources, permissions, shortcuts, shell deletion,
// pruning of old folders, directory listings and a few conversions. Failures come back as empty texts, false or
// a status; only the constructor throws.
//
// No lock: the operations may run on several threads at once. An operation that acts as the interactive user
// impersonates on the calling thread and reverts before it returns.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IVlmFileApiWrapper;
class IVlmSecurityTokenApiWrapper;

// Crypto primitives that a caller supplies for the digest and text operations.
class IVlmCryptApiWrapper {
public:
    virtual BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD type,
                                      DWORD flags) = 0;
    virtual BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                                 HCRYPTHASH* hash) = 0;
    virtual BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) = 0;
    virtual BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* size, DWORD flags) = 0;
    // Turns bytes into text: input, its length, output buffer, in/out output length in bytes, flags.
    virtual BOOL BytesToText(const BYTE* input, DWORD inputSize, BYTE* output, DWORD* outputSize, DWORD flags) = 0;
    virtual BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) = 0;
    virtual BOOL CryptDestroyHash(HCRYPTHASH hash) = 0;

protected:
    ~IVlmCryptApiWrapper() = default;
};

namespace VelmoraUtility {

class IFileUtil {
public:
    virtual ~IFileUtil() = default;
    virtual std::wstring GetFileDigestHex(IVlmCryptApiWrapper* crypt, const std::wstring& path, DWORD& error) = 0;
    // Reads the low 32 bits of the file's size in one go. Malformed UTF-8 raises std::range_error (the file is
    // closed first); a length of 2 GiB or more is refused with `error` ERROR_FILE_TOO_LARGE, since the
    // conversion's capacity is twice the length in 32 bits.
    virtual std::wstring ReadUtf8TextFile(IVlmCryptApiWrapper* crypt, const std::wstring& path, DWORD& error) = 0;
    virtual std::wstring FormatString(std::wstring format, ...) = 0;
    virtual std::wstring GetFileVersion(const wchar_t* path) = 0;
    virtual std::wstring GetModuleVersion() = 0;
    virtual std::wstring GetFileName(const std::wstring& path) = 0;
    virtual std::wstring GetModuleDirectory() = 0;
    // Access kind: 0 all, 1 read, 2 write, 3 execute. Stops at the first step that fails.
    virtual void GrantEveryoneAccess(std::wstring path, int accessKind) = 0;
    virtual bool ReadFileBytes(const std::wstring& path, std::string& out, bool asInteractiveUser) = 0;
    // `buffer` needs room for a terminator beyond `size` bytes; true when the whole read succeeded.
    virtual bool ReadFileToWideBuffer(const wchar_t* path, wchar_t* buffer, DWORD size, bool asInteractiveUser) = 0;
    // True when the file was created and every byte written.
    virtual bool WriteStringToFile(const std::wstring& path, const std::string& text, bool asInteractiveUser) = 0;
    virtual bool WriteWideStringToFile(const wchar_t* path, const wchar_t* text, bool asInteractiveUser) = 0;
    virtual bool RunShellFileOperation(const wchar_t* path, bool& existed, bool permanent, bool asInteractiveUser) = 0;
    // 0 when the folder itself was removed; 0x80004005, or 4311 when a file could not be deleted.
    virtual HRESULT DeleteOldFiles(const std::wstring& folder, std::uint32_t days, std::uint32_t hours,
                                   std::uint32_t minutes, std::uint32_t seconds) = 0;
    virtual bool CreateShortcut(const std::wstring& target, const std::wstring& linkPath,
                                const std::wstring& description, const std::wstring& iconPath) = 0;
    virtual std::vector<std::wstring> EnumerateDirectories(const std::wstring& folder) = 0;
    virtual std::wstring FormatTimestamp(std::int64_t unixSeconds) = 0;
    virtual std::wstring GetStringBetween(const std::wstring& text, const std::wstring& start,
                                          const std::wstring& end) = 0;
    virtual std::uint64_t FileTimeToUnixTime(const FILETIME* time) = 0;
    virtual bool FileExists(const std::wstring& path) = 0;
    virtual bool CreateDirectory(const std::wstring& path) = 0;
};

class FileUtil : public IFileUtil {
public:
    FileUtil();
    // Takes ownership of both; throws std::exception when either is null.
    FileUtil(IVlmFileApiWrapper* fileApi, IVlmSecurityTokenApiWrapper* tokenApi);
    FileUtil(std::shared_ptr<IVlmFileApiWrapper> fileApi, std::shared_ptr<IVlmSecurityTokenApiWrapper> tokenApi);
    ~FileUtil() override;
    FileUtil(const FileUtil&) = delete;
    FileUtil& operator=(const FileUtil&) = delete;

    std::wstring GetFileDigestHex(IVlmCryptApiWrapper* crypt, const std::wstring& path, DWORD& error) override;
    std::wstring ReadUtf8TextFile(IVlmCryptApiWrapper* crypt, const std::wstring& path, DWORD& error) override;
    std::wstring FormatString(std::wstring format, ...) override;
    std::wstring GetFileVersion(const wchar_t* path) override;
    std::wstring GetModuleVersion() override;
    std::wstring GetFileName(const std::wstring& path) override;
    std::wstring GetModuleDirectory() override;
    void GrantEveryoneAccess(std::wstring path, int accessKind) override;
    bool ReadFileBytes(const std::wstring& path, std::string& out, bool asInteractiveUser) override;
    bool ReadFileToWideBuffer(const wchar_t* path, wchar_t* buffer, DWORD size, bool asInteractiveUser) override;
    bool WriteStringToFile(const std::wstring& path, const std::string& text, bool asInteractiveUser) override;
    bool WriteWideStringToFile(const wchar_t* path, const wchar_t* text, bool asInteractiveUser) override;
    bool RunShellFileOperation(const wchar_t* path, bool& existed, bool permanent, bool asInteractiveUser) override;
    HRESULT DeleteOldFiles(const std::wstring& folder, std::uint32_t days, std::uint32_t hours, std::uint32_t minutes,
                           std::uint32_t seconds) override;
    bool CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& description,
                        const std::wstring& iconPath) override;
    std::vector<std::wstring> EnumerateDirectories(const std::wstring& folder) override;
    std::wstring FormatTimestamp(std::int64_t unixSeconds) override;
    std::wstring GetStringBetween(const std::wstring& text, const std::wstring& start,
                                  const std::wstring& end) override;
    std::uint64_t FileTimeToUnixTime(const FILETIME* time) override;
    bool FileExists(const std::wstring& path) override;
    bool CreateDirectory(const std::wstring& path) override;

    const std::shared_ptr<IVlmFileApiWrapper>& FileApi() const { return fileApi; }
    const std::shared_ptr<IVlmSecurityTokenApiWrapper>& TokenApi() const { return tokenApi; }

private:
    // Impersonates the interactive user for one file operation when asked; false when that fails.
    class UserScope;

    std::shared_ptr<IVlmFileApiWrapper> fileApi;
    std::shared_ptr<IVlmSecurityTokenApiWrapper> tokenApi;
};

}  // namespace VelmoraUtility
