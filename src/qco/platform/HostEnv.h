// Facts about the host process and the machine that several parts test before they act, the about box, and the
// client machine's name and addresses for the address object.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

// The client machine's host name and resolved addresses, owned by the address object; apartment thread.
struct ClientNetRecord {
    std::uint32_t count;
    char hostName[256];
    char** addresses;  // count texts, each in its own counted block
};

std::uint32_t IsLowIntegrityProcess();
std::uint32_t IsLiveMonitoringAllowed();
std::uint32_t IsHostPanovex();
QcoStatus GetOsVersionLevel(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* level);
QcoStatus ShowAboutBox(QcoInstance instance, const char* description);

QcoStatus ClientNetInit(ClientNetRecord* record);
QcoStatus ClientNetTerm(ClientNetRecord* record);
QcoStatus ResolveClientAddresses(ClientNetRecord* record, std::uint32_t* count);
QcoStatus GetClientAddressByIndex(ClientNetRecord* record, std::uint32_t index, char* buffer, std::uint32_t size,
                                  std::uint32_t* length);
QcoStatus GetClientNetworkName(ClientNetRecord* record, char* buffer, std::uint32_t size, std::uint32_t* length);

namespace hostenv {
// The decisions behind the host tests, kept apart from the system calls so that they can be tried here.
std::uint32_t IsLowIntegrityRid(std::uint32_t rid);
std::uint32_t LevelFor(std::uint32_t major, std::uint32_t minor, std::uint32_t servicePack);
bool IsViewerImage(const char* imagePath, const char* installFolder);
}  // namespace hostenv
