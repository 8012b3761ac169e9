// The client machine's name and addresses, as the address object reports them to the control: the host name read
// when the record is made, and its addresses resolved once, on the first question, into counted texts.
//
// A record belongs to its address object and is used on the host's apartment thread; no locks.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

// The client machine's host name and resolved addresses, owned by the address object; apartment thread.
struct ClientNetRecord {
    std::uint32_t count;
    char hostName[256];
    std::uint32_t socketsStarted;  // 1 once ClientNetInit has started Winsock, which ClientNetTerm then cleans up
    char** addresses;              // count texts, each in its own counted block
};
static_assert(sizeof(ClientNetRecord) == 272);

QcoStatus ClientNetInit(ClientNetRecord* record);
QcoStatus ClientNetTerm(ClientNetRecord* record);
QcoStatus ResolveClientAddresses(ClientNetRecord* record, std::uint32_t* count);
QcoStatus GetClientAddressByIndex(ClientNetRecord* record, std::uint32_t index, char* buffer, std::uint32_t size,
                                  std::uint32_t* length);
QcoStatus GetClientNetworkName(ClientNetRecord* record, char* buffer, std::uint32_t size, std::uint32_t* length);
