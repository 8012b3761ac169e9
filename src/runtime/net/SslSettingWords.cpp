#include "runtime/net/SslSettingWords.h"

#include <windows.h>

#include <array>
#include <cctype>
#include <string_view>

#include "runtime/net/NetSettingsRecords.h"
#include "runtime/net/NetText.h"

namespace {

struct NamedValue {
    const char* name;
    std::uint32_t value;
};

constexpr std::array kRevocationPolicies{
    NamedValue{"NoCheck", SslRevocation::kNoCheck},
    NamedValue{"CheckWithNoNetworkAccess", SslRevocation::kNoNetworkAccess},
    NamedValue{"FullAccessCheck", SslRevocation::kFullAccess},
    NamedValue{"FullAccessCheckAndCRLRequired", SslRevocation::kFullAccessCrlRequired},
    NamedValue{"FullAccessCheckAndCrlRequiredAll", SslRevocation::kFullAccessCrlRequiredAll},
};
constexpr std::array kComplianceModes{
    NamedValue{"COM", SslCipherPolicy::kCommercial},
    NamedValue{"GOV", SslCipherPolicy::kGovernment},
};
constexpr std::array kStandardModes{
    NamedValue{"SP800-52", 3},
    NamedValue{"FIPS", 1},
};

template <std::size_t N>
std::uint32_t Lookup(const std::array<NamedValue, N>& table, const char* text, std::uint32_t otherwise) {
    if (text == nullptr) return otherwise;
    for (const NamedValue& row : table) {
        if (::lstrcmpiA(text, row.name) == 0) return row.value;
    }
    return otherwise;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::uint32_t TokenValue(std::string_view token) {
    constexpr std::string_view kPrefix = "TLS1";
    if (!StartsWithIgnoringCase(token, kPrefix) || token.size() == kPrefix.size()) return 0;
    switch (token[kPrefix.size()]) {
        case '2': return TlsVersion::kTls12;
        case '3': return TlsVersion::kTls13;
        default: return 0;
    }
}

}  // namespace

std::uint32_t Ssl_ParseRevocationPolicy(const char* text) {
    return Lookup(kRevocationPolicies, text, SslRevocation::kNoNetworkAccess);
}

std::uint32_t Ssl_ParseComplianceMode(const char* text) {
    return Lookup(kComplianceModes, text, SslCipherPolicy::kAll);
}

const char* Ssl_ComplianceModeName(std::uint32_t mode) {
    for (const NamedValue& row : kComplianceModes) {
        if (row.value == mode) return row.name;
    }
    return "ALL";
}

std::uint32_t Ssl_ParseStandardMode(const char* text) { return Lookup(kStandardModes, text, 0); }

std::uint32_t Ssl_ParseTlsVersionToken(const char* token) { return token == nullptr ? 0 : TokenValue(token); }

std::uint32_t Ssl_ParseTlsVersionList(const char* text) {
    if (Net_IsBlankText(text) || ::lstrcmpiA(text, "detect") == 0) return TlsVersion::kBoth;

    std::uint32_t mask = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('_');
        mask |= TokenValue(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
        rest.remove_prefix(std::min(rest.find_first_not_of('_'), rest.size()));
    }
    return mask;
}
