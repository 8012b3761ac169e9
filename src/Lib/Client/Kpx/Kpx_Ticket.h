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

// A caller's own copy of the stored ticket, for the engine's open or resume call: another session's callbacks may
// replace the stored bytes meanwhile. Its bytes are wiped when it goes.
class KpxTicketCopy {
public:
    KpxTicketCopy() = default;
    KpxTicketCopy(const KpxTicketCopy&) = delete;
    KpxTicketCopy& operator=(const KpxTicketCopy&) = delete;
    ~KpxTicketCopy();

    // The copy, null when no ticket was attached.
    const KpxSecurityTicket* get() const { return attached_ ? &ticket_ : nullptr; }

private:
    friend bool _Kpx_CopyStoredTicket(KpxTicketCopy& copy);
    KpxSecurityTicket ticket_{};
    bool attached_ = false;
};

// Copies the stored ticket under the store's lock into `copy` (emptied first); false when none is attached. A stored
// record whose bytes could not be kept copies as a ticket of no bytes.
bool _Kpx_CopyStoredTicket(KpxTicketCopy& copy);
