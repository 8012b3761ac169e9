// The candidate-list text of a gateway survey and its hash.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Lib/Client/Kpx/Kpx_PathFsm.h"

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A token split: runs of separators count as one and empty pieces do not count.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && _strnicmp(a.data(), b.data(), a.size()) == 0;
}

// With a domain suffix the candidate must be a host of that domain; without one it must be the gateway itself.
bool InGatewayDomain(std::string_view host, std::string_view gateway, std::string_view suffix) {
    if (gateway.empty()) return false;
    if (suffix.empty()) return EqualsNoCase(host, gateway);
    const auto dot = host.find('.');
    if (dot == std::string_view::npos || dot + 1 >= host.size()) return false;
    return EqualsNoCase(host.substr(dot + 1), suffix);
}

void ReadAddress(const std::string& text, PathCandidate& candidate) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&candidate.ipAddress);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        candidate.ipFamily = AF_INET;
        return;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&candidate.ipAddress);
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        candidate.ipFamily = AF_INET6;
        return;
    }
    candidate.ipAddress = {};
}

void ReadPort(const std::string& text, PathCandidate& candidate) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return;
    const std::string_view rest(end);
    const bool star = rest == "*";
    if (!rest.empty() && !star) return;
    if (value >= 0 && value <= INT_MAX) candidate.port = static_cast<std::int32_t>(value);
    if (star) candidate.starred = 1;
}

std::string AddressText(const PathCandidate& candidate) {
    char text[INET6_ADDRSTRLEN] = {};
    if (candidate.ipFamily == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&candidate.ipAddress)->sin_addr, text, sizeof(text));
    } else if (candidate.ipFamily == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&candidate.ipAddress)->sin6_addr, text,
                    sizeof(text));
    }
    return text;
}

}  // namespace

std::int32_t PathFsm_ParseCandidateList(const char* gateway, const char* text, PathCandidateList* out) {
    if (text == nullptr || out == nullptr || *text == '\0') return 0;
    const std::string copy(text);
    const std::string_view gatewayName = gateway != nullptr ? gateway : "";
    std::string_view suffix;
    if (const auto dot = gatewayName.find('.'); dot != std::string_view::npos) suffix = gatewayName.substr(dot + 1);

    PathCandidateList list{};
    for (const std::string_view entry : Split(copy, ';')) {
        if (list.count == kPathMaxCandidates) break;
        std::vector<std::string_view> fields = Split(entry, '|');
        for (std::string_view& field : fields) field = Trim(field);
        if (fields.empty() || fields[0].empty()) continue;
        const std::string_view host = fields[0].substr(0, kPathFqdnSize - 1);
        if (!InGatewayDomain(fields[0], gatewayName, suffix)) continue;

        PathCandidate& candidate = list.items[list.count];
        candidate = {};
        candidate.port = -1;
        host.copy(candidate.fqdn, host.size());
        if (fields.size() > 1 && !fields[1].empty()) ReadAddress(std::string(fields[1]), candidate);
        if (fields.size() > 2 && !fields[2].empty()) ReadPort(std::string(fields[2]), candidate);
        if (candidate.starred == 0 && fields.size() > 3 && fields[3] == "*") candidate.starred = 1;
        ++list.count;
    }
    if (list.count > 0) list.hash = PathFsm_HashCandidateList(&list);
    *out = list;
    return list.count;
}

std::uint64_t PathFsm_HashCandidateList(const PathCandidateList* list) {
    std::uint64_t hash = kFnvOffsetBasis;
    const auto mix = [&hash](std::string_view text) {
        for (const char c : text) {
            hash ^= static_cast<std::uint8_t>(c);
            hash *= kFnvPrime;
        }
    };
    for (std::int32_t i = 0; i < list->count && i < kPathMaxCandidates; ++i) {
        const PathCandidate& candidate = list->items[i];
        mix(std::string_view(candidate.fqdn, strnlen(candidate.fqdn, kPathFqdnSize)));
        mix("|");
        mix(AddressText(candidate));
        mix("|");
        if (candidate.port >= 0) mix(std::to_string(candidate.port));
        mix("|");
        if (candidate.starred != 0) mix("*");
        mix(";");
    }
    return hash;
}
