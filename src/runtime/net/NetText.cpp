#include "runtime/net/NetText.h"

#include <cctype>

namespace {
constexpr int kSoError = 0x1007;  // SO_ERROR at SOL_SOCKET
}  // namespace

bool Net_IsHostNameText(const char* text) {
    if (text == nullptr) return false;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (!std::isalnum(byte) && byte != '-' && byte != '.') return false;
    }
    return true;
}

bool Net_IsBlankText(const char* text) {
    if (text == nullptr) return true;
    for (const char* c = text; *c != '\0'; ++c) {
        if (!std::isspace(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

void Net_SetSocketError(SOCKET socket, std::uint32_t error, std::uint32_t how) {
    if ((how & NetErrorTarget::kSocket) != 0) {
        const int value = static_cast<int>(error);
        ::setsockopt(socket, SOL_SOCKET, kSoError, reinterpret_cast<const char*>(&value), sizeof(value));
    }
    if ((how & NetErrorTarget::kThread) != 0) ::WSASetLastError(static_cast<int>(error));
}
