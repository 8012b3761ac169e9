// WinHTTP's script engine. It lives in a file of its own because winhttp.h and wininet.h cannot share one.
#include <windows.h>
#include <winhttp.h>

#include <cstring>

#include "Lib/Client/ProxyDetect/ProxyDetect.h"
#include "runtime/CodePage.h"

namespace {

constexpr int kUrlChars = 512;

class WinHttpSession {
public:
    explicit WinHttpSession(HINTERNET handle) : handle_(handle) {}
    ~WinHttpSession() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    WinHttpSession(const WinHttpSession&) = delete;
    WinHttpSession& operator=(const WinHttpSession&) = delete;
    HINTERNET Get() const { return handle_; }

private:
    HINTERNET handle_;
};

bool ToWide(const char* text, wchar_t (&wide)[kUrlChars + 1]) {
    return MultiByteToWideChar(CP_ACP, 0, text, -1, wide, kUrlChars) > 0;
}

}  // namespace

std::uint32_t FindProxyWpadAddrWinHttp(char* answer, std::uint32_t size, const char* url, const char* /*host*/,
                                       const char* scriptUrl) {
    wchar_t wideUrl[kUrlChars + 1] = {};
    wchar_t wideScript[kUrlChars + 1] = {};
    ToWide(url, wideUrl);
    const WinHttpSession session(WinHttpOpen(L"QEL Client", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                             WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.Get() == nullptr) return ProxyDetectResult::kDiscoveryFailed;

    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (scriptUrl != nullptr) {
        ToWide(scriptUrl, wideScript);
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = wideScript;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;

    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.Get(), wideUrl, &options, &info)) return ProxyDetectResult::kEngineFailed;
    if (size > 0) answer[0] = '\0';
    // A longer answer keeps its first items: it is cut to whole characters and terminated.
    if (info.lpszProxy != nullptr && size > 0) {
        Cp_WideToMultiByte(CP_ACP, info.lpszProxy, -1, answer, static_cast<int>(size));
    }
    if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
    return ProxyDetectResult::kOk;
}
