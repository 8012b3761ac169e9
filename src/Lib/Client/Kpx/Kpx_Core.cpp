/*
 * Manages the buffers, the receive queue and the timers of a record, and serves them to the engine
 * through callbacks. Buffers are reference counted: the last release puts a client buffer on a
 * free list of its record and gives an engine buffer back to the heap. Received chains wait in a
 * ring that holds one reference per slot and passes it to whoever dequeues. Timer contexts sit in
 * a process-wide registry, and finding one there decides who may free it. Where both are held, the
 * record's lock is taken before the registry's mutex; keep that order.
 */
#include "Lib/Client/Kpx/Kpx_Core.h"
#include "Lib/Client/Kpx/Kpx_Lock.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/Format.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr const char* kTraceModule = "QEL_ENG";

// ---- Buffer lists -------------------------------------------------------------------------------------------------

// Free lists link through the first two words of a buffer; the busy list through the words after an output
// buffer's header. Both are doubly linked with their ends in the record.
struct FreeLinks {
    static KpxBuffer*& Next(KpxBuffer* buffer) { return buffer->listNext; }
    static KpxBuffer*& Prev(KpxBuffer* buffer) { return buffer->listPrev; }
};
// The cast holds only for blocks made by _Kpx_GetKpxOutputBuffer, which have room for two links
// behind the header. In an input or engine buffer the same bytes are the start of the data.
struct BusyLinks {
    static KpxBuffer*& Next(KpxBuffer* buffer) { return reinterpret_cast<KpxOutputBuffer*>(buffer)->busyNext; }
    static KpxBuffer*& Prev(KpxBuffer* buffer) { return reinterpret_cast<KpxOutputBuffer*>(buffer)->busyPrev; }
};

// Links picks which pair of pointers is used, so the same code serves both lists. The buffer must
// not already be linked through that pair, as its links are overwritten without being unhooked.
// Counters are left to the caller.
template <class Links>
void PushBack(KpxListHead& list, KpxBuffer* buffer) {
    Links::Next(buffer) = nullptr;
    Links::Prev(buffer) = list.last;
    if (list.last != nullptr) {
        Links::Next(list.last) = buffer;
    } else {
        list.first = buffer;
    }
    list.last = buffer;
}

// Takes a buffer out of any position. A null neighbour means that the buffer was at that end, so
// the list's own end pointer moves instead: with A, B and C listed, unlinking A sets first to B
// and B's prev to null. The buffer must be on this list; nothing here checks it.
template <class Links>
void Unlink(KpxListHead& list, KpxBuffer* buffer) {
    KpxBuffer* next = Links::Next(buffer);
    KpxBuffer* prev = Links::Prev(buffer);
    (prev != nullptr ? Links::Next(prev) : list.first) = next;
    (next != nullptr ? Links::Prev(next) : list.last) = prev;
    Links::Next(buffer) = nullptr;
    Links::Prev(buffer) = nullptr;
}

// Takes from the front while PushBack adds at the back, so the buffer that was returned longest
// ago is reused first. Null when the list is empty; the counter is the caller's to change.
template <class Links>
KpxBuffer* PopFront(KpxListHead& list) {
    KpxBuffer* buffer = list.first;
    if (buffer != nullptr) Unlink<Links>(list, buffer);
    return buffer;
}

bool IsEmpty(const KpxListHead& list) { return list.first == nullptr; }

// The header size depends on the kind: an output buffer's data begins after its busy links, the
// data of the other kinds right after KpxBuffer.
std::uint8_t* DataArea(KpxBuffer* buffer, std::size_t headerSize) {
    return reinterpret_cast<std::uint8_t*>(buffer) + headerSize;
}

// Clears the header after the free-list links, and the data: a released input buffer keeps no session bytes.
void ClearInputBuffer(KpxBuffer* buffer) {
    std::memset(&buffer->next, 0, sizeof(KpxBuffer) - offsetof(KpxBuffer, next));
    // The whole area is wiped, not just the part between dataStart and dataEnd. SecureZeroMemory
    // is not optimised away, as a plain memset of bytes that are not read again could be.
    SecureZeroMemory(DataArea(buffer, sizeof(KpxBuffer)), kKpxBufferData);
}

// Engine buffers live between _Kpx_UPGetBuffer and their last release.
std::atomic<long> g_engineBuffers{0};

// The session handle points to a word that holds the record, hence the double pointer. A null
// handle gives a null record, which the add-ref and release callbacks treat as nothing to do.
KpxSock* RecordOf(void* session) { return session != nullptr ? *static_cast<KpxSock**>(session) : nullptr; }

// Moves an output buffer from the busy list back to the free list; a busy list that is empty is traced and left.
void ReturnOutputBuffer(KpxSock* record, KpxBuffer* buffer) {
    if (IsEmpty(record->BusyOutputList)) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_FreeOutputBuffer: ERROR: BusyOutputList is empty.  Return.");
        ::OutputDebugStringA("Called _Kpx_FreeOutputBuffer() BUT NO ITEM on BUSY LIST\n");
        return;
    }
    // The buffer leaves through the links behind its header and joins the free list through those
    // inside it. Each counter changes with its list, because the getters test the counter before
    // they pop.
    Unlink<BusyLinks>(record->BusyOutputList, buffer);
    --record->nBusyOutBufs;
    PushBack<FreeLinks>(record->freeOutputList, buffer);
    ++record->nFreeOutBufs;
}

// Drops one reference without locking: the caller holds the record's lock or, as in
// _Kpx_FreeRecordBuffers, is the last user of the record. It does not follow next, so a chain has
// to be released buffer by buffer.
void ReleaseLocked(KpxSock* record, KpxBuffer* buffer) {
    // A buffer of an unknown kind is left alone, count included, since nothing tells where its
    // memory should go.
    if (buffer->kind != kKpxInputBuffer && buffer->kind != kKpxOutputBuffer && buffer->kind != kKpxEngineBuffer) {
        return;
    }
    const auto references = static_cast<std::uint16_t>(buffer->refCount);
    // A count of zero stays zero. Decrementing it would wrap to 65535, and acting on it again
    // would put a client buffer on its free list twice.
    if (references == 0) return;
    buffer->refCount = references - 1;
    if (buffer->refCount != 0) return;

    if (buffer->kind == kKpxInputBuffer) {
        ClearInputBuffer(buffer);
        PushBack<FreeLinks>(record->freeInputList, buffer);
        ++record->nFreeInBufs;
    } else if (buffer->kind == kKpxOutputBuffer) {
        ReturnOutputBuffer(record, buffer);
    } else {
        std::free(buffer);
        // The count is atomic because it spans all records, while the lock held here belongs to
        // one.
        --g_engineBuffers;
    }
}

void FreeList(KpxListHead& list) {
    while (KpxBuffer* buffer = PopFront<FreeLinks>(list)) std::free(buffer);
}

// ---- Timer registry -----------------------------------------------------------------------------------------------

struct TimerEntry {
    // The record and the handle are kept beside the key so that a lookup can answer without
    // reading the context itself.
    KpxSock* record;
    void* timer;
};

// The map compares context addresses and never reads through them, so a pointer to a context that
// has been freed can still be looked up.
struct TimerRegistry {
    KpxLock mutex;
    std::map<KpxTimerContext*, TimerEntry> entries;
};

// A function-local static is built on first use, and the language makes that safe when two threads
// arrive together.
TimerRegistry& Registry() {
    static TimerRegistry registry;
    return registry;
}

// The timer is disabled before it is destroyed. Destroy receives the address of this function's
// own parameter, so the handle held by the caller does not change.
void StopAndDestroy(void* timer) {
    if (g_palTimerService == nullptr) return;
    g_palTimerService->PalTimer_Enable(timer, 0);
    g_palTimerService->PalTimer_Destroy(&timer);
}

}  // namespace

// ---- Statuses -------------------------------------------------------------------------------------------------------

void _Kpx_AssignStatus(KpxSock* record, std::uint32_t status) {
    // Only one step of history is kept. Assigning the same status twice makes the previous one
    // equal to the current one, and the older value is lost.
    record->nPrevStatus = record->nStatus;
    record->nStatus = status;
    NET_TRACE(kTraceModule, "_Kpx_AssignStatus: Previous Status: %s, Current Status: %s",
              Kpx_StatusName(record->nPrevStatus), Kpx_StatusName(record->nStatus));
}

// ---- Buffers --------------------------------------------------------------------------------------------------------

KpxBuffer* _Kpx_GetKpxInputBuffer(KpxSock* record) {
    KpxBuffer* buffer = nullptr;
    // Reuses a free buffer before going to the heap. No lock is taken here, so keeping the list
    // and its counter consistent is up to the caller.
    if (record->nFreeInBufs != 0) {
        buffer = PopFront<FreeLinks>(record->freeInputList);
        --record->nFreeInBufs;
    }
    if (buffer == nullptr) {
        ++record->nInBufAllocated;
        buffer = static_cast<KpxBuffer*>(std::calloc(1, kKpxInputBlock));
        if (buffer == nullptr) {
            NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_GetKpxInputBuffer: ERROR: No available buffer.");
            return nullptr;
        }
    }
    buffer->refCount = 1;
    buffer->kind = kKpxInputBuffer;
    // An input buffer starts with its data range spanning the whole area: the block is 1596 bytes
    // with a 96-byte header, so dataEnd lies 1500 bytes after dataStart. The receiver has to
    // narrow the range to what arrived.
    buffer->bufStart = buffer->dataStart = DataArea(buffer, sizeof(KpxBuffer));
    buffer->bufEnd = buffer->dataEnd = buffer->bufStart + kKpxBufferData;
    buffer->next = nullptr;
    buffer->usage = 0;
    buffer->transportType = 0;
    buffer->tag = 0;
    return buffer;
}

KpxBuffer* _Kpx_GetKpxOutputBuffer(KpxSock* record) {
    // One hold of the lock covers leaving the free list and joining the busy list, so other
    // threads do not see a buffer that is on neither.
    NetStub_LockAcquire(&record->lock, "Kpx_Send: TcpProxySendDataV2");
    KpxBuffer* buffer = nullptr;
    if (record->nFreeOutBufs != 0) {
        buffer = PopFront<FreeLinks>(record->freeOutputList);
        --record->nFreeOutBufs;
    }
    if (buffer == nullptr) {
        ++record->nOutBufAllocated;
        const auto allocated = static_cast<std::int32_t>(record->nOutBufAllocated);
        // The mark follows the number of blocks requested from the heap, not the number in use:
        // taking a buffer from the free list does not move it.
        if (allocated > record->nOutBufHighWater) record->nOutBufHighWater = allocated;
        buffer = static_cast<KpxBuffer*>(std::calloc(1, kKpxOutputBlock));
        if (buffer == nullptr) {
            NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_GetKpxOutputBuffer: ERROR. No memory.");
            NetStub_LockRelease(&record->lock);
            return nullptr;
        }
        // The bounds are set for a new block only. A reused one still has them, because returning
        // it to the free list changes nothing but links.
        buffer->bufStart = DataArea(buffer, sizeof(KpxOutputBuffer));
        buffer->bufEnd = buffer->bufStart + kKpxBufferData;
    }
    // Every output buffer handed out is on the busy list until its last release.
    // ReturnOutputBuffer relies on that, and _Kpx_FreeRecordBuffers finds the outstanding ones
    // there.
    PushBack<BusyLinks>(record->BusyOutputList, buffer);
    ++record->nBusyOutBufs;
    NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_GetKpxOutputBuffer: Add buffer to BusyOutputList.");
    buffer->kind = kKpxOutputBuffer;
    // An output buffer starts empty, with both data pointers at the start of the area, unlike an
    // input buffer. A reused block needs this reset, as it still has the range of its last use.
    buffer->dataStart = buffer->dataEnd = buffer->bufStart;
    buffer->refCount = 1;
    buffer->next = nullptr;
    buffer->usage = 0;
    buffer->engineWords[0] = 0;
    // Only element 0 and twelve bytes from element 4 are cleared; in a reused block elements 1 to
    // 3 keep their last values.
    std::memset(&buffer->engineWords[4], 0, 12);
    NetStub_LockRelease(&record->lock);
    return buffer;
}

void _Kpx_BufferAddRef(KpxSock* record, KpxBuffer* buffer) {
    NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPBufferAddRef");
    buffer->refCount = static_cast<std::uint16_t>(buffer->refCount + 1);
    NetStub_LockRelease(&record->lock);
}

void _Kpx_BufferRelease(KpxSock* record, KpxBuffer* buffer) {
    if (buffer == nullptr) return;
    NetStub_LockAcquire(&record->lock, "Kpx _Kpx_UPBufferRelease");
    ReleaseLocked(record, buffer);
    NetStub_LockRelease(&record->lock);
}

// Walks to the end through a pointer to the link, so an empty list needs no special case. Each
// appended buffer then gains one reference, which Kpx_DropBlockedChain gives back; buffers that
// were already waiting gain none.
void _Kpx_AppendBlockedChain(KpxSock* record, KpxBuffer* chain) {
    KpxBuffer** tail = &record->pBlockedChain;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = chain;
    for (KpxBuffer* buffer = chain; buffer != nullptr; buffer = buffer->next) _Kpx_BufferAddRef(record, buffer);
}

void Kpx_DropBlockedChain(KpxSock* record) {
    NetStub_LockAcquire(&record->lock, "Kpx: dropping the blocked chain");
    while (KpxBuffer* blocked = record->pBlockedChain) {
        // The head moves on before the release, because the last release of an input buffer clears
        // its next pointer and that of an engine buffer frees it. ReleaseLocked is called directly
        // since the lock is already held.
        record->pBlockedChain = blocked->next;
        blocked->next = nullptr;
        ReleaseLocked(record, blocked);
    }
    NetStub_LockRelease(&record->lock);
}

// Bypasses the reference count: an output buffer goes back to the free list at once, whatever
// refCount says, so nobody else may still be using it. No lock is taken here.
void _Kpx_FreeOutputBufferList(KpxSock* record, KpxBuffer* buffer) {
    if (buffer->kind != kKpxOutputBuffer) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_FreeOutputBuffer: ERROR: Attempting to free buffer of type %#x.",
                  static_cast<unsigned>(buffer->kind));
        char line[64];
        FormatBounded(line, "_Kpx_FreeOutputBuffer Freeing a buffer of type %p", reinterpret_cast<void*>(buffer->kind));
        ::OutputDebugStringA(line);
        return;
    }
    ReturnOutputBuffer(record, buffer);
}

void _Kpx_FreeRecordBuffers(KpxSock* record) {
    // The queue goes first, because releasing its references can put input buffers on the free
    // list that is emptied next. The count, not the write index, ends the loop: with 3 queued,
    // capacity 16 and a read index of 15, slots 15, 0 and 1 are released.
    for (std::uint32_t slot = record->queueReadIdx; record->nQueued != 0 && record->pQueueBuffers != nullptr;) {
        ReleaseLocked(record, record->pQueueBuffers[slot]);
        slot = (slot + 1) % static_cast<std::uint32_t>(record->nQueueCapacity);
        --record->nQueued;
    }
    // The free lists are linked through the header and the busy list through the words behind it,
    // so each is emptied with its own links. Busy output buffers are freed whatever their count.
    FreeList(record->freeInputList);
    FreeList(record->freeOutputList);
    while (KpxBuffer* buffer = PopFront<BusyLinks>(record->BusyOutputList)) std::free(buffer);
    std::free(record->pQueueBuffers);
    std::free(record->pQueueEntries);
    record->pQueueBuffers = nullptr;
    record->pQueueEntries = nullptr;
    record->nFreeInBufs = record->nFreeOutBufs = record->nBusyOutBufs = 0;
}

// ---- Receive queue --------------------------------------------------------------------------------------------------

namespace {

// Makes the two parallel arrays of a ring: the buffer pointers and the header copies. If the
// second allocation fails the first is undone and nulled, so a null pQueueBuffers still means that
// there is no ring and the next add tries again.
bool AllocateRing(std::uint32_t capacity, KpxBuffer**& buffers, KpxBuffer*& entries, const char* firstError,
                  const char* secondError) {
    // One buffer reference per slot.
    buffers = static_cast<KpxBuffer**>(std::calloc(capacity, sizeof(std::uintptr_t)));
    if (buffers == nullptr) {
        NET_TRACE(kTraceModule, "%s", firstError);
        return false;
    }
    entries = static_cast<KpxBuffer*>(std::calloc(capacity, sizeof(KpxBuffer)));
    if (entries == nullptr) {
        NET_TRACE(kTraceModule, "%s", secondError);
        std::free(buffers);
        buffers = nullptr;
        return false;
    }
    return true;
}

}  // namespace

// Doubles the ring and unrolls it so that the oldest entry lands in slot 0. With capacity 16, read
// index 14 and write index 3, slots 14, 15, 0, 1 and 2 become 0 to 4; then read is 0, write is 5
// and capacity is 32. References move with the pointers, so no count changes. If memory runs out
// the old ring stays as it was, and callers have to check the capacity again.
void _Kpx_ResizeIncomingBuffers(KpxSock* record) {
    const auto capacity = static_cast<std::uint32_t>(record->nQueueCapacity);
    const std::uint32_t doubled = capacity * 2;
    KpxBuffer** buffers = nullptr;
    KpxBuffer* entries = nullptr;
    constexpr const char* kError = "Kpx_Core:_Kpx_ResizeIncomingBuffers: ERROR: No memory.  Return.";
    if (!AllocateRing(doubled, buffers, entries, kError, kError)) return;

    std::uint32_t copied = 0;
    for (std::uint32_t slot = record->queueReadIdx; slot != record->queueWriteIdx && copied < doubled;
         slot = (slot + 1) % capacity) {
        buffers[copied] = record->pQueueBuffers[slot];
        entries[copied] = record->pQueueEntries[slot];
        ++copied;
    }
    std::free(record->pQueueBuffers);
    std::free(record->pQueueEntries);
    record->pQueueBuffers = buffers;
    record->pQueueEntries = entries;
    record->nQueueCapacity = static_cast<std::int32_t>(doubled);
    record->queueReadIdx = 0;
    record->queueWriteIdx = copied;
}

// Appends each buffer of the chain in order, creating the ring on first use. The indices change
// without a lock being taken here, so the caller must hold the record's lock. The queue adds its
// own references; those of the caller stay with the caller, also when the rest of a chain is
// refused.
void _Kpx_AddDataToQueue(KpxSock* record, KpxBuffer* chain) {
    if (record->pQueueBuffers == nullptr &&
        !AllocateRing(static_cast<std::uint32_t>(record->nQueueCapacity), record->pQueueBuffers, record->pQueueEntries,
                      "Kpx_Core:_Kpx_AddDataToQueue: ERROR: No memory. Return.",
                      "Kpx_Core:_Kpx_AddDataToQueue: ERROR: No memory (2). Return.")) {
        return;
    }
    for (KpxBuffer* buffer = chain; buffer != nullptr; buffer = buffer->next) {
        if (buffer->transportType != 0) {
            NET_TRACE(kTraceModule, "_Kpx_AddDataToQueue: dwCBReliabilityFlags %d", buffer->transportType);
        }
        // One slot stays empty, so that a full ring does not read as an empty one. A ring that could not grow
        // refuses the rest of the chain as a ring that could not be made does, rather than write over what waits.
        if (record->nQueued + 1 >= static_cast<std::uint32_t>(record->nQueueCapacity)) {
            // With capacity 16 this is reached at 15 queued entries, the most that the ring can
            // hold.
            _Kpx_ResizeIncomingBuffers(record);
            if (record->nQueued + 1 >= static_cast<std::uint32_t>(record->nQueueCapacity)) {
                NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_AddDataToQueue: ERROR: No memory (3). Return.");
                return;
            }
        }
        // The write index is read only after the possible resize, which renumbers the slots.
        const std::uint32_t slot = record->queueWriteIdx;
        record->pQueueBuffers[slot] = buffer;
        // The header is copied as it stands now, so a later change to the buffer's own header,
        // such as a relinked next, does not reach the reader's entry. The copy's refCount predates
        // the queue's reference.
        record->pQueueEntries[slot] = *buffer;
        _Kpx_BufferAddRef(record, buffer);
        record->queueWriteIdx = (slot + 1) % static_cast<std::uint32_t>(record->nQueueCapacity);
        ++record->nQueued;
        if (record->nQueued > record->nQueuedMax) {
            // A new peak near the limit makes the ring grow early. With capacity 16 the limit is
            // 11: when the count goes from 11 to 12 the ring doubles to 32, and the next early
            // growth comes once the old peak is at least 27. If growing fails, the next peak tries
            // again.
            if (static_cast<std::int64_t>(record->nQueuedMax) >= record->nQueueCapacity - 5) {
                _Kpx_ResizeIncomingBuffers(record);
            }
            record->nQueuedMax = record->nQueued;
        }
    }
}

std::uint32_t _Kpx_GetDataFromQueue(KpxSock* record, KpxBuffer* entry, KpxBuffer** buffer,
                                    std::uint32_t* transportType) {
    *entry = KpxBuffer{};
    *buffer = nullptr;
    *transportType = 0;
    // A closing session hands out nothing, even if entries are waiting. Their references are still
    // held by the ring, and _Kpx_FreeRecordBuffers releases them.
    if (record->nStatus == KPX_STAT_CLOSING) return 0;

    NetStub_LockAcquire(&record->lock, "Kpx_GetDataFromQueue");
    if (record->queueReadIdx == record->queueWriteIdx) {
        NetStub_LockRelease(&record->lock);
        return 0;
    }
    --record->nQueued;
    const std::uint32_t slot = record->queueReadIdx;
    KpxBuffer* taken = record->pQueueBuffers[slot];
    const KpxBuffer takenEntry = record->pQueueEntries[slot];
    record->queueReadIdx = (slot + 1) % static_cast<std::uint32_t>(record->nQueueCapacity);
    NetStub_LockRelease(&record->lock);

    const std::uint32_t type = takenEntry.transportType;
    if (type > 2) {
        NET_TRACE(kTraceModule, "_Kpx_GetDataFromQueue: invalid KPX transport type 0x%x", type);
        _Kpx_BufferRelease(record, taken);  // the entry is consumed: its reference goes with it
        return 0;
    }
    NET_TRACE(kTraceModule, "_Kpx_GetDataFromQueue: KPX transport type %d", type);
    *entry = takenEntry;
    *buffer = taken;
    *transportType = type;
    return 1;
}

// ---- Timers ---------------------------------------------------------------------------------------------------------

void KpxTimerRegistry_Add(KpxTimerContext* context, KpxSock* record, void* timer) {
    if (context == nullptr) return;
    // Adding a context that is already present replaces its entry.
    const std::lock_guard hold(Registry().mutex);
    Registry().entries[context] = TimerEntry{record, timer};
}

// The mutex is released on return, so the answer can be out of date by the time it is used.
// Callers that act on it look again under the record's lock.
KpxSock* KpxTimerRegistry_GetRecord(KpxTimerContext* context) {
    const std::lock_guard hold(Registry().mutex);
    const auto found = Registry().entries.find(context);
    return found != Registry().entries.end() ? found->second.record : nullptr;
}

void* KpxTimerRegistry_GetHandle(KpxTimerContext* context) {
    const std::lock_guard hold(Registry().mutex);
    const auto found = Registry().entries.find(context);
    return found != Registry().entries.end() ? found->second.timer : nullptr;
}

void KpxTimerRegistry_Remove(KpxTimerContext* context) {
    if (context == nullptr) return;
    const std::lock_guard hold(Registry().mutex);
    Registry().entries.erase(context);
}

// Creates the context and a platform timer, registers them, and only then enables the timer. On
// failure the context output stays null: kKpxNoMemory means that no context could be allocated,
// kKpxError that there is no timer service or it gave no handle.
std::uint32_t _Kpx_StartTimer(KpxSock* record, std::uint32_t dueMs, KpxTimerCallback callback, void* argument,
                              KpxTimerContext** context) {
    *context = nullptr;
    auto* timer = new (std::nothrow) KpxTimerContext{callback, argument, nullptr, record};
    if (timer == nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPStartTimer: ERROR: No memory.");
        return kKpxNoMemory;
    }
    if (g_palTimerService != nullptr) {
        g_palTimerService->PalTimer_Create(1, dueMs, timer, _Kpx_TimerDeliver, &timer->timer);
    }
    // A null handle covers a missing service as well as a failed create, so the service can be
    // used below without another test.
    if (timer->timer == nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPStartTimer: ERROR: No memory.  Return KPX_ERROR.");
        delete timer;
        return kKpxError;
    }
    NetStub_LockAcquire(&record->lock, "Kpx Start Timer");
    // Registration has to come before enabling, since _Kpx_TimerDeliver drops a context that it
    // cannot find and the callback would be lost. The lock makes an immediate expiry wait until
    // the caller's pointer is written.
    KpxTimerRegistry_Add(timer, record, timer->timer);
    *context = timer;
    g_palTimerService->PalTimer_Enable(timer->timer, 1);
    NetStub_LockRelease(&record->lock);
    return kKpxCallbackOk;
}

void _Kpx_CancelTimer(KpxSock* record, KpxTimerContext* context) {
    if (context == nullptr) return;
    // The handle is read before and after waiting for the lock. If they differ, the timer was
    // delivered or cancelled meanwhile, or its address now belongs to a new context with another
    // timer, and that one must not be cancelled.
    void* const before = KpxTimerRegistry_GetHandle(context);
    NetStub_LockAcquire(&record->lock, "Kpx Cancel Timer");
    void* const under = KpxTimerRegistry_GetHandle(context);
    if (before != nullptr && before == under) {
        // Removal comes first, so a delivery waiting for the record's lock finds no handle
        // afterwards and does not touch the freed context.
        KpxTimerRegistry_Remove(context);
        StopAndDestroy(under);
        delete context;
    } else {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPCancelTimer: skip due to invalid timercontext %p.",
                  static_cast<void*>(context));
    }
    NetStub_LockRelease(&record->lock);
}

void _Kpx_CancelRecordTimers(KpxSock* record) {
    // Contexts are collected and unregistered under the registry's mutex but destroyed after it is
    // released, so no platform timer call is made while other records wait for the registry.
    std::vector<KpxTimerContext*> owned;
    NetStub_LockAcquire(&record->lock, "Kpx Cancel Timer");
    {
        const std::lock_guard hold(Registry().mutex);
        for (auto entry = Registry().entries.begin(); entry != Registry().entries.end();) {
            if (entry->second.record != record) {
                ++entry;
                continue;
            }
            owned.push_back(entry->first);
            entry = Registry().entries.erase(entry);
        }
    }
    // Out of the registry, a context is ours alone: a delivery that comes now finds nothing and skips it.
    for (KpxTimerContext* context : owned) {
        StopAndDestroy(context->timer);
        delete context;
    }
    NetStub_LockRelease(&record->lock);
}

void _Kpx_TimerDeliver(void* context, void* timer) {
    auto* delivered = static_cast<KpxTimerContext*>(context);
    if (delivered == nullptr) return;
    // Until the registry confirms it, the context serves only as a key, because a cancel may
    // already have freed it. The record found here supplies the lock under which the handle is
    // checked again.
    KpxSock* record = KpxTimerRegistry_GetRecord(delivered);
    if (record == nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_TimerDeliver: skip due to invalid timercontext %p(before lock).",
                  context);
        return;
    }
    NetStub_LockAcquire(&record->lock, "Kpx Timer Callback");
    void* const registered = KpxTimerRegistry_GetHandle(delivered);
    if (registered != nullptr && registered == timer) {
        // Out of the registry before the callback runs, so that a callback cancelling its own timer is skipped
        // instead of freeing the context under us.
        KpxTimerRegistry_Remove(delivered);
        // The timer is disabled before the callback, so it is not left running while the callback
        // works.
        if (g_palTimerService != nullptr) g_palTimerService->PalTimer_Enable(timer, 0);
        if (delivered->callback != nullptr) {
            NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_TimerDeliver: Timer actually expired.  Call the delegate.");
            // The callback runs with the record's lock held. If it starts or cancels a timer of
            // the same record, the same thread takes that lock again. The record must outlive the
            // callback, as its lock is released afterwards.
            delivered->callback(delivered->argument);
        }
        StopAndDestroy(timer);
        delete delivered;
    } else {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_TimerDeliver: skip due to invalid timercontext %p.", context);
    }
    NetStub_LockRelease(&record->lock);
}

// ---- Engine callbacks -----------------------------------------------------------------------------------------------

std::uint32_t _Kpx_UPGetBuffer(void*, std::uint32_t usage, std::uint16_t size, KpxBuffer** buffer) {
    // Header and data share one block: a size of 200 takes 96 + 200 bytes. The buffer starts
    // empty, with dataEnd at dataStart and bufEnd 200 bytes further on. It belongs to no list, so
    // its holder has the only way to reach it.
    auto* made = static_cast<KpxBuffer*>(std::calloc(1, sizeof(KpxBuffer) + size));
    *buffer = made;
    if (made == nullptr) {
        NET_TRACE(kTraceModule, "Kpx_Core:_Kpx_UPGetBuffer: ERROR: No memory.");
        return kKpxError;
    }
    ++g_engineBuffers;
    made->usage = usage;
    made->kind = kKpxEngineBuffer;
    made->refCount = 1;
    made->bufStart = made->dataStart = made->dataEnd = DataArea(made, sizeof(KpxBuffer));
    made->bufEnd = made->bufStart + size;
    return kKpxCallbackOk;
}

std::uint32_t _Kpx_UPBufferAddRef(void* session, KpxBuffer* buffer) {
    if (KpxSock* record = RecordOf(session); record != nullptr && buffer != nullptr) _Kpx_BufferAddRef(record, buffer);
    return kKpxCallbackOk;
}

// Drops one reference from a buffer of any kind, not just an output buffer; the memory is recycled
// or freed only when the count reaches zero. A null session or buffer is ignored and still
// reported as success.
std::uint32_t _Kpx_FreeOutputBuffer(void* session, KpxBuffer* buffer) {
    if (KpxSock* record = RecordOf(session); record != nullptr) _Kpx_BufferRelease(record, buffer);
    return kKpxCallbackOk;
}

std::uint32_t _Kpx_UPStartTimer(void* session, std::uint32_t dueMs, KpxTimerCallback callback, void* argument,
                                KpxTimerContext** context) {
    return _Kpx_StartTimer(RecordOf(session), dueMs, callback, argument, context);
}

std::uint32_t _Kpx_UPCancelTimer(void* session, KpxTimerContext* context) {
    if (context != nullptr) _Kpx_CancelTimer(RecordOf(session), context);
    return kKpxCallbackOk;
}

// A snapshot: other threads may get or release engine buffers right after the load.
long _Kpx_EngineBuffersInUse() { return g_engineBuffers.load(); }
