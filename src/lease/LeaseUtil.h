// Stateless helpers of the lease manager and the lease launch: launch-file paths, time texts, the lease-age bucket,
// folders and files, UTF-8/UTF-16 conversion, a GUID test, a UUID text and debugger output. All reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lease {

std::string MakeLaunchFilePath(const std::string& folder);
std::wstring FormatLocalTime(std::int64_t time);
std::string FormatFileTimestamp();
std::int64_t ParseUtcTime(const std::wstring& text);
std::string ElapsedBucketText(std::int64_t start, std::int64_t end, std::uint32_t mode);
std::string SecondsRangeText(std::uint32_t seconds, std::uint32_t width);
std::wstring GetModuleDirectory();
std::string GetTempFolder();
int ListDirectory(const std::string& folder, const std::string& pattern, std::vector<std::string>& list);
bool UtilCreateDirectory(const std::string& path);
bool UtilRemoveDirectory(const std::string& path);
void GetFileContent(const std::string& path, std::string& out);
std::wstring Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::wstring& text);
bool ContainsGuid(const std::wstring& text);
std::string MakeUuidText();
void DebugPrintA(const char* format, ...);
void DebugPrintW(const wchar_t* format, ...);

}  // namespace lease
