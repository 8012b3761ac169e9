// The process's one security ticket store: checked out before a connect or a resume, checked back in with the next
// ticket that the gateway issues. Any thread; the store has its own lock, taken after a record's lock.
#pragma once

#include <cstdint>

#include "Lib/Client/Kpx/Kpx_Api.h"

extern "C" {
std::uint32_t Kpx_CheckOutTicket(KpxSecurityTicket* ticket);
std::uint32_t Kpx_CheckInTicket(const KpxSecurityTicket* ticket);
std::uint32_t _Kpx_DeleteTicket();
void _Kpx_UpdateTicketInformation(KpxSock* record, const KpxSecurityTicket* ticket, const void* params);
std::uint32_t Kpx_GetTicket(std::uint16_t* pCbInOutKpxQTA, char* pKpxQTA);
}
// Detaches the store, keeping its record (a configuration without ticket text).
void _Kpx_DetachTicket();
// Seeds the store from the configured ticket text (engine initialisation); an empty text changes nothing.
void _Kpx_SeedTicket(const char* text);

// The stored ticket record, null when none is attached; the connect and resume parameters point at it.
const KpxSecurityTicket* _Kpx_GetStoredTicket();
