// Proxy authentication for the CONNECT exchange: Basic, and NTLM through the security support provider, whose
// library is loaded on first use and kept for the process.
#include "Lib/Client/Proxy/httpauth.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Lib/Client/Proxy/httpconn.h"
#include "runtime/Owners.h"
#include "runtime/SecMem.h"

namespace {

constexpr std::uint32_t kProtectMemory = 0x10000;
constexpr std::size_t kBasicMax = 255;
constexpr std::size_t kUserMax = 272;

struct SecurityLibrary {
    HMODULE module;
    FREE_CREDENTIALS_HANDLE_FN freeCredentialsHandle;
    FREE_CONTEXT_BUFFER_FN freeContextBuffer;
    DELETE_SECURITY_CONTEXT_FN deleteSecurityContext;
    COMPLETE_AUTH_TOKEN_FN completeAuthToken;
    QUERY_SECURITY_PACKAGE_INFO_FN_A querySecurityPackageInfo;
    ACQUIRE_CREDENTIALS_HANDLE_FN_A acquireCredentialsHandle;
    INITIALIZE_SECURITY_CONTEXT_FN_A initializeSecurityContext;
    ENUMERATE_SECURITY_PACKAGES_FN_A enumerateSecurityPackages;
};
SecurityLibrary g_security{};

template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Exchanges on several threads may be the first at once: one loads, and the others wait for its whole table.
std::mutex g_securityLoad;

bool LoadSecurityLibrary() {
    const std::lock_guard hold(g_securityLoad);
    if (g_security.module != nullptr) return true;
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&version)) return false;
#pragma GCC diagnostic pop
    const char* name = version.dwPlatformId == VER_PLATFORM_WIN32_NT        ? "security.dll"
                       : version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? "secur32.dll"
                                                                            : nullptr;
    if (name == nullptr) return false;
    SecurityLibrary library{};
    library.module = LoadLibraryA(name);
    if (library.module == nullptr) return false;
    library.freeCredentialsHandle = Resolve<FREE_CREDENTIALS_HANDLE_FN>(library.module, "FreeCredentialsHandle");
    library.freeContextBuffer = Resolve<FREE_CONTEXT_BUFFER_FN>(library.module, "FreeContextBuffer");
    library.deleteSecurityContext = Resolve<DELETE_SECURITY_CONTEXT_FN>(library.module, "DeleteSecurityContext");
    library.completeAuthToken = Resolve<COMPLETE_AUTH_TOKEN_FN>(library.module, "CompleteAuthToken");
    library.querySecurityPackageInfo =
        Resolve<QUERY_SECURITY_PACKAGE_INFO_FN_A>(library.module, "QuerySecurityPackageInfoA");
    library.acquireCredentialsHandle =
        Resolve<ACQUIRE_CREDENTIALS_HANDLE_FN_A>(library.module, "AcquireCredentialsHandleA");
    library.initializeSecurityContext =
        Resolve<INITIALIZE_SECURITY_CONTEXT_FN_A>(library.module, "InitializeSecurityContextA");
    library.enumerateSecurityPackages =
        Resolve<ENUMERATE_SECURITY_PACKAGES_FN_A>(library.module, "EnumerateSecurityPackagesA");
    if (library.freeCredentialsHandle == nullptr || library.freeContextBuffer == nullptr ||
        library.querySecurityPackageInfo == nullptr || library.acquireCredentialsHandle == nullptr ||
        library.initializeSecurityContext == nullptr || library.enumerateSecurityPackages == nullptr) {
        FreeLibrary(library.module);
        return false;
    }
    g_security = library;
    return true;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string HttpAuth_Base64Encode(const std::uint8_t* bytes, std::size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        const std::uint32_t a = bytes[i];
        const std::uint32_t b = i + 1 < length ? bytes[i + 1] : 0;
        const std::uint32_t c = i + 2 < length ? bytes[i + 2] : 0;
        const std::uint32_t triple = (a << 16) | (b << 8) | c;
        out += kAlphabet[(triple >> 18) & 63];
        out += kAlphabet[(triple >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(triple >> 6) & 63] : '=';
        out += i + 2 < length ? kAlphabet[triple & 63] : '=';
    }
    return out;
}

std::vector<std::uint8_t> Unbase64(const char* text) {
    std::vector<std::uint8_t> out;
    while (*text == ' ' || *text == '\t') ++text;
    std::uint32_t bits = 0;
    int count = 0;
    for (; *text != '\0'; ++text) {
        const char* at = std::strchr(kAlphabet, *text);
        if (at == nullptr || *text == '\0') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(at - kAlphabet);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    return _strnicmp(text, prefix, std::strlen(prefix)) == 0;
}

// Wipes a text that held credentials on every way out, an allocation that failed included.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string* text) : text_(text) {}
    ~WipeOnExit() { WipeMemory(text_->data(), text_->size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string* text_;
};

// The protected store's clear block of "user:password", wiped and freed on every way out.
class ClearBlock {
public:
    explicit ClearBlock(char* block) : block_(block) {}
    ~ClearBlock() {
        if (block_ != nullptr) SecMem_Free(block_);
    }
    ClearBlock(const ClearBlock&) = delete;
    ClearBlock& operator=(const ClearBlock&) = delete;
    char* Get() const { return block_; }

private:
    char* block_;
};

// A password unlocked for one header, locked again on every way out.
class UnlockedPassword {
public:
    explicit UnlockedPassword(ProtectedBlob* password)
        : clear_(password != nullptr ? static_cast<const char*>(SecMem_Unlock(password)) : nullptr) {}
    ~UnlockedPassword() {
        if (clear_ != nullptr) SecMem_Lock(const_cast<char*>(clear_));
    }
    UnlockedPassword(const UnlockedPassword&) = delete;
    UnlockedPassword& operator=(const UnlockedPassword&) = delete;
    const char* Get() const { return clear_; }

private:
    const char* clear_;
};

// Appends `text` at `position` when it fits into `room`; else false with ERROR_INSUFFICIENT_BUFFER.
bool Append(char* position, std::size_t room, const std::string& text) {
    const std::size_t used = std::strlen(position);
    if (used + text.size() + 1 > room) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(position + used, text.data(), text.size() + 1);
    return true;
}

// Appends the header line "Proxy-Authorization: <scheme> <token>\r\n". The line is built in one buffer sized
// beforehand and wiped after the copy, and the token is wiped too: no copy of the credentials is left in freed memory.
bool AppendAuthorization(char* position, std::size_t room, const char* scheme, std::string& token) {
    constexpr std::string_view kName = "Proxy-Authorization: ";
    const WipeOnExit wipeToken(&token);
    std::string line;
    const WipeOnExit wipeLine(&line);
    line.reserve(kName.size() + std::strlen(scheme) + 1 + token.size() + 2);
    line.append(kName).append(scheme).append(" ").append(token).append("\r\n");
    return Append(position, room, line);
}

// One step of the package exchange: the base64 token to send, or false with the Windows last error set.
bool AuthConverse(HttpTunnelState* state, const char* package, const char* userName, const char* password,
                  std::size_t passwordLength, std::string* token, std::uint32_t* proceed) {
    std::vector<std::uint8_t> challenge;
    if (state->base64Tokens != 0 && state->challenge != nullptr) challenge = Unbase64(state->challenge);
    if (state->newExchange != 0) {
        SEC_WINNT_AUTH_IDENTITY_A identity{};
        std::string user;
        std::string domain;
        const bool explicitIdentity = userName != nullptr || password != nullptr;
        if (explicitIdentity) {
            const std::string whole =
                userName != nullptr ? std::string(userName, strnlen(userName, kUserMax)) : std::string();
            const std::size_t split = whole.find_first_of("/\\");
            if (split == std::string::npos) {
                user = whole;
                char computer[MAX_COMPUTERNAME_LENGTH + 1] = "";
                DWORD size = sizeof(computer);
                GetComputerNameA(computer, &size);
                domain = computer;
            } else {
                domain = whole.substr(0, split);
                user = whole.substr(split + 1);
                if (user.empty() || user[0] == '/' || user[0] == '\\') {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return false;
                }
            }
            identity.User = reinterpret_cast<unsigned char*>(user.data());
            identity.UserLength = static_cast<unsigned long>(user.size());
            identity.Domain = reinterpret_cast<unsigned char*>(domain.data());
            identity.DomainLength = static_cast<unsigned long>(domain.size());
            identity.Password =
                reinterpret_cast<unsigned char*>(const_cast<char*>(password != nullptr ? password : ""));
            identity.PasswordLength = static_cast<unsigned long>(passwordLength);
            identity.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
        }
        TimeStamp expiry;
        SECURITY_STATUS status = g_security.acquireCredentialsHandle(
            nullptr, const_cast<char*>(package), SECPKG_CRED_OUTBOUND, nullptr, explicitIdentity ? &identity : nullptr,
            nullptr, nullptr, &state->credentials, &expiry);
        if (status != SEC_E_OK) {
            SetLastError(static_cast<DWORD>(status));
            return false;
        }
        state->credentialsValid = 1;
        PSecPkgInfoA info = nullptr;
        status = g_security.querySecurityPackageInfo(const_cast<char*>(package), &info);
        if (status != SEC_E_OK) {
            SetLastError(static_cast<DWORD>(status));
            return false;
        }
        state->maxTokenSize = info->cbMaxToken;
        g_security.freeContextBuffer(info);
    }
    std::vector<std::uint8_t> output(state->maxTokenSize);
    SecBuffer outBuffer{static_cast<unsigned long>(output.size()), SECBUFFER_TOKEN, output.data()};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    SecBuffer inBuffer{static_cast<unsigned long>(challenge.size()), SECBUFFER_TOKEN, challenge.data()};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuffer};
    const bool fresh = state->newExchange != 0;
    unsigned long attributes = 0;
    TimeStamp expiry;
    const SECURITY_STATUS status = g_security.initializeSecurityContext(
        &state->credentials, fresh ? nullptr : &state->context, const_cast<char*>("InetSvcs"), 0, 0,
        SECURITY_NATIVE_DREP, fresh ? nullptr : &inDesc, 0, &state->context, &outDesc, &attributes, &expiry);
    WipeMemory(challenge.data(), challenge.size());
    if (status < 0) {
        SetLastError(status == SEC_E_LOGON_DENIED ? ERROR_LOGON_FAILURE : static_cast<DWORD>(status));
        return false;
    }
    state->contextValid = 1;
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
        if (g_security.completeAuthToken == nullptr || g_security.completeAuthToken(&state->context, &outDesc) < 0) {
            return false;
        }
    }
    *token = HttpAuth_Base64Encode(output.data(), outBuffer.cbBuffer);
    WipeMemory(output.data(), output.size());
    state->newExchange = 0;
    *proceed = status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE ? 1 : 0;
    return true;
}

// The Basic header for "user:password", the text put together in a protected block and never elsewhere. A text of
// more than 255 characters is refused with ERROR_INVALID_PARAMETER: cut, it would name another user or another
// password.
bool AppendBasic(char* position, std::size_t room, const char* userName, const char* password,
                 std::size_t passwordLength) {
    const std::size_t userLength = userName != nullptr ? std::strlen(userName) : 0;
    if (userLength + 1 + passwordLength > kBasicMax) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const ClearBlock basic(static_cast<char*>(SecMem_Alloc(kBasicMax + 1, kProtectMemory)));
    if (basic.Get() == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    const std::size_t length = userLength + 1 + passwordLength;
    if (userLength != 0) std::memcpy(basic.Get(), userName, userLength);
    basic.Get()[userLength] = ':';
    if (passwordLength != 0) std::memcpy(basic.Get() + userLength + 1, password, passwordLength);
    std::string encoded;
    const WipeOnExit wipeEncoded(&encoded);
    encoded = HttpAuth_Base64Encode(reinterpret_cast<const std::uint8_t*>(basic.Get()), length);
    return AppendAuthorization(position, room, "Basic", encoded);
}

}  // namespace

std::uint32_t HttpAuth_Init(HttpTunnelState* state) {
    if (!LoadSecurityLibrary()) return 0;
    state->packageExchangeStarted = 0;
    state->basicSent = 0;
    state->credentialsValid = 0;
    state->contextValid = 0;
    state->keepAlive = 0;
    state->authenticationRequired = 0;
    state->reconnect = 0;
    state->basicChosen = 0;
    state->challenge = nullptr;
    return 1;
}

void HttpAuth_Reset(HttpTunnelState* state) {
    if (state->packageExchangeStarted != 0) {
        if (state->credentialsValid != 0) g_security.freeCredentialsHandle(&state->credentials);
        if (state->contextValid != 0 && g_security.deleteSecurityContext != nullptr) {
            g_security.deleteSecurityContext(&state->context);
        }
        state->packageExchangeStarted = 0;
        state->credentialsValid = 0;
        state->contextValid = 0;
    }
    state->basicSent = 0;
    std::free(state->challenge);
    state->challenge = nullptr;
}

std::uint32_t HttpAuth_IsInProgress(const HttpTunnelState* state) {
    return state->packageExchangeStarted != 0 || state->basicSent != 0 ? 1 : 0;
}

std::uint32_t HttpAuth_ChooseScheme(char* offered, const char* allowed) {
    std::vector<std::string> entries;
    for (const char* entry = offered; *entry != '\0'; entry += std::strlen(entry) + 1) entries.emplace_back(entry);
    unsigned long count = 0;
    PSecPkgInfoA packages = nullptr;
    if (g_security.enumerateSecurityPackages != nullptr &&
        g_security.enumerateSecurityPackages(&count, &packages) == SEC_E_OK) {
        std::vector<std::string> kept;
        for (const std::string& entry : entries) {
            bool installed = entry.compare(0, 5, "Basic") == 0;
            for (unsigned long i = 0; i < count && !installed; ++i) installed = entry == packages[i].Name;
            if (installed) kept.push_back(entry);
        }
        g_security.freeContextBuffer(packages);
        entries = kept;
    }
    std::string words(allowed != nullptr ? allowed : "");
    std::size_t start = 0;
    while (start <= words.size()) {
        std::size_t end = words.find(',', start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        for (const std::string& entry : entries) {
            if (!word.empty() && entry.compare(0, word.size(), word) == 0) {
                std::memcpy(offered, entry.c_str(), entry.size() + 1);
                return 1;
            }
        }
        start = end + 1;
    }
    return 0;
}

std::uint32_t AddAuthorizationHeader(HttpTunnelState* state, char* position, std::size_t room, const char* userName,
                                     ProtectedBlob* password, std::uint32_t* proceed) {
    if (state->offeredSchemes[0] == '\0') return 1;
    const UnlockedPassword unlocked(password);
    const char* clear = unlocked.Get();
    const std::size_t passwordLength = clear != nullptr ? strnlen(clear, password->plainSize) : 0;
    std::uint32_t result = 0;
    if (!StartsWithNoCase(state->offeredSchemes, "Basic")) {
        if (state->packageExchangeStarted == 0) {
            state->packageExchangeStarted = 1;
            state->newExchange = 1;
            state->credentialsValid = 0;
            state->contextValid = 0;
            state->base64Tokens = 1;
        } else if (state->challenge == nullptr || state->challenge[0] == '\0') {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        std::string token;
        const WipeOnExit wipeToken(&token);
        if (AuthConverse(state, state->offeredSchemes, userName, clear, passwordLength, &token, proceed)) {
            result = AppendAuthorization(position, room, state->offeredSchemes, token) ? 1 : 0;
        }
    } else {
        result = AppendBasic(position, room, userName, clear, passwordLength) ? 1 : 0;
        state->keepAlive = 0;
        state->basicSent = 1;
        state->reconnect = 1;
    }
    return result;
}
