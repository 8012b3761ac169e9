#include "lease/LeaseUtil.h"

#include <winsock2.h>
#include <windows.h>
#include <rpc.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "runtime/CodePage.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"

namespace lease {
namespace {

constexpr char kDefaultLaunchFolder[] = "%LOCALAPPDATA%\\Velmora\\Auxperia\\TEMP";

// Wide text narrowed one character at a time; characters outside one byte become "?".
std::string Narrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

std::string MakeLaunchFilePath(const std::string& folder) {
    std::string path = folder.empty() ? kDefaultLaunchFolder : folder;
    if (path.back() != '\\') path += '\\';
    path += MakeUuidText() + ".qel";
    const std::wstring wide = Utf8ToUtf16(path);
    const DWORD needed = ::ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
    if (needed == 0) return {};
    std::wstring expanded(needed, L'\0');
    const DWORD written = ::ExpandEnvironmentStringsW(wide.c_str(), expanded.data(), needed);
    if (written == 0 || written > needed) return {};
    expanded.resize(::wcsnlen(expanded.c_str(), expanded.size()));
    return Utf16ToUtf8(expanded);
}

std::wstring FormatLocalTime(std::int64_t time) {
    std::tm local{};
    const __time64_t value = time;
    if (_localtime64_s(&local, &value) != 0) return {};
    char buffer[50] = {};
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
    const std::string text = buffer;
    return std::wstring(text.begin(), text.end());
}

std::string FormatFileTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    char buffer[50] = {};
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H-%M-%S", &local);
    return buffer;
}

std::int64_t ParseUtcTime(const std::wstring& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    wchar_t t = 0, z = 0;
    if (::swscanf(text.c_str(), L"%4d-%2d-%2d%lc%2d:%2d:%2d%lc", &year, &month, &day, &t, &hour, &minute, &second,
                  &z) != 8 ||
        t != L'T' || z != L'Z')
        return -1;
    std::tm calendar{};
    calendar.tm_year = year - 1900;
    calendar.tm_mon = month - 1;
    calendar.tm_mday = day;
    calendar.tm_hour = hour;
    calendar.tm_min = minute;
    calendar.tm_sec = second;
    return _mkgmtime64(&calendar);
}

std::string SecondsRangeText(std::uint32_t seconds, std::uint32_t width) {
    if (width == 0) return {};
    const std::uint32_t low = seconds - seconds % width;
    return "[" + std::to_string(low) + "-" + std::to_string(low + width) + "]";
}

std::string ElapsedBucketText(std::int64_t start, std::int64_t end, std::uint32_t mode) {
    const auto seconds = static_cast<std::uint32_t>(end - start);
    const std::uint32_t minutes = seconds / 60;
    std::uint32_t width = 0;
    if (mode == 0) {
        if (minutes > 2) return "More than 2 min";
        width = 2;
    } else if (mode == 1) {
        if (minutes > 5) return "More than 5 min";
        width = 5;
    }
    std::string text;
    if (minutes != 0) text = std::to_string(minutes) + "m : ";
    return text + SecondsRangeText(seconds % 60, width) + "s";
}

std::wstring GetModuleDirectory() {
    constexpr DWORD kPathChars = 255;  // a longer path gives no folder
    wchar_t path[kPathChars + 1] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, kPathChars);
    if (length == 0) return {};
    std::wstring text(path, length);
    const std::size_t slash = text.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : text.substr(0, slash + 1);
}

std::string GetTempFolder() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathA(MAX_PATH, path);
    return length == 0 || length > MAX_PATH ? std::string() : std::string(path, length);
}

int ListDirectory(const std::string& folder, const std::string& pattern, std::vector<std::string>& list) {
    const std::wstring path = Utf8ToUtf16(folder + "\\" + pattern);
    WIN32_FIND_DATAW entry{};
    const UniqueFind search(::FindFirstFileW(path.c_str(), &entry));
    if (!search) return -1;
    do {
        list.push_back(Narrow(entry.cFileName));
    } while (::FindNextFileW(search.Get(), &entry));
    return static_cast<int>(list.size());
}

bool UtilCreateDirectory(const std::string& path) {
    if (::SHCreateDirectoryExA(nullptr, path.c_str(), nullptr) == ERROR_SUCCESS) return true;
    ::OutputDebugStringA("UtilCreateDirectory failed.");
    return false;
}

bool UtilRemoveDirectory(const std::string& path) {
    std::string source = path;
    source.append(2, '\0');
    SHFILEOPSTRUCTA operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = source.c_str();
    operation.pTo = "";
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    operation.lpszProgressTitle = "";
    if (::SHFileOperationA(&operation) == 0) return true;
    ::OutputDebugStringA("UtilRemoveDirectory failed.");
    return false;
}

void GetFileContent(const std::string& path, std::string& out) {
    try {
        std::ifstream in(Utf8ToUtf16(path).c_str(), std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& error) {
        DebugPrintA("Exception in GetFileContent(). %s\n", error.what());
    }
}

std::wstring Utf8ToUtf16(const std::string& text) { return Cp_ToWideString(CP_UTF8, text); }

std::string Utf16ToUtf8(const std::wstring& text) { return Cp_ToMultiByteString(CP_UTF8, text); }

bool ContainsGuid(const std::wstring& text) {
    static const std::regex guid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}",
                                 std::regex::ECMAScript);
    return std::regex_search(Narrow(text), guid);
}

std::string MakeUuidText() {
    UUID uuid{};
    if (::UuidCreate(&uuid) != RPC_S_OK) return {};
    RPC_CSTR text = nullptr;
    if (::UuidToStringA(&uuid, &text) != RPC_S_OK) return {};
    std::string copy(reinterpret_cast<const char*>(text));
    ::RpcStringFreeA(&text);
    std::transform(copy.begin(), copy.end(), copy.begin(),
                   [](unsigned char c) { return static_cast<char>(::toupper(c)); });
    return copy;
}

void DebugPrintA(const char* format, ...) {
    char buffer[4048];
    va_list arguments;
    va_start(arguments, format);
    FormatBoundedV(buffer, format, arguments);
    va_end(arguments);
    ::OutputDebugStringA(buffer);
}

void DebugPrintW(const wchar_t* format, ...) {
    wchar_t buffer[4048];
    va_list arguments;
    va_start(arguments, format);
    FormatBoundedWV(buffer, format, arguments);
    va_end(arguments);
    ::OutputDebugStringW(buffer);
}

}  // namespace lease
