// Splitting "host:port" texts, and the gateway host helper built on it. Both are pure text work.
#include "env/url/HostPort.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "env/url/AppInfoParser.h"

bool AppInfoParser::SplitHostPort(const std::wstring& text, std::size_t hostSize, std::wstring& host,
                                  std::uint16_t& port) {
    const std::size_t open = text.rfind(L'[');
    const std::size_t close = text.rfind(L']');
    const bool bracketed = open != std::wstring::npos;
    if (bracketed != (close != std::wstring::npos)) return false;
    if (bracketed && close < open) return false;

    std::wstring found = bracketed ? text.substr(open + 1, close - open - 1) : text;
    const std::size_t searchFrom = bracketed ? close + 1 : 0;
    const std::size_t colon = text.rfind(L':');
    const bool hasPort = colon != std::wstring::npos && colon >= searchFrom;
    if (hasPort && !bracketed) found = text.substr(0, colon);

    if (found.size() + 1 > hostSize) return false;
    host = found;
    port = hasPort ? static_cast<std::uint16_t>(_wtoi(text.c_str() + colon + 1)) : 0;
    return true;
}

std::int32_t GetGatewayHostUpper(const char* text, std::size_t size, char* buffer, std::uint16_t* port) {
    if (size == 0 || text == nullptr || buffer == nullptr || port == nullptr) return 0;

    const int wideLength = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (wideLength <= 0) return 0;
    std::vector<wchar_t> wide(static_cast<std::size_t>(wideLength));
    if (::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), wideLength) != wideLength) return 0;

    std::wstring host;
    if (!AppInfoParser::SplitHostPort(wide.data(), size, host, *port)) return 0;

    const int narrowLength = ::WideCharToMultiByte(CP_ACP, 0, host.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (narrowLength <= 0 || static_cast<std::size_t>(narrowLength) > size) return 0;
    if (::WideCharToMultiByte(CP_ACP, 0, host.c_str(), -1, buffer, narrowLength, nullptr, nullptr) != narrowLength)
        return 0;
    ::CharUpperA(buffer);
    return 1;
}
