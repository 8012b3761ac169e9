// Fetching a proxy script or settings file over HTTP or HTTPS, always directly, never from or into the cache.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Lib/Client/ProxyDetect/ProxyDetect.h"
#include "Lib/Client/ProxyDetect/WinInetApi.h"
#include "runtime/OutOfMemory.h"

namespace {

constexpr const char* kAgent = "Velmora QEL Client";
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::uint32_t kKindHttp = 1;
constexpr std::uint32_t kKindFile = 0;
constexpr std::uint32_t kGrowStep = 4096;
// Far above any proxy script; a longer body, announced or streamed, is refused.
constexpr std::uint32_t kBodyMax = 4u * 1024 * 1024;
constexpr std::uint32_t kDownloadTimeLimitMs = 60000;
constexpr DWORD kErrorNameNotResolved = 12007;
constexpr DWORD kErrorCannotConnect = 12029;

// A WinINet handle, closed through the loaded entry point.
class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_ != nullptr) WinInet_EntryPoints()->internetCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

bool StartsWithNoCase(const char* text, const char* prefix) {
    return _strnicmp(text, prefix, std::strlen(prefix)) == 0;
}

struct UrlParts {
    std::string server;
    bool hasServer = false;
    std::string path;
    bool hasPath = false;
    std::uint32_t secure = 0;
    std::uint16_t port = 0;
    std::uint32_t kind = kKindHttp;
};

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A positive port that fits in 16 bits, else 0.
std::uint16_t ParsePort(const std::string& text) {
    if (!AllDigits(text) || text.size() > 5) return 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

bool SplitServerPart(const std::string& rest, UrlParts* parts) {
    // The server ends at the first slash, or at the first colon outside square brackets.
    const std::size_t open = rest.find('[');
    const std::size_t close = rest.find(']');
    const std::size_t slash = rest.find('/');
    const bool openInServer = open != std::string::npos && open < slash;
    const bool closeInServer = close != std::string::npos && close < slash;
    if (openInServer != closeInServer) return false;

    std::size_t serverEnd = slash;
    const std::size_t colonFrom = openInServer ? close : 0;
    const std::size_t colon = rest.find(':', colonFrom);
    if (colon != std::string::npos && colon < serverEnd) serverEnd = colon;
    parts->server = openInServer ? rest.substr(open + 1, close - open - 1) : rest.substr(0, serverEnd);
    parts->hasServer = true;
    if (serverEnd == std::string::npos) return true;  // no port, no path

    std::size_t pathStart = serverEnd;
    if (rest[serverEnd] == ':') {
        const std::size_t portEnd = rest.find('/', serverEnd + 1);
        const std::string portText =
            rest.substr(serverEnd + 1, portEnd == std::string::npos ? std::string::npos : portEnd - serverEnd - 1);
        const std::uint16_t port = ParsePort(portText);
        if (portEnd == std::string::npos) {
            // A port at the end: a number gives that port and no path; anything else port 0 and an empty path.
            if (port != 0) {
                parts->port = port;
            } else {
                if (AllDigits(portText) && std::strtoul(portText.c_str(), nullptr, 10) > 0) return false;
                parts->port = 0;
                parts->hasPath = true;
            }
            return true;
        }
        if (port == 0) return false;
        parts->port = port;
        pathStart = portEnd;
    }
    parts->path = rest.substr(pathStart);
    parts->hasPath = true;
    return parts->path.find(':') == std::string::npos;
}

bool SplitUrl(const char* url, UrlParts* parts) {
    if (url == nullptr || std::strchr(url, ':') == nullptr) return false;
    if (StartsWithNoCase(url, "https")) {
        parts->secure = 1;
        parts->port = kHttpsPort;
    } else if (StartsWithNoCase(url, "http")) {
        parts->port = kHttpPort;
    } else if (StartsWithNoCase(url, "file")) {
        parts->kind = kKindFile;
    } else {
        return false;
    }
    const char* colon = std::strchr(url, ':');
    const char* rest = colon + 1;
    while (*rest == '/') ++rest;
    if (*rest == '\0') return false;

    if (parts->kind == kKindFile) {
        const char* start = rest[-1] == '/' ? rest - 1 : rest;
        parts->path = start;
        parts->hasPath = true;
        return parts->path.find(':') == std::string::npos;
    }
    return SplitServerPart(rest, parts);
}

char* CopyOut(const std::string& text, bool present) { return present ? _strdup(text.c_str()) : nullptr; }

// How long the whole download may take; tests shorten it.
std::atomic<std::uint32_t> g_downloadTimeLimitMs{kDownloadTimeLimitMs};

// Bytes waiting to be read, waiting at most the handle's receive time-out for the first; false when the wait fails.
// Without the entry point the read itself waits.
bool WaitForData(HINTERNET request, DWORD* available) {
    const WinInetEntryPoints* api = WinInet_EntryPoints();
    if (api->internetQueryDataAvailable == nullptr) {
        *available = kGrowStep;
        return true;
    }
    return api->internetQueryDataAvailable(request, available, 0, 0) != FALSE;
}

// The body, read in what arrives; refused when it passes the bound of a proxy script or the download's time limit,
// so that a server that streams without end cannot hold the connecting thread.
std::uint8_t ReadBody(HINTERNET request, std::uint32_t declared, char** block, std::uint32_t* size) {
    const WinInetEntryPoints* api = WinInet_EntryPoints();
    const ULONGLONG deadline = GetTickCount64() + g_downloadTimeLimitMs.load();
    std::uint32_t capacity = declared != 0 ? declared : kGrowStep;
    auto* body = static_cast<char*>(std::calloc(std::size_t{capacity} + 1, 1));
    if (body == nullptr) return ProxyDetectResult::kNoMemory;
    std::uint32_t length = 0;
    std::uint8_t result = ProxyDetectResult::kOk;
    for (;;) {
        if (GetTickCount64() > deadline) {
            result = ProxyDetectResult::kDownloadFailed;
            break;
        }
        DWORD available = 0;
        if (!WaitForData(request, &available)) {
            result = ProxyDetectResult::kDownloadFailed;
            break;
        }
        if (available == 0) break;
        if (capacity == length) {
            if (capacity >= kBodyMax) {
                result = ProxyDetectResult::kDownloadFailed;
                break;
            }
            // Doubling keeps the copies few however long the body.
            const std::uint32_t grownCapacity = capacity > kBodyMax / 2 ? kBodyMax : capacity * 2;
            auto* grown = static_cast<char*>(std::realloc(body, std::size_t{grownCapacity} + 1));
            if (grown == nullptr) {
                result = ProxyDetectResult::kNoMemory;
                break;
            }
            body = grown;
            capacity = grownCapacity;
        }
        DWORD read = 0;
        const DWORD wanted = std::min<DWORD>(available, capacity - length);
        if (!api->internetReadFile(request, body + length, wanted, &read)) {
            result = ProxyDetectResult::kDownloadFailed;
            break;
        }
        if (read == 0) break;
        length += read;
    }
    // A body cut short (a failing read, or fewer bytes than announced) is not the script: it is refused.
    if (result == ProxyDetectResult::kOk && declared != 0 && length < declared)
        result = ProxyDetectResult::kDownloadFailed;
    if (result != ProxyDetectResult::kOk) {
        std::free(body);
        return result;
    }
    body[length] = '\0';
    *block = body;
    *size = length + 1;
    return ProxyDetectResult::kOk;
}

// Every wait of the download ends by the time limit.
void LimitWaits(HINTERNET internet) {
    const WinInetEntryPoints* api = WinInet_EntryPoints();
    if (api->internetSetOption == nullptr) return;
    DWORD limit = g_downloadTimeLimitMs.load();
    for (const DWORD option :
         {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
        api->internetSetOption(internet, option, &limit, sizeof(limit));
    }
}

}  // namespace

int ProxyParseUrl(const char* url, char** server, char** path, std::uint32_t* secure, std::uint16_t* port,
                  std::uint32_t* kind) {
    UrlParts parts;
    // A URL whose parts cannot be allocated is not split.
    const bool split = AnswerOutOfMemory(false, [&] { return SplitUrl(url, &parts); });
    if (server != nullptr) *server = split ? CopyOut(parts.server, parts.hasServer) : nullptr;
    if (path != nullptr) *path = split ? CopyOut(parts.path, parts.hasPath) : nullptr;
    if (secure != nullptr) *secure = split ? parts.secure : 0;
    if (port != nullptr) *port = split ? parts.port : 0;
    if (kind != nullptr) *kind = split ? parts.kind : 0;
    return split ? 1 : 0;
}

std::uint8_t Host_ProxyHttpGetFile(const char* server, std::uint16_t port, const char* path, char** block,
                                   std::uint32_t* size, std::uint32_t secure) {
    const WinInetEntryPoints* api = WinInet_EntryPoints();
    if (api->internetOpen == nullptr || api->internetConnect == nullptr || api->httpOpenRequest == nullptr ||
        api->httpSendRequest == nullptr || api->httpQueryInfo == nullptr || api->internetReadFile == nullptr ||
        api->internetCloseHandle == nullptr) {
        return ProxyDetectResult::kNoInternetApi;
    }
    const InternetHandle internet(api->internetOpen(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (!internet) return ProxyDetectResult::kNoInternetApi;
    LimitWaits(internet.Get());
    const InternetHandle connection(api->internetConnect(internet.Get(), server, port != 0 ? port : kHttpPort, "", "",
                                                         INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return ProxyDetectResult::kDownloadFailed;
    DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE;
    if (secure != 0) flags |= INTERNET_FLAG_SECURE;
    const InternetHandle request(
        api->httpOpenRequest(connection.Get(), "GET", path, nullptr, nullptr, nullptr, flags, 0));
    if (!request) return ProxyDetectResult::kDownloadFailed;
    if (!api->httpSendRequest(request.Get(), nullptr, 0, nullptr, 0)) {
        const DWORD error = GetLastError();
        return error == kErrorNameNotResolved || error == kErrorCannotConnect ? ProxyDetectResult::kServerUnreachable
                                                                              : ProxyDetectResult::kDownloadFailed;
    }

    DWORD status = 0;
    DWORD length = sizeof(status);
    if (!api->httpQueryInfo(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                            nullptr)) {
        return ProxyDetectResult::kDownloadFailed;
    }
    if (status == HTTP_STATUS_NOT_FOUND) return ProxyDetectResult::kNotFound;
    if (status != HTTP_STATUS_OK) return ProxyDetectResult::kDownloadFailed;

    DWORD declared = 0;
    length = sizeof(declared);
    if (!api->httpQueryInfo(request.Get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &declared, &length,
                            nullptr)) {
        declared = 0;
    }
    if (declared > kBodyMax) return ProxyDetectResult::kDownloadFailed;
    return ReadBody(request.Get(), declared, block, size);
}

std::uint8_t ProxyHttpGetFile(const char* server, std::uint16_t port, const char* path, char** block,
                              std::uint32_t* size, std::uint32_t secure) {
    *block = nullptr;
    *size = 0;
    return Host_ProxyHttpGetFile(server, port, path, block, size, secure);
}

void ProxyDownload_SetTimeLimit(std::uint32_t limitMs) { g_downloadTimeLimitMs.store(limitMs); }

std::uint32_t ProxyDownloadURL(const char* url, char** text) {
    char* server = nullptr;
    char* path = nullptr;
    std::uint32_t secure = 0;
    std::uint16_t port = 0;
    std::uint32_t kind = 0;
    if (ProxyParseUrl(url, &server, &path, &secure, &port, &kind) != 1) return ProxyDetectResult::kBadUrl;
    if (kind == kKindFile) {
        std::free(server);
        std::free(path);
        return ProxyDetectResult::kBadUrl;
    }
    char* block = nullptr;
    std::uint32_t size = 0;
    const std::uint8_t result = ProxyHttpGetFile(server, port, path, &block, &size, secure);
    std::free(server);
    std::free(path);
    if (result == ProxyDetectResult::kOk) *text = block;
    return result;
}
