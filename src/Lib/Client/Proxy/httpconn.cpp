#include "Lib/Client/Proxy/httpconn.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <string>
#include <string_view>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/httpauth.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/SecMem.h"
#include "runtime/net/ProxyCfgData.h"
#include "runtime/services/SocketWrappers.h"

namespace {

constexpr std::size_t kRequestSize = 1024;
constexpr std::size_t kHostMax = 260;
constexpr int kSendRetries = 3;
constexpr DWORD kSendRetryMs = 200;
constexpr std::uint32_t kMaxRounds = 4;
constexpr std::size_t kBodyChunk = 8192;
constexpr std::uint32_t kNoAcceptableScheme = 5;

// The HTTP status codes that steer the exchange.
constexpr std::int32_t kHttpOk = 200;
constexpr std::int32_t kHttpUnauthorized = 401;
constexpr std::int32_t kHttpForbidden = 403;
constexpr std::int32_t kHttpProxyAuthenticationRequired = 407;
constexpr std::int32_t kHttpBadGateway = 502;

bool AsksForAuthentication(std::int32_t status) {
    return status == kHttpUnauthorized || status == kHttpProxyAuthenticationRequired;
}

// The cache is read at the start of every exchange and replaced at the end of a round, on any connecting thread: one
// lock guards both, and is never held across a network wait.
ProxyCredentialCache g_credentialCache{};
std::mutex g_credentialLock;

// The credentials that one exchange works with: its own copies, so that another thread's replacement of the cache
// frees nothing under it. The password copy is wiped when it is freed.
class ExchangeCredentials {
public:
    ExchangeCredentials() = default;
    ~ExchangeCredentials() { Clear(); }
    ExchangeCredentials(const ExchangeCredentials&) = delete;
    ExchangeCredentials& operator=(const ExchangeCredentials&) = delete;

    // False when a copy cannot be made; the credentials are then empty.
    bool Take(const char* userName, const ProtectedBlob* password) {
        Clear();
        if (userName != nullptr && (userName_ = _strdup(userName)) == nullptr) return false;
        if (password != nullptr && (password_ = SecMem_Adopt(password)) == nullptr) {
            Clear();
            return false;
        }
        return true;
    }
    const char* userName() const { return userName_; }
    ProtectedBlob* password() const { return password_; }

private:
    void Clear() {
        std::free(userName_);
        userName_ = nullptr;
        if (password_ != nullptr) SecMem_Free(password_);
        password_ = nullptr;
    }

    char* userName_ = nullptr;
    ProtectedBlob* password_ = nullptr;
};

int Fail(std::uint32_t code) {
    Sock_WSASetLastError(static_cast<int>(code));
    return -1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

std::string_view SkipWord(std::string_view text) {
    while (!text.empty() && text.front() != ' ' && text.front() != '\t') text.remove_prefix(1);
    return SkipBlanks(text);
}

// The value of a header line `Name: value`; the blank after the colon is optional.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view* value) {
    if (!StartsWithNoCase(line, name)) return false;
    *value = SkipBlanks(line.substr(name.size()));
    return true;
}

std::uint32_t ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

void CopyCut(char* out, std::size_t size, std::string_view text) {
    const std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Adds one entry to the offered-schemes list, cut to the room left.
void AddOffered(HttpTunnelState* state, std::size_t* position, std::string_view scheme) {
    const std::size_t size = sizeof(state->offeredSchemes);
    if (*position + 2 > size) return;
    const std::size_t room = size - *position - 2;
    const std::size_t length = scheme.size() < room ? scheme.size() : room;
    std::memcpy(state->offeredSchemes + *position, scheme.data(), length);
    *position += length;
    state->offeredSchemes[(*position)++] = '\0';
    state->offeredSchemes[*position] = '\0';
}

void TakeChallengeLine(HttpTunnelState* state, std::string_view value, std::size_t* offeredPosition, bool* failed) {
    if (HttpAuth_IsInProgress(state) != 0) {
        const std::string_view token = SkipWord(value);
        std::free(state->challenge);
        state->challenge = static_cast<char*>(std::malloc(token.size() + 1));
        if (state->challenge == nullptr) {
            *failed = true;
            return;
        }
        std::memcpy(state->challenge, token.data(), token.size());
        state->challenge[token.size()] = '\0';
        return;
    }
    if (StartsWithNoCase(value, "Basic")) {
        AddOffered(state, offeredPosition, "Basic");
        std::string_view rest = SkipWord(value);
        if (StartsWithNoCase(rest, "realm=\"")) {
            rest.remove_prefix(7);
            std::size_t end = rest.find('"');
            if (end == std::string_view::npos) end = rest.size();
            while (end > 0 && rest[end - 1] == ' ') --end;
            CopyCut(state->realm, sizeof(state->realm), rest.substr(0, end));
        }
        return;
    }
    AddOffered(state, offeredPosition, value);
}

// Reads the header through its empty line and no further: bytes behind it belong to the tunnel.
int ReadHeaderBytes(TransportHandle socket, HttpTunnelState* state, std::size_t* held) {
    const std::size_t room = kTunnelResponseSize - 1 - *held;
    if (room == 0) return 0;
    char* at = state->response + *held;
    const int peeked = TransportInterface_Recv(socket, at, static_cast<int>(room), MSG_PEEK, nullptr);
    if (peeked <= 0) return peeked;
    // Search for the end of the header across what is held and what was peeked.
    const std::size_t searchFrom = *held >= 3 ? *held - 3 : 0;
    const std::string_view all(state->response + searchFrom, *held - searchFrom + static_cast<std::size_t>(peeked));
    const std::size_t end = all.find("\r\n\r\n");
    const std::size_t take =
        end == std::string_view::npos ? static_cast<std::size_t>(peeked) : searchFrom + end + 4 - *held;
    const int got = TransportInterface_Recv(socket, at, static_cast<int>(take), 0, nullptr);
    if (got > 0) *held += static_cast<std::size_t>(got);
    state->response[*held] = '\0';
    return got;
}

int DropBody(TransportHandle socket, std::uint32_t remaining) {
    char chunk[kBodyChunk];
    while (remaining > 0) {
        const int want = remaining < kBodyChunk ? static_cast<int>(remaining) : static_cast<int>(kBodyChunk);
        const int got = TransportInterface_Recv(socket, chunk, want, 0, nullptr);
        if (got <= 0) return Fail(ProxyError::kProxyNoAnswer);
        remaining -= static_cast<std::uint32_t>(got);
    }
    return 0;
}

bool HasControlOrBlank(const char* host) {
    for (const char* c = host; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7F) return true;
    }
    return false;
}

void RememberCredentials(const char* userName, const ProtectedBlob* password) {
    const std::lock_guard hold(g_credentialLock);
    if (userName != nullptr &&
        (g_credentialCache.userName == nullptr || std::strcmp(g_credentialCache.userName, userName) != 0)) {
        char* copy = _strdup(userName);
        if (copy != nullptr) {
            std::free(g_credentialCache.userName);
            g_credentialCache.userName = copy;
        }
    }
    // The round's password replaces the cached one, also when it has none: a user never inherits another's.
    if (userName == nullptr && password == nullptr) return;
    ProtectedBlob* copy = password != nullptr ? SecMem_Adopt(password) : nullptr;
    if (g_credentialCache.password != nullptr) SecMem_Free(g_credentialCache.password);
    g_credentialCache.password = copy;
}

// The exchange's first credentials: the cached ones when the cache holds a user name, else the entry's.
bool TakeFirstCredentials(const ProxyListEntry* entry, ExchangeCredentials* credentials) {
    const std::lock_guard hold(g_credentialLock);
    return g_credentialCache.userName != nullptr
               ? credentials->Take(g_credentialCache.userName, g_credentialCache.password)
               : credentials->Take(entry->userName, entry->password);
}

int SendRequest(TransportHandle socket, const char* request, int length) {
    for (int attempt = 0;; ++attempt) {
        if (TransportInterface_Send(socket, request, length, 0, 0, 0) == length) return 0;
        const int error = Sock_WSAGetLastError();
        if (error != WSAENOTCONN || attempt >= kSendRetries) return Fail(static_cast<std::uint32_t>(error));
        Sleep(kSendRetryMs);
    }
}

// One request of a round into `request`; false when it cannot be made.
bool BuildRequest(HttpTunnelState* state, char* request, const char* host, std::uint16_t port, bool keepAlive,
                  const char* userName, ProtectedBlob* password) {
    char lower[kHostMax + 1];
    const std::size_t length = std::strlen(host);
    for (std::size_t i = 0; i <= length; ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(host[i])));
    }
    const int written = FormatBounded(std::span<char>(request, kRequestSize),
                                      "CONNECT %s:%d HTTP/1.0\r\nHost: %s:%d\r\nAccept:*/*\r\n%s", lower, port, lower,
                                      port, keepAlive ? "Connection: Keep-Alive\r\n" : "");
    if (written < 0) return false;
    std::uint32_t proceed = 0;
    if (AddAuthorizationHeader(state, request + std::strlen(request), kRequestSize - std::strlen(request) - 3, userName,
                               password, &proceed) == 0) {
        return false;
    }
    std::strcat(request, "\r\n");
    return true;
}

const char* PromptRealm(const HttpTunnelState* state) {
    if (state->statusText[0] != '\0') return state->statusText;
    return state->basicChosen != 0 ? state->realm : state->offeredSchemes;
}

int RunRounds(HttpTunnelState* state, ProxyListEntry* entry, ProxiedSocket* record, const char* host,
              std::uint16_t port, char* request) {
    ExchangeCredentials credentials;
    if (!TakeFirstCredentials(entry, &credentials)) return Fail(ProxyError::kNoMemory);
    std::uint32_t rounds = 0;
    bool keepAliveRequest = false;
    for (;;) {
        if (state->reconnect != 0) {
            if (_Proxy_ConnectHelper(record, entry->host, entry->port) == -1) return Fail(ProxyError::kCannotEvaluate);
            state->reconnect = 0;
        }
        if (!BuildRequest(state, request, host, port, keepAliveRequest, credentials.userName(),
                          credentials.password())) {
            return Fail(ProxyError::kSocksAuthRejected);
        }
        if (SendRequest(record->current, request, static_cast<int>(std::strlen(request))) != 0) return -1;
        if (ParseHeader(record->current, state) != 0) return -1;

        if (!AsksForAuthentication(state->status)) {
            RememberCredentials(credentials.userName(), credentials.password());
            if (state->status == kHttpOk) return 0;
            return Fail(state->status == kHttpForbidden || state->status == kHttpBadGateway
                            ? ProxyError::kSocksNoMethod
                            : ProxyError::kProxyNoAnswer);
        }
        if (state->keepAlive == 0) state->reconnect = 1;
        if (state->basicChosen == 0 && (HttpAuth_IsInProgress(state) == 0 || state->keepAlive != 0)) {
            keepAliveRequest = true;
            continue;
        }
        if (rounds == 1 && credentials.userName() == nullptr) rounds = 2;
        if (rounds >= kMaxRounds) return Fail(ProxyError::kSocksAuthRejected);
        if (rounds >= 1) {
            if (ProxyCredentialPrompt(entry, PromptRealm(state)) != kProxyPromptNewCredentials) {
                return Fail(ProxyError::kSocksAuthRejected);
            }
            if (!credentials.Take(entry->userName, entry->password)) return Fail(ProxyError::kNoMemory);
        }
        state->authenticationRequired = 1;
        ++rounds;
        keepAliveRequest = true;
        HttpAuth_Reset(state);
    }
}

}  // namespace

int ParseHeader(TransportHandle socket, HttpTunnelState* state) {
    state->status = -1;
    state->keepAlive = 0;
    state->authenticationRequired = 0;
    state->statusText[0] = '\0';
    bool hasLength = false;
    std::uint32_t contentLength = 0;
    std::size_t offeredPosition = 0;
    std::size_t held = 0;
    std::size_t lineStart = 0;
    bool statusLine = true;
    bool ended = false;
    bool failed = false;
    int result = 0;
    std::uint32_t refusal = 0;
    state->response[0] = '\0';
    while (!ended) {
        if (ReadHeaderBytes(socket, state, &held) <= 0) {
            state->reconnect = 1;
            result = Fail(ProxyError::kProxyNoAnswer);
            break;
        }
        for (;;) {
            const std::string_view rest(state->response + lineStart, held - lineStart);
            const std::size_t end = rest.find("\r\n");
            if (end == std::string_view::npos) break;
            const std::string_view line = rest.substr(0, end);
            lineStart += end + 2;
            std::string_view value;
            if (statusLine) {
                statusLine = false;
                const std::string_view code = SkipWord(line);
                state->status = static_cast<std::int32_t>(ParseNumber(code));
                if (AsksForAuthentication(state->status)) {
                    state->authenticationRequired = 1;
                } else if (state->status != kHttpOk) {
                    CopyCut(state->statusText, sizeof(state->statusText), code);
                }
            } else if (line.empty()) {
                ended = true;
                break;
            } else if (HeaderValue(line, "Proxy-Authenticate:", &value)) {
                TakeChallengeLine(state, value, &offeredPosition, &failed);
            } else if (HeaderValue(line, "Content-Length:", &value)) {
                hasLength = true;
                contentLength = ParseNumber(value);
            } else if (HeaderValue(line, "Proxy-Connection:", &value) || HeaderValue(line, "Connection:", &value)) {
                if (StartsWithNoCase(value, "Keep-Alive")) state->keepAlive = 1;
            }
        }
    }
    if (failed && result == 0) result = -1;
    if (HttpAuth_IsInProgress(state) == 0 && state->authenticationRequired != 0 && result == 0) {
        // The list offered by this answer ends here; an exchange keeps the scheme chosen before.
        state->offeredSchemes[offeredPosition] = '\0';
        if (HttpAuth_ChooseScheme(state->offeredSchemes, state->allowedSchemes) == 0) {
            result = -1;
            refusal = kNoAcceptableScheme;
        }
        state->basicChosen = StartsWithNoCase(state->offeredSchemes, "Basic") ? 1 : 0;
    }
    if (ended && hasLength && contentLength > 0 && DropBody(socket, contentLength) != 0) return -1;
    // A successful read may clear the thread's error: the refusal is set after the body is gone.
    if (refusal != 0) Sock_WSASetLastError(static_cast<int>(refusal));
    return result;
}

int HttpTunnelConnect(ProxyListEntry* entry, ProxiedSocket* record, const char* host, std::uint16_t port) {
    // The host goes into the request line: nothing that could end or split it.
    if (std::strlen(host) > kHostMax || HasControlOrBlank(host)) return Fail(ProxyError::kProxyNoAnswer);
    auto* state = static_cast<HttpTunnelState*>(std::calloc(1, sizeof(HttpTunnelState)));
    if (state == nullptr) return Fail(ProxyError::kNoMemory);
    if (HttpAuth_Init(state) == 0) {
        std::free(state);
        return Fail(ProxyError::kCannotEvaluate);
    }
    state->base64Tokens = 1;
    state->status = -1;
    const char* allowed = "";
    const bool ntlm = (entry->authSchemes & ProxyAuthScheme::kNtlm) != 0;
    const bool basic = (entry->authSchemes & ProxyAuthScheme::kBasic) != 0;
    if (ntlm && basic)
        allowed = "NTLM,Basic";
    else if (ntlm)
        allowed = "NTLM";
    else if (basic)
        allowed = "Basic";
    CopyCut(state->allowedSchemes, sizeof(state->allowedSchemes), allowed);

    char request[kRequestSize] = "";
    // Out of memory on the way fails the connect; the state and the request, which may hold credentials, are wiped
    // and freed below all the same.
    int result = -1;
    try {
        result = RunRounds(state, entry, record, host, port, request);
    } catch (const std::bad_alloc&) {
        result = Fail(ProxyError::kNoMemory);
    }
    const int error = Sock_WSAGetLastError();
    HttpAuth_Reset(state);
    WipeMemory(request, sizeof(request));
    WipeMemory(state, sizeof(*state));
    std::free(state);
    Sock_WSASetLastError(error);
    return result;
}
