// The adapter address that the client serial number is made from, found through NetBIOS.
#include <windows.h>
#include <nb30.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Pal/Win32/Pal_Win32_Os.h"

namespace {

constexpr std::array<std::uint8_t, 4> kPreferredLanas{0, 7, 6, 5};
constexpr std::size_t kAdapterStatusBytes = 600;

UCHAR Run(NCB& block) {
    ::Netbios(&block);
    return block.ncb_retcode;
}

// The adapter address of one LANA, after resetting it.
bool AdapterAddress(std::uint8_t lana, std::array<std::uint8_t, kAdapterStatusBytes>& status) {
    NCB reset{};
    reset.ncb_command = NCBRESET;
    reset.ncb_lana_num = lana;
    if (Run(reset) != NRC_GOODRET) return false;

    NCB query{};
    query.ncb_command = NCBASTAT;
    query.ncb_lana_num = lana;
    std::memset(query.ncb_callname, ' ', NCBNAMSZ);
    query.ncb_callname[0] = '*';
    query.ncb_buffer = status.data();
    query.ncb_length = static_cast<WORD>(status.size());
    return Run(query) == NRC_GOODRET;
}

}  // namespace

std::size_t Pal_Net_LanaOrder(const std::uint8_t* listed, std::size_t count, std::uint8_t* order) {
    std::size_t used = 0;
    const auto isListed = [&](std::uint8_t lana) { return std::find(listed, listed + count, lana) != listed + count; };
    const auto isUsed = [&](std::uint8_t lana) { return std::find(order, order + used, lana) != order + used; };
    for (const std::uint8_t lana : kPreferredLanas) {
        if (isListed(lana) && !isUsed(lana)) order[used++] = lana;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!isUsed(listed[i])) order[used++] = listed[i];
    }
    return used;
}

std::int32_t Pal_Net_GetMacAddress(std::uint8_t* address) {
    if (address == nullptr) return -1;
    LANA_ENUM lanas{};
    NCB enumerate{};
    enumerate.ncb_command = NCBENUM;
    enumerate.ncb_buffer = reinterpret_cast<UCHAR*>(&lanas);
    enumerate.ncb_length = sizeof(lanas);
    if (Run(enumerate) != NRC_GOODRET) return -1;

    const std::size_t listed = std::min<std::size_t>(lanas.length, MAX_LANA + 1);
    std::array<std::uint8_t, MAX_LANA + 1> order{};
    const std::size_t count = Pal_Net_LanaOrder(lanas.lana, listed, order.data());
    std::array<std::uint8_t, kAdapterStatusBytes> status{};
    for (std::size_t i = 0; i < count; ++i) {
        status.fill(0);
        if (!AdapterAddress(order[i], status)) continue;
        // The adapter address opens the status block.
        if (Pal_Net_IsValidMac(status.data())) {
            std::memcpy(address, status.data(), kPalMacBytes);
            return order[i];
        }
    }
    return -1;
}
