// The KPX client's side of the engine: the buffers shared with the engine, the receive queue, the engine timers
// with their process-wide registry, and the callbacks of the engine link. The security ticket store is in Kpx_Ticket.h.
//
// Buffer lists and the queue change under the record's lock. The timer registry has its own mutex; a timer context
// is acted on only by whoever finds it in the registry with the matching handle under the record's lock, so a
// context is freed exactly once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Lib/Client/Kpx/Kpx_Api.h"
#include "Lib/Client/Kpx/Kpx_Engine.h"

// Buffer kinds.
inline constexpr std::uint64_t kKpxOutputBuffer = 0x8000FFF0;
inline constexpr std::uint64_t kKpxInputBuffer = 0x8000FFF1;
inline constexpr std::uint64_t kKpxEngineBuffer = 0x8000FFF2;

// An output buffer also sits on the record's BusyOutputList while in use.
struct KpxOutputBuffer {
    KpxBuffer header;
    KpxBuffer* busyNext;
    KpxBuffer* busyPrev;
};
static_assert(offsetof(KpxOutputBuffer, busyNext) == 96);
static_assert(sizeof(KpxOutputBuffer) == 112);

inline constexpr std::size_t kKpxInputBlock = sizeof(KpxBuffer) + kKpxBufferData;
inline constexpr std::size_t kKpxOutputBlock = sizeof(KpxOutputBuffer) + kKpxBufferData;
static_assert(kKpxInputBlock == 1596 && kKpxOutputBlock == 1612);

inline constexpr std::uint32_t kKpxQueueInitialCapacity = 16;

// Engine callback results.
inline constexpr std::uint32_t kKpxCallbackOk = 2;
inline constexpr std::uint32_t kKpxError = 0x80000000;
inline constexpr std::uint32_t kKpxNoMemory = 0x8000000C;

// One running engine timer.
struct KpxTimerContext {
    KpxTimerCallback callback;
    void* argument;
    void* timer;  // platform timer handle
    KpxSock* record;
};

// Client buffers; null when none can be had.
KpxBuffer* _Kpx_GetKpxInputBuffer(KpxSock* record);
KpxBuffer* _Kpx_GetKpxOutputBuffer(KpxSock* record);
void _Kpx_AppendBlockedChain(KpxSock* record, KpxBuffer* chain);
// Empties the blocked chain under the record lock, giving each buffer's reference back.
void Kpx_DropBlockedChain(KpxSock* record);
void _Kpx_FreeOutputBufferList(KpxSock* record, KpxBuffer* buffer);

// Receive queue.
void _Kpx_AddDataToQueue(KpxSock* record, KpxBuffer* chain);
void _Kpx_ResizeIncomingBuffers(KpxSock* record);
// 1 with a copy of the oldest entry (taken under the lock: a resize on another thread may free the ring), its buffer
// (one reference, for the caller to release) and its transport type; 0 with a zeroed entry and null outputs when
// nothing can be taken.
std::uint32_t _Kpx_GetDataFromQueue(KpxSock* record, KpxBuffer* entry, KpxBuffer** buffer,
                                    std::uint32_t* transportType);
// Engine buffers handed out and not yet released, in the whole process.
long _Kpx_EngineBuffersInUse();
// Gives the record's buffers, queue and lists back to the heap; for a record that nothing refers to any more.
void _Kpx_FreeRecordBuffers(KpxSock* record);
// Cancels every engine timer that the record started and has not seen delivered or cancelled.
void _Kpx_CancelRecordTimers(KpxSock* record);

// Engine callbacks for buffers and timers; the session handle's first word is the record.
extern "C" {
std::uint32_t _Kpx_UPGetBuffer(void* session, std::uint32_t usage, std::uint16_t size, KpxBuffer** buffer);
std::uint32_t _Kpx_UPBufferAddRef(void* session, KpxBuffer* buffer);
std::uint32_t _Kpx_FreeOutputBuffer(void* session, KpxBuffer* buffer);
std::uint32_t _Kpx_UPStartTimer(void* session, std::uint32_t dueMs, KpxTimerCallback callback, void* argument,
                                KpxTimerContext** context);
std::uint32_t _Kpx_UPCancelTimer(void* session, KpxTimerContext* context);
}

// Buffer operations on a record, for the client's own paths.
void _Kpx_BufferAddRef(KpxSock* record, KpxBuffer* buffer);
void _Kpx_BufferRelease(KpxSock* record, KpxBuffer* buffer);
std::uint32_t _Kpx_StartTimer(KpxSock* record, std::uint32_t dueMs, KpxTimerCallback callback, void* argument,
                              KpxTimerContext** context);
void _Kpx_CancelTimer(KpxSock* record, KpxTimerContext* context);

// The callback given to the platform timer service.
void _Kpx_TimerDeliver(void* context, void* timer);

// Timer registry.
void KpxTimerRegistry_Add(KpxTimerContext* context, KpxSock* record, void* timer);
KpxSock* KpxTimerRegistry_GetRecord(KpxTimerContext* context);
void* KpxTimerRegistry_GetHandle(KpxTimerContext* context);
void KpxTimerRegistry_Remove(KpxTimerContext* context);

// Session and connection callbacks of the engine link; the session handle's first word is the record.
extern "C" {
std::uint32_t _Kpx_UPSessionAccepted(void* session, const KpxSecurityTicket* ticket, const void* params,
                                     const std::uint32_t* warnPair, const std::uint32_t* flags, std::uintptr_t,
                                     std::uintptr_t, std::int32_t mode);
std::uint32_t _Kpx_UPSessionAccepted2(void* session, const KpxAcceptedSessionInfo* info);
std::uint32_t _Kpx_UPSessionResumed(void* session, const KpxSecurityTicket* ticket, const void* params,
                                    std::int32_t mode);
std::uint32_t _Kpx_UPSessionClosing(void* session, std::uintptr_t, std::uint32_t* out, std::uint32_t closeReason);
std::uint32_t _Kpx_UPSessionClosed(void* session, std::uintptr_t, std::uintptr_t, std::uintptr_t);
std::uint32_t _Kpx_UPSecurityTicket(void* session, const KpxSecurityTicket* ticket, const void* params);
std::uint32_t _Kpx_UPWriteData(void* session, KpxBuffer* chain);
std::uint32_t _Kpx_UPTrace(void* session, char* text);
std::uint32_t _Kpx_UPForwardedSessionOpened(void* session);
std::uint32_t _Kpx_UPForwardedSessionOpenRequest(void* session);
std::uint32_t _Kpx_UPSessionOpenRequest(void* session);
std::uint32_t _Kpx_UPSessionResumeRequest(void* session);
std::uint32_t _Kpx_UPConnectionRequest(void* session);
std::uint32_t _Kpx_UPConnectionClosed(void* session);
std::uint32_t _Kpx_UPConnectionResponse(void* session, void* connection, std::uint32_t status);
std::uint32_t _Kpx_UPDataArrived(void* session, void* connection, KpxBuffer* chain);
}
// The warning timer's callback: raises the session-reliability warning for the record's connection.
void _Kpx_WarningTimer(void* record, void* timer);
