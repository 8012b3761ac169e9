#include "runtime/FileUtil.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "runtime/CallsUp.h"
#include "runtime/CodePage.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

constexpr const wchar_t* kAgentKey = L"SOFTWARE\\VELMORA\\Tessaryn Agent";
constexpr const wchar_t* kAgentCacheValue = L"Resource Cache";
constexpr std::size_t kPathChars = MAX_PATH;
constexpr DWORD kCacheValueBytes = 520;
constexpr DWORD kUrlChars = 2084;
constexpr char kUtf8Header[] = "[Encoding]\r\nInputEncoding=UTF8\r\n";
static_assert(sizeof(kUtf8Header) - 1 == 32);

volatile LONG g_nameCounter = 0;

// OutputDebugStringA overwrites the thread's last error; callers may still read it.
void DebugLine(const char* text) {
    const DWORD lastError = ::GetLastError();
    ::OutputDebugStringA(text);
    ::SetLastError(lastError);
}

UniqueFile OpenForWrite(const char* path, DWORD disposition) {
    return UniqueFile(::CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool WriteAll(HANDLE file, const void* data, std::size_t length, std::uint32_t* written) {
    DWORD done = 0;
    const BOOL ok = ::WriteFile(file, data, static_cast<DWORD>(length), &done, nullptr);
    if (written != nullptr) *written = done;
    return ok != FALSE && done == length;
}

bool EndsInSeparator(const std::wstring& folder) {
    return !folder.empty() && (folder.back() == L'\\' || folder.back() == L'/');
}

std::optional<std::wstring> ReadCacheFolder(DWORD maxBytes) {
    std::wstring folder(maxBytes / sizeof(wchar_t), L'\0');
    DWORD bytes = maxBytes;
    if (::RegGetValueW(HKEY_CURRENT_USER, kAgentKey, kAgentCacheValue, RRF_RT_REG_SZ, nullptr, folder.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    folder.resize(::wcsnlen(folder.c_str(), folder.size()));
    if (folder.empty()) return std::nullopt;
    return folder;
}

std::string ToAnsi(const std::wstring& text) {
    const int size = Cp_WideToMultiByte(CP_ACP, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return {};
    std::string ansi(size, '\0');
    Cp_WideToMultiByte(CP_ACP, text.c_str(), -1, ansi.data(), size);
    ansi.resize(std::strlen(ansi.c_str()));
    return ansi;
}

bool CopyWhole(const std::string& text, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || text.size() + 1 > size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::string SystemFolder() {
    char folder[kPathChars];
    const UINT length = ::GetSystemDirectoryA(folder, static_cast<UINT>(sizeof(folder)));
    if (length == 0 || length >= sizeof(folder)) return {};
    return std::string(folder, length);
}

// The whole content of a file, in a buffer that is wiped when it goes: launch files carry secrets.
QcoStatus ReadWholeFile(const char* path, WipedBuffer& content) {
    const UniqueFile file(
        ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return QcoCode::kFileOpenFailed;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart >= MAXDWORD) return QcoCode::kFileReadFailed;
    try {
        content.Resize(static_cast<std::size_t>(size.QuadPart) + 1);
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }
    DWORD read = 0;
    if (!::ReadFile(file.Get(), content.Data(), static_cast<DWORD>(size.QuadPart), &read, nullptr) ||
        read != size.QuadPart) {
        return QcoCode::kFileReadFailed;
    }
    content.Data()[read] = 0;
    content.Resize(read + 1);
    return QcoCode::kOk;
}

}  // namespace

QcoStatus File_AppendData(const char* path, const void* data, std::uint32_t length, std::uint32_t* written) {
    if (written != nullptr) *written = 0;
    UniqueFile file = OpenForWrite(path, OPEN_EXISTING);
    if (!file) {
        // Only a missing file is made anew: an existing one that would not open keeps its content.
        if (!OpenForWrite(path, CREATE_NEW)) {
            QCO_TRACE_ERROR("File_AppendData: cannot create %s (%lu)", path, ::GetLastError());
            return QcoCode::kFileCreateFailed;
        }
        file = OpenForWrite(path, OPEN_EXISTING);
        if (!file) return QcoCode::kFileOpenFailed;
    }
    if (!::SetFilePointerEx(file.Get(), LARGE_INTEGER{}, nullptr, FILE_END)) return QcoCode::kFileSeekFailed;
    if (!WriteAll(file.Get(), data, length, written)) {
        QCO_TRACE_ERROR("File_AppendData: cannot write %s (%lu)", path, ::GetLastError());
        return QcoCode::kFileWriteFailed;
    }
    return QcoCode::kOk;
}

QcoStatus File_CreateEmpty(const char* path) {
    return OpenForWrite(path, CREATE_ALWAYS) ? QcoCode::kOk : QcoCode::kFileCreateFailed;
}

QcoStatus File_Copy(const char* source, const char* target) {
    if (::CopyFileA(source, target, FALSE)) return QcoCode::kOk;
    QCO_TRACE_ERROR("File_Copy: %s to %s failed (%lu)", source, target, ::GetLastError());
    return QcoCode::kFileCopyFailed;
}

QcoStatus File_Delete(const char* path) { return ::DeleteFileA(path) ? QcoCode::kOk : QcoCode::kFileDeleteFailed; }

QcoStatus File_Exists(const char* path, std::uint32_t* exists) {
    WIN32_FIND_DATAA found = {};
    const UniqueFind find(path != nullptr ? ::FindFirstFileA(path, &found) : INVALID_HANDLE_VALUE);
    if (exists != nullptr) *exists = find ? 1 : 0;
    return QcoCode::kOk;
}

QcoStatus File_ConvertToUtf8(const char* path) {
    WipedBuffer content;
    if (const QcoStatus status = ReadWholeFile(path, content); status != QcoCode::kOk) return status;
    auto* text = reinterpret_cast<char*>(content.Data());
    const std::size_t length = content.Size() - 1;
    if (FindWideToken(text, static_cast<std::uint32_t>(length), nullptr) == nullptr) return QcoCode::kOk;

    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\0') text[i] = ' ';
    }
    WipedBuffer wide;
    WipedBuffer utf8;
    try {
        const std::uint32_t units = AnsiTokenToWide(text, nullptr, 0);
        wide.Resize(units * sizeof(wchar_t));
        auto* wideText = reinterpret_cast<wchar_t*>(wide.Data());
        AnsiTokenToWide(text, wideText, units);
        const int bytes = Cp_WideToMultiByte(CP_UTF8, wideText, -1, nullptr, 0);
        if (bytes <= 0) return QcoCode::kNoMemory;
        utf8.Resize(bytes);
        Cp_WideToMultiByte(CP_UTF8, wideText, -1, reinterpret_cast<char*>(utf8.Data()), bytes);
    } catch (const std::bad_alloc&) {
        return QcoCode::kNoMemory;
    }

    const UniqueFile file = OpenForWrite(path, CREATE_ALWAYS);
    if (!file) return QcoCode::kFileCreateFailed;
    const std::size_t utf8Length = std::strlen(reinterpret_cast<const char*>(utf8.Data()));
    if (!WriteAll(file.Get(), kUtf8Header, sizeof(kUtf8Header) - 1, nullptr) ||
        !WriteAll(file.Get(), utf8.Data(), utf8Length, nullptr)) {
        return QcoCode::kFileWriteFailed;
    }
    return QcoCode::kOk;
}

QcoStatus File_MakeUniqueTempName(char* buffer, std::uint32_t size, const char* prefix, const char* pageUrl) {
    if (buffer == nullptr) return QcoCode::kBadArgument;
    const auto serial = static_cast<std::uint32_t>(::InterlockedIncrement(&g_nameCounter));
    char name[kPathChars];
    if (FormatBounded(std::span<char>(name), "%s%lu%lu.qel", prefix != nullptr ? prefix : "", ::GetCurrentProcessId(),
                      static_cast<unsigned long>(::GetTickCount() + serial)) < 0) {
        return QcoCode::kTempFolderFailed;
    }

    char folder[kPathChars] = {};
    if (pageUrl == nullptr || !File_ResolveCacheFolderFromUrl(pageUrl, folder, sizeof(folder))) {
        const DWORD length = ::GetTempPathA(static_cast<DWORD>(sizeof(folder)), folder);
        if (length == 0 || length >= sizeof(folder)) return QcoCode::kTempFolderFailed;
    }
    const std::size_t folderLength = std::strlen(folder);
    if (size == 0 || folderLength > size - 1) return QcoCode::kBufferTooSmall;
    return CopyWhole(std::string(folder) + name, buffer, size) ? QcoCode::kOk : QcoCode::kTempFolderFailed;
}

QcoStatus File_GetSystemDrive(char* buffer, std::uint32_t size) {
    const std::string folder = SystemFolder();
    if (folder.empty()) return QcoCode::kSystemDriveFailed;
    const std::string drive = folder.substr(0, folder.find('\\'));
    return CopyWhole(drive, buffer, size) ? QcoCode::kOk : QcoCode::kBufferTooSmall;
}

bool File_GetAgentCacheFolderW(wchar_t* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return false;
    std::optional<std::wstring> folder = ReadCacheFolder(static_cast<DWORD>(size * sizeof(wchar_t)));
    if (!folder) return false;
    if (!EndsInSeparator(*folder)) *folder += L'\\';
    if (folder->size() + 1 > size) return false;
    std::wmemcpy(buffer, folder->c_str(), folder->size() + 1);
    return true;
}

bool File_ResolveCacheFolderFromUrl(const char* url, char* buffer, std::uint32_t size) {
    if (url == nullptr || std::strlen(url) >= kPathChars) return false;
    const std::string systemFolder = SystemFolder();
    if (systemFolder.empty()) return false;
    const UniqueModule shlwapi(::LoadLibraryA((systemFolder + "\\Shlwapi.dll").c_str()));
    using FindFn = const char*(WINAPI*)(const char*, const char*);
    using UrlFromPathFn = HRESULT(WINAPI*)(const wchar_t*, wchar_t*, DWORD*, DWORD);
    const auto findInsensitive =
        reinterpret_cast<FindFn>(reinterpret_cast<void*>(::GetProcAddress(shlwapi.Get(), "StrStrIA")));
    const auto urlFromPath =
        reinterpret_cast<UrlFromPathFn>(reinterpret_cast<void*>(::GetProcAddress(shlwapi.Get(), "UrlCreateFromPathW")));
    if (findInsensitive == nullptr || urlFromPath == nullptr) return false;

    std::optional<std::wstring> folder = ReadCacheFolder(kCacheValueBytes);
    if (!folder) return false;
    if (!EndsInSeparator(*folder)) *folder += L'\\';

    const auto fileUrl = [urlFromPath](const std::wstring& path) {
        wchar_t url[kUrlChars];
        DWORD length = kUrlChars;
        if (path.empty() || FAILED(urlFromPath(path.c_str(), url, &length, 0))) return std::wstring();
        std::wstring text(url);
        Wstr_ToLower(text.data());
        return text;
    };
    wchar_t shortFolder[kPathChars] = {};
    const DWORD shortLength = ::GetShortPathNameW(folder->c_str(), shortFolder, kPathChars);
    std::wstring shortPath = shortLength > 0 && shortLength < kPathChars ? std::wstring(shortFolder) : L"";
    Wstr_ToLower(shortPath.data());

    const std::string folderUrl = ToAnsi(fileUrl(*folder));
    const std::string shortUrl = ToAnsi(fileUrl(shortPath));
    std::string found;
    if (!folderUrl.empty() && findInsensitive(url, folderUrl.c_str()) != nullptr) {
        found = ToAnsi(*folder);
    } else if (!shortUrl.empty() && findInsensitive(url, shortUrl.c_str()) != nullptr) {
        found = ToAnsi(shortPath);
    }
    if (found.empty() || !CopyWhole(found, buffer, size)) return false;
    DebugLine(buffer);
    return true;
}
