#include "runtime/net/SocketError.h"

namespace {
constexpr int kSoError = 0x1007;  // SO_ERROR at SOL_SOCKET
}  // namespace

void Net_SetSocketError(SOCKET socket, std::uint32_t error, std::uint32_t how) {
    if ((how & NetErrorTarget::kSocket) != 0) {
        const int value = static_cast<int>(error);
        ::setsockopt(socket, SOL_SOCKET, kSoError, reinterpret_cast<const char*>(&value), sizeof(value));
    }
    if ((how & NetErrorTarget::kThread) != 0) ::WSASetLastError(static_cast<int>(error));
}
