// The process's one security ticket: checked out before a connect or a resume, checked back in with the next
// ticket that the gateway issues. No line written here shows ticket bytes.
#include "Lib/Client/Kpx/Kpx_Ticket.h"

#include <windows.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "Lib/Client/Kpx/Kpx_Core.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr std::size_t kDebugLineChars = 500;
constexpr int kCopyNoBuffer = 22;     // EINVAL, as a checked copy answers
constexpr int kCopyShortBuffer = 34;  // ERANGE

struct TicketStore {
    KpxSecurityTicket stored{};
    KpxSecurityTicket* attached = nullptr;  // null: no ticket attached
    std::uint32_t checkedOut = 0;
    NetLock lock{};
};

TicketStore g_store;

void DebugLine(const char* format, ...) QDQEL_PRINTF_FORMAT(1, 2);
void DebugLine(const char* format, ...) {
    char line[kDebugLineChars + 1];
    va_list args;
    va_start(args, format);
    FormatBoundedV(std::span(line, kDebugLineChars), format, args);
    va_end(args);
    std::strncat(line, "\n", sizeof(line) - std::strlen(line) - 1);
    ::OutputDebugStringA(line);
    NET_TRACE("QEL_ENG", "%s", line);
}

bool StoreIsEmpty() { return g_store.attached == nullptr || g_store.stored.data == nullptr; }

void WipeAndFree(std::uint8_t* data, std::size_t length) {
    if (data == nullptr) return;
    WipeMemory(data, length);
    std::free(data);
}

// Copies the caller's bytes first, so that a caller handing in the stored bytes themselves keeps them valid.
void ReplaceStored(const KpxSecurityTicket& ticket) {
    std::uint8_t* copy = nullptr;
    if (ticket.data != nullptr) {
        copy = static_cast<std::uint8_t*>(std::malloc(ticket.length));
        if (copy != nullptr) std::memcpy(copy, ticket.data, ticket.length);
    }
    if (g_store.attached != nullptr) {
        WipeAndFree(g_store.stored.data, g_store.stored.length);
        g_store.stored.data = nullptr;
    } else {
        g_store.stored = {};
        g_store.attached = &g_store.stored;
    }
    g_store.stored.type = ticket.type;
    g_store.stored.length = ticket.length;
    g_store.stored.data = copy;
}

}  // namespace

std::uint32_t Kpx_CheckOutTicket(KpxSecurityTicket* ticket) {
    DebugLine("Check out ticket.  pTicket=%p,", static_cast<void*>(ticket));
    NetStub_LockAcquire(&g_store.lock, "Kpx_CheckOutTicket");
    std::uint32_t result = 0;
    if (ticket == nullptr) {
        g_store.checkedOut = 1;
        result = 1;
    }
    if (StoreIsEmpty() || ticket == nullptr) {
        if (ticket != nullptr) ticket->length = 0;
        if (StoreIsEmpty()) {
            DebugLine("Kpx_CheckOutTicket: Security Ticket Not Available. pKpxSecurityTicket=%p",
                      static_cast<void*>(g_store.attached));
        }
    } else {
        const std::uint16_t length = g_store.stored.length;
        bool copied = true;
        if (length != 0) {
            if (ticket->data != nullptr && ticket->length >= length) {
                std::memcpy(ticket->data, g_store.stored.data, length);
            } else {
                if (ticket->data != nullptr) std::memset(ticket->data, 0, ticket->length);
                DebugLine("Kpx_CheckOutTicket: Ticket Copying Failed. rc=%d",
                          ticket->data == nullptr ? kCopyNoBuffer : kCopyShortBuffer);
                ticket->length = 0;
                copied = false;
            }
        }
        if (copied) {
            result = 1;
            if (g_store.checkedOut == 1) {
                result = 0;
                DebugLine("Kpx_CheckOutTicket: Warning: Ticket in use: will return %d", 0);
            }
            ticket->length = length;
            g_store.checkedOut = 1;
        }
    }
    NetStub_LockRelease(&g_store.lock);
    DebugLine("Kpx_CheckOutTicket: Returning %d", result);
    return result;
}

std::uint32_t Kpx_CheckInTicket(const KpxSecurityTicket* ticket) {
    DebugLine("Kpx_CheckInTicket: Checking in QTA ticket");
    NetStub_LockAcquire(&g_store.lock, "Kpx_CheckInTicket");
    if (g_store.checkedOut == 0) {
        DebugLine("Kpx_CheckInTicket: Error (non-fatal): QTA Ticket was not already checked out.");
    }
    if (ticket != nullptr && ticket->length != 0) ReplaceStored(*ticket);
    g_store.checkedOut = 0;
    NetStub_LockRelease(&g_store.lock);
    return 1;
}

std::uint32_t _Kpx_DeleteTicket() {
    NetStub_LockAcquire(&g_store.lock, "_Kpx_DeleteTicket");
    DebugLine("_Kpx_DeleteTicket: Deleting QTA ticket.");
    if (g_store.attached != nullptr) {
        WipeAndFree(g_store.stored.data, g_store.stored.length);
        g_store.stored = {};
    }
    g_store.attached = nullptr;
    NetStub_LockRelease(&g_store.lock);
    return 1;
}

void _Kpx_UpdateTicketInformation(KpxSock* record, const KpxSecurityTicket* ticket, const void* params) {
    if (record != nullptr) {
        if (params != nullptr) {
            std::memcpy(&record->reliabilityParams, params, sizeof(record->reliabilityParams));
        } else {
            std::memset(&record->reliabilityParams, 0, sizeof(record->reliabilityParams));
        }
    }
    std::uint32_t result = 0;
    if (ticket != nullptr) {
        result = Kpx_CheckInTicket(ticket);
    } else {
        DebugLine("Deleting ticket - no replacement!");
    }
    DebugLine("Kpx_CheckInTicket returned %d", result);
}

std::uint32_t Kpx_GetTicket(std::uint16_t* pCbInOutKpxQTA, char* pKpxQTA) {
    if (pCbInOutKpxQTA == nullptr || pKpxQTA == nullptr) return 0;
    // A check-in on another session's thread frees the bytes it replaces: they are copied under the lock.
    NetStub_LockAcquire(&g_store.lock, "Kpx_GetTicket");
    const KpxSecurityTicket& stored = g_store.stored;
    if (stored.length != 0 && stored.data != nullptr && *pCbInOutKpxQTA > stored.length) {
        std::memcpy(pKpxQTA, stored.data, stored.length);
        pKpxQTA[stored.length] = '\0';
        *pCbInOutKpxQTA = stored.length;
        NetStub_LockRelease(&g_store.lock);
        return 1;
    }
    NetStub_LockRelease(&g_store.lock);
    *pCbInOutKpxQTA = 0;
    DebugLine("Kpx_GetTicket: *pCbInOutKpxQTA = 0");
    return 0;
}

void _Kpx_DetachTicket() {
    NetStub_LockAcquire(&g_store.lock, "Kpx_Configure");
    g_store.attached = nullptr;
    NetStub_LockRelease(&g_store.lock);
}

void _Kpx_SeedTicket(const char* text) {
    if (text == nullptr || *text == '\0') return;
    const KpxSecurityTicket seed{0, static_cast<std::uint16_t>(strnlen(text, kKpxTicketText - 1)),
                                 reinterpret_cast<std::uint8_t*>(const_cast<char*>(text))};
    NetStub_LockAcquire(&g_store.lock, "_Kpx_Initialize");
    ReplaceStored(seed);
    NetStub_LockRelease(&g_store.lock);
}

KpxTicketCopy::~KpxTicketCopy() { WipeAndFree(ticket_.data, ticket_.length); }

bool _Kpx_CopyStoredTicket(KpxTicketCopy& copy) {
    WipeAndFree(copy.ticket_.data, copy.ticket_.length);
    copy.ticket_ = {};
    copy.attached_ = false;
    NetStub_LockAcquire(&g_store.lock, "_Kpx_CopyStoredTicket");
    if (g_store.attached != nullptr) {
        copy.attached_ = true;
        copy.ticket_.type = g_store.stored.type;
        const std::uint16_t length = g_store.stored.length;
        if (g_store.stored.data != nullptr && length != 0) {
            copy.ticket_.data = static_cast<std::uint8_t*>(std::malloc(length));
            if (copy.ticket_.data != nullptr) {
                std::memcpy(copy.ticket_.data, g_store.stored.data, length);
                copy.ticket_.length = length;
            }
        }
    }
    NetStub_LockRelease(&g_store.lock);
    return copy.attached_;
}
