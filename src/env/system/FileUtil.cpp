#include "env/system/FileUtil.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <cwchar>
#include <iomanip>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "env/system/ApiWrappers.h"
#include "env/system/CallsUp.h"
#include "env/system/DebugTrace.h"
#include "env/system/EnvChecker.h"
#include "env/system/Impersonation.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"

namespace VelmoraUtility {

namespace {

constexpr DWORD kChunkBytes = 1024;
constexpr DWORD kDigestBytes = 16;
constexpr HRESULT kDeleteFailed = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kFileNotDeleted = 4311;
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;  // 100-ns units
constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600;

// The interactive user's token for one file operation, when the caller asked to act as that user.
class UserToken {
public:
    explicit UserToken(bool asInteractiveUser) {
        if (asInteractiveUser) token_.Reset(EnvChecker().GetExplorerToken());
    }
    HANDLE Get() const { return token_.Get(); }

private:
    UniqueHandle token_;
};

// The decoder's capacity is twice the file's length in one 32-bit word: a longer file cannot be read whole.
constexpr DWORD kLongestTextFile = MAXDWORD / 2;

// A file opened through the file wrapper, closed through the token wrapper when it goes.
class WrappedFile {
public:
    WrappedFile(IVlmSecurityTokenApiWrapper& api, HANDLE file) : api_(api), file_(file) {}
    ~WrappedFile() {
        if (file_ != INVALID_HANDLE_VALUE) api_.CloseHandle(file_);
    }
    WrappedFile(const WrappedFile&) = delete;
    WrappedFile& operator=(const WrappedFile&) = delete;

    explicit operator bool() const { return file_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return file_; }

private:
    IVlmSecurityTokenApiWrapper& api_;
    HANDLE file_;
};

// A provider context and the hash made on it, both given back through the crypt wrapper when they go.
class WrappedHash {
public:
    explicit WrappedHash(IVlmCryptApiWrapper& api) : api_(api) {}
    ~WrappedHash() {
        if (hash_ != 0) api_.CryptDestroyHash(hash_);
        if (provider_ != 0) api_.CryptReleaseContext(provider_, 0);
    }
    WrappedHash(const WrappedHash&) = delete;
    WrappedHash& operator=(const WrappedHash&) = delete;

    HCRYPTPROV* Provider() { return &provider_; }
    HCRYPTHASH* Hash() { return &hash_; }

private:
    IVlmCryptApiWrapper& api_;
    HCRYPTPROV provider_ = 0;
    HCRYPTHASH hash_ = 0;
};

std::wstring ModulePath(IVlmFileApiWrapper& api) {
    wchar_t path[MAX_PATH + 1] = {};
    if (api.GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return {};
    return path;
}

// Folders that an outermost DeleteOldFiles call was given; they are pruned but never removed themselves.
std::mutex g_protectedLock;
std::multiset<std::wstring> g_protectedFolders;

class ProtectedFolder {
public:
    explicit ProtectedFolder(const std::wstring& folder) : folder_(folder) {
        const std::lock_guard<std::mutex> hold(g_protectedLock);
        g_protectedFolders.insert(folder_);
    }
    ~ProtectedFolder() {
        const std::lock_guard<std::mutex> hold(g_protectedLock);
        g_protectedFolders.erase(g_protectedFolders.find(folder_));
    }
    ProtectedFolder(const ProtectedFolder&) = delete;
    ProtectedFolder& operator=(const ProtectedFolder&) = delete;

    static bool Contains(const std::wstring& folder) {
        const std::lock_guard<std::mutex> hold(g_protectedLock);
        return g_protectedFolders.count(folder) != 0;
    }

private:
    std::wstring folder_;
};

std::uint64_t FileTimeSeconds(const FILETIME& time) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return ticks / kFileTimeTicksPerSecond - kSecondsFrom1601To1970;
}

std::int64_t AgeSeconds(const FILETIME& time, std::int64_t now) { return now - PQXHelper::FileTimeToUnixSeconds(time); }

HRESULT PruneFolder(const std::wstring& folder, std::uint32_t limitSeconds);

// Strict UTF-8 to UCS-2: a malformed sequence, or a character beyond U+FFFF, raises std::range_error.
std::wstring Utf8ToUcs2(const std::string& utf8) {
    std::wstring text;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else {
            throw std::range_error("not a UCS-2 character in UTF-8");
        }
        if (i + extra >= utf8.size() && extra != 0) throw std::range_error("cut UTF-8 sequence");
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) throw std::range_error("malformed UTF-8 sequence");
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t minimum = extra == 0 ? 0 : extra == 1 ? 0x80 : 0x800;
        if (code < minimum || (code >= 0xD800 && code <= 0xDFFF)) throw std::range_error("malformed UTF-8 sequence");
        text += static_cast<wchar_t>(code);
        i += extra + 1;
    }
    return text;
}

}  // namespace

FileUtil::FileUtil()
    : fileApi(std::make_shared<VlmFileApiWrapper>()), tokenApi(std::make_shared<VlmSecurityTokenApiWrapper>()) {}

FileUtil::FileUtil(IVlmFileApiWrapper* file, IVlmSecurityTokenApiWrapper* token)
    : FileUtil(file != nullptr ? AdoptFileApi(file) : nullptr, token != nullptr ? AdoptTokenApi(token) : nullptr) {}

FileUtil::FileUtil(std::shared_ptr<IVlmFileApiWrapper> file, std::shared_ptr<IVlmSecurityTokenApiWrapper> token)
    : fileApi(std::move(file)), tokenApi(std::move(token)) {
    if (!fileApi || !tokenApi) throw std::runtime_error("unable to create file util object");
}

FileUtil::~FileUtil() = default;

std::wstring FileUtil::GetFileDigestHex(IVlmCryptApiWrapper* crypt, const std::wstring& path, DWORD& error) {
    error = 0;
    std::wstring digest;
    if (!fileApi->PathFileExistsW(path.c_str())) {
        error = tokenApi->GetLastError();
        return digest;
    }
    // The text is built while the file, the hash and the provider are open: they are given back on that way out too.
    const WrappedFile file(*tokenApi, fileApi->CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = tokenApi->GetLastError();
        return digest;
    }
    WrappedHash md5(*crypt);
    if (!crypt->CryptAcquireContextW(md5.Provider(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        error = tokenApi->GetLastError();
        *md5.Provider() = 0;
        return digest;
    }
    bool ok = crypt->CryptCreateHash(*md5.Provider(), CALG_MD5, 0, 0, md5.Hash()) != FALSE;
    BYTE chunk[kChunkBytes];
    DWORD read = 0;
    while (ok && (ok = fileApi->ReadFile(file.Get(), chunk, kChunkBytes, &read, nullptr) != FALSE) && read != 0)
        ok = crypt->CryptHashData(*md5.Hash(), chunk, read, 0) != FALSE;
    BYTE value[kDigestBytes] = {};
    DWORD valueSize = kDigestBytes;
    if (ok) ok = crypt->CryptGetHashParam(*md5.Hash(), HP_HASHVAL, value, &valueSize, 0) != FALSE;
    if (!ok) {
        error = tokenApi->GetLastError();
        return {};
    }
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    for (DWORD i = 0; i < valueSize; ++i)
        digest += FormatString(L"%c%c", kDigits[value[i] >> 4], kDigits[value[i] & 0xF]);
    return digest;
}

std::wstring FileUtil::ReadUtf8TextFile(IVlmCryptApiWrapper* crypt, const std::wstring& path, DWORD& error) {
    error = 0;
    if (!fileApi->PathFileExistsW(path.c_str())) {
        error = tokenApi->GetLastError();
        return {};
    }
    // A decoding error leaves this function by exception: the file is closed on that path too.
    const WrappedFile file(*tokenApi, fileApi->CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = tokenApi->GetLastError();
        return {};
    }
    LARGE_INTEGER size{};
    if (!fileApi->GetFileSizeEx(file.Get(), &size)) {
        error = tokenApi->GetLastError();
        return {};
    }
    const DWORD length = static_cast<DWORD>(size.QuadPart);  // the one read takes the low 32 bits
    if (length > kLongestTextFile) {
        error = ERROR_FILE_TOO_LARGE;
        return {};
    }
    std::vector<BYTE> bytes(static_cast<std::size_t>(length) + 1, 0);
    DWORD read = 0;
    if (!fileApi->ReadFile(file.Get(), bytes.data(), length, &read, nullptr) || read == 0) return {};
    std::vector<BYTE> output(2 * static_cast<std::size_t>(length) + 1, 0);
    DWORD outputLength = 2 * length;
    if (!crypt->BytesToText(bytes.data(), read, output.data(), &outputLength, 0)) return {};
    output[std::min<std::size_t>(outputLength, output.size() - 1)] = 0;
    return Utf8ToUcs2(reinterpret_cast<const char*>(output.data()));
}

std::wstring FileUtil::FormatString(std::wstring format, ...) {
    try {
        va_list args;
        va_start(args, format);
        va_list measure;
        va_copy(measure, args);
        const int length = _vscwprintf(format.c_str(), measure);
        va_end(measure);
        if (length < 0) {
            va_end(args);
            return {};
        }
        std::vector<wchar_t> text(static_cast<std::size_t>(length) + 2, L'\0');
        _vsnwprintf(text.data(), static_cast<std::size_t>(length) + 1, format.c_str(), args);
        va_end(args);
        return text.data();
    } catch (const std::exception&) {
        return {};
    }
}

std::wstring FileUtil::GetFileVersion(const wchar_t* path) {
    if (path == nullptr) return {};
    DWORD handle = 0;
    const DWORD size = fileApi->GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return {};
    std::vector<BYTE> data(size, 0);
    if (!fileApi->GetFileVersionInfoW(path, 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!fileApi->VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr)
        return {};
    wchar_t text[30];
    FormatBoundedW(text, L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                   HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    return text;
}

std::wstring FileUtil::GetModuleVersion() {
    const std::wstring path = ModulePath(*fileApi);
    return path.empty() ? std::wstring() : GetFileVersion(path.c_str());
}

std::wstring FileUtil::GetFileName(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    if (!fileApi->PathFileExistsW(path.c_str()) || slash == std::wstring::npos) return {};
    return path.substr(slash + 1);
}

std::wstring FileUtil::GetModuleDirectory() {
    const std::wstring path = ModulePath(*fileApi);
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

void FileUtil::GrantEveryoneAccess(std::wstring path, int accessKind) {
    static constexpr DWORD kRights[] = {GENERIC_ALL, GENERIC_READ, GENERIC_WRITE, GENERIC_EXECUTE};
    const DWORD rights = accessKind >= 0 && accessKind <= 3 ? kRights[accessKind] : 0;

    PACL oldAcl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldAcl,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return;
    const UniqueLocal descriptorOwner(descriptor);
    PSID everyone = nullptr;
    if (!::ConvertStringSidToSidW(L"S-1-1-0", &everyone)) return;
    const UniqueLocal everyoneOwner(everyone);

    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL newAcl = nullptr;
    // A failed merge would leave no list at all, and writing that back would open the file to everyone.
    if (::SetEntriesInAclW(1, &access, oldAcl, &newAcl) != ERROR_SUCCESS || newAcl == nullptr) return;
    const UniqueLocal newAclOwner(newAcl);
    ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, newAcl, nullptr);
}

bool FileUtil::ReadFileBytes(const std::wstring& path, std::string& out, bool asInteractiveUser) {
    out.clear();
    const UserToken token(asInteractiveUser);
    const ImpersonationScope user(token.Get());
    if (asInteractiveUser && !user.Active()) return false;
    // Closed on every path, also when the buffer cannot be had.
    UniqueFile file(fileApi->CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!fileApi->GetFileSizeEx(file.Get(), &size) || size.QuadPart == 0) return false;
    const DWORD length = static_cast<DWORD>(size.QuadPart);
    std::vector<char> bytes(static_cast<std::size_t>(length) + 1, '\0');
    DWORD read = 0;
    const bool ok = fileApi->ReadFile(file.Get(), bytes.data(), length, &read, nullptr) != FALSE;
    file.Reset();
    if (!ok || read == 0) return false;
    out.assign(bytes.data(), read);
    return true;
}

bool FileUtil::ReadFileToWideBuffer(const wchar_t* path, wchar_t* buffer, DWORD size, bool asInteractiveUser) {
    const UserToken token(asInteractiveUser);
    const ImpersonationScope user(token.Get());
    if (asInteractiveUser && !user.Active()) return false;
    HANDLE file = fileApi->CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD read = 0;
    const bool ok = fileApi->ReadFile(file, buffer, size, &read, nullptr) != FALSE;
    ::CloseHandle(file);
    return ok;
}

bool FileUtil::WriteStringToFile(const std::wstring& path, const std::string& text, bool asInteractiveUser) {
    const UserToken token(asInteractiveUser);
    const ImpersonationScope user(token.Get());
    if (asInteractiveUser && !user.Active()) return false;
    HANDLE file =
        fileApi->CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const DWORD length = static_cast<DWORD>(text.size());
    const bool ok = fileApi->WriteFile(file, text.data(), length, &written, nullptr) && written == length;
    ::CloseHandle(file);
    return ok;
}

bool FileUtil::WriteWideStringToFile(const wchar_t* path, const wchar_t* text, bool asInteractiveUser) {
    const UserToken token(asInteractiveUser);
    const ImpersonationScope user(token.Get());
    if (asInteractiveUser && !user.Active()) return false;
    HANDLE file = fileApi->CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const DWORD length = static_cast<DWORD>(std::wcslen(text) * sizeof(wchar_t));
    const bool ok = fileApi->WriteFile(file, text, length, &written, nullptr) && written == length;
    ::CloseHandle(file);
    return ok;
}

bool FileUtil::RunShellFileOperation(const wchar_t* path, bool& existed, bool permanent, bool asInteractiveUser) {
    existed = fileApi->PathFileExistsW(path) != FALSE;
    if (!existed) return false;
    const UserToken token(asInteractiveUser);
    const ImpersonationScope user(token.Get());
    if (asInteractiveUser && !user.Active()) return false;

    std::wstring from(path);
    from.append(2, L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = static_cast<FILEOP_FLAGS>(permanent ? (FOF_SILENT | FOF_NOCONFIRMATION)
                                                           : (FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO));
    return fileApi->SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted;
}

namespace {

HRESULT PruneFolder(const std::wstring& folder, std::uint32_t limitSeconds) {
    WIN32_FIND_DATAW entry{};
    UniqueFind search(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!search) return kDeleteFailed;
    HRESULT result = kDeleteFailed;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        // A junction or link may point anywhere: it is neither entered nor followed.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (AgeSeconds(entry.ftLastAccessTime, now) > static_cast<std::int64_t>(limitSeconds))
                PruneFolder(path, limitSeconds);
        } else if (!::DeleteFileW(path.c_str())) {
            result = kFileNotDeleted;
        }
    } while (::FindNextFileW(search.Get(), &entry));
    search.Reset();
    if (!ProtectedFolder::Contains(folder) && ::RemoveDirectoryW(folder.c_str())) result = S_OK;
    return result;
}

}  // namespace

HRESULT FileUtil::DeleteOldFiles(const std::wstring& folder, std::uint32_t days, std::uint32_t hours,
                                 std::uint32_t minutes, std::uint32_t seconds) {
    if (folder.empty() || !::PathFileExistsW(folder.c_str())) return kDeleteFailed;
    const std::uint32_t limit = ((hours + days * 24) * 60 + minutes) * 60 + seconds;
    const ProtectedFolder root(folder);
    return PruneFolder(folder, limit);
}

bool FileUtil::CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& description,
                              const std::wstring& iconPath) {
    if (fileApi->PathFileExistsW(linkPath.c_str())) return true;
    const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    bool saved = false;
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&link)))) {
        link->SetPath(target.c_str());
        link->SetDescription(description.c_str());
        link->SetIconLocation(iconPath.c_str(), 0);
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            saved = SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(initialised)) ::CoUninitialize();
    return saved;
}

std::vector<std::wstring> FileUtil::EnumerateDirectories(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    UniqueFind search(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!search) {
        ENV_TRACE_W(L"FindFirstFile failed Error: %d\n", ::GetLastError());
        return names;
    }
    do {
        const std::wstring name = entry.cFileName;
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == L"." || name == L"..") continue;
        ENV_TRACE_W(L"Found directory: %s\n", (folder + L"\\" + name).c_str());
        names.push_back(name);
    } while (::FindNextFileW(search.Get(), &entry));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) ENV_TRACE_W(L"FindNextFile failed Error: %d\n", error);
    return names;
}

std::wstring FileUtil::FormatTimestamp(std::int64_t unixSeconds) {
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_s(&local, &time);
    std::wostringstream text;
    text << std::put_time(&local, L"%d-%m-%Y %H:%M:%S");
    return text.str();
}

std::wstring FileUtil::GetStringBetween(const std::wstring& text, const std::wstring& start, const std::wstring& end) {
    const std::size_t first = text.find(start);
    if (first == std::wstring::npos) return {};
    const std::size_t from = first + start.size();
    const std::size_t last = text.find(end, from);
    if (last == std::wstring::npos) return {};
    return text.substr(from, last - from);
}

std::uint64_t FileUtil::FileTimeToUnixTime(const FILETIME* time) {
    return time == nullptr ? 0 : FileTimeSeconds(*time);
}

bool FileUtil::FileExists(const std::wstring& path) { return ::PathFileExistsW(path.c_str()) != FALSE; }

bool FileUtil::CreateDirectory(const std::wstring& path) { return ::CreateDirectoryW(path.c_str(), nullptr) != FALSE; }

}  // namespace VelmoraUtility
