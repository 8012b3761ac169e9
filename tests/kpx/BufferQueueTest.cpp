/*
 * Exercises the buffer pools, the blocked chain and the receive queue of a KPX socket record,
 * without a network or an engine. A buffer is handed out with one reference, the queue adds its
 * own on arrival, and a read passes that reference on to the reader. A buffer returns to its free
 * list only when the last reference is released, so a test that keeps its own pointer has to
 * release twice. The tests look straight at the record's counters and lists, and one of them makes
 * calloc fail to stop the ring from growing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "Lib/Client/Kpx/Kpx_Core.h"

// While set, every allocation of the zeroing allocator fails: a ring that cannot grow.
bool g_callocFails = false;
extern "C" void* __real_calloc(std::size_t count, std::size_t size);
// The linker's wrap option sends calls of calloc here and binds __real_calloc to the true one.
// Both need C linkage, or the names would not match.
extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
    return g_callocFails ? nullptr : __real_calloc(count, size);
}

namespace {

// A record as the socket set-up leaves it for the buffer code, with the session block that points back at it.
struct Record {
    // The capacity is set before anything is queued, while the ring itself is made by the first
    // arrival.
    Record() {
        kpx->nQueueCapacity = kKpxQueueInitialCapacity;
        session = kpx.get();
    }
    // The destructor body runs before the members are destroyed, so the record still exists while
    // its buffers are freed.
    ~Record() { _Kpx_FreeRecordBuffers(kpx.get()); }
    std::unique_ptr<KpxSock> kpx = std::make_unique<KpxSock>();
    // Functions that take a session get the address of this field and find the record through the
    // pointer stored in it.
    KpxSock* session;  // the first word of the engine's session block
};

// Links the buffers through next and returns the first, or null for an empty list. The last
// buffer's next is left as it was, so it must already be null.
KpxBuffer* Chain(const std::vector<KpxBuffer*>& buffers) {
    // Written as i + 1 < size because size() - 1 would wrap to a huge unsigned number for an empty
    // list.
    for (std::size_t i = 0; i + 1 < buffers.size(); ++i) buffers[i]->next = buffers[i + 1];
    return buffers.empty() ? nullptr : buffers.front();
}

// `count` input buffers tagged from `firstTag` on (fewer when the heap gives out).
std::vector<KpxBuffer*> InputBuffers(KpxSock* kpx, int count, std::uint64_t firstTag) {
    std::vector<KpxBuffer*> buffers;
    for (int i = 0; i < count; ++i) {
        KpxBuffer* buffer = _Kpx_GetKpxInputBuffer(kpx);
        // A short result is left for the caller to notice, which is why the tests assert the size
        // before indexing.
        if (buffer == nullptr) break;
        buffer->tag = firstTag + static_cast<std::uint64_t>(i);
        buffers.push_back(buffer);
    }
    return buffers;
}

TEST(KpxBuffers, InputAndOutputBuffersAreRecycledOnlyAtTheirLastRelease) {
    Record record;
    KpxSock* kpx = record.kpx.get();

    KpxBuffer* input = _Kpx_GetKpxInputBuffer(kpx);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->kind, kKpxInputBuffer);
    EXPECT_EQ(input->bufEnd - input->bufStart, 1500);
    // An input buffer starts with its data end at the end of the area, whereas an output buffer
    // starts empty, with both data pointers at bufStart.
    EXPECT_EQ(input->dataEnd, input->bufEnd);
    // With this second reference the buffer has two, so the first release below must not put it on
    // the free list.
    _Kpx_UPBufferAddRef(&record.session, input);
    _Kpx_FreeOutputBuffer(&record.session, input);
    EXPECT_EQ(kpx->nFreeInBufs, 0u);
    _Kpx_FreeOutputBuffer(&record.session, input);
    EXPECT_EQ(kpx->nFreeInBufs, 1u);
    _Kpx_FreeOutputBuffer(&record.session, input);  // a stray release of a free buffer changes nothing
    EXPECT_EQ(kpx->nFreeInBufs, 1u);
    // The same buffer comes back from the free list, so the count of allocated buffers stays at 1.
    EXPECT_EQ(_Kpx_GetKpxInputBuffer(kpx), input);
    EXPECT_EQ(kpx->nInBufAllocated, 1u);

    KpxBuffer* first = _Kpx_GetKpxOutputBuffer(kpx);
    KpxBuffer* second = _Kpx_GetKpxOutputBuffer(kpx);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->dataStart, first->bufStart);
    EXPECT_EQ(first->dataEnd, first->bufStart);
    EXPECT_EQ(kpx->nBusyOutBufs, 2u);
    // The high-water mark records the most output buffers in use at once, here two.
    EXPECT_EQ(kpx->nOutBufHighWater, 2);
    _Kpx_FreeOutputBuffer(&record.session, first);
    EXPECT_EQ(kpx->nBusyOutBufs, 1u);
    EXPECT_EQ(kpx->nFreeOutBufs, 1u);
    // The released buffer is reused instead of a third being made, so nOutBufAllocated stays at 2.
    EXPECT_EQ(_Kpx_GetKpxOutputBuffer(kpx), first);
    EXPECT_EQ(kpx->nOutBufAllocated, 2u);
    _Kpx_FreeOutputBuffer(&record.session, first);
    _Kpx_FreeOutputBuffer(&record.session, second);
    // The same release function serves both kinds of buffer, and the next line shows that it
    // accepts null.
    _Kpx_FreeOutputBuffer(&record.session, input);
    _Kpx_FreeOutputBuffer(&record.session, nullptr);
}

TEST(KpxBuffers, AnOutputReleaseWithAnEmptyBusyListChangesNoList) {
    Record record;
    KpxSock* kpx = record.kpx.get();
    KpxBuffer* output = _Kpx_GetKpxOutputBuffer(kpx);
    ASSERT_NE(output, nullptr);
    // A copy of the list head is enough to put the list back later, because the buffer itself is
    // not changed in between.
    const KpxListHead busy = kpx->BusyOutputList;
    kpx->BusyOutputList = {};  // as if the busy list had lost it
    _Kpx_FreeOutputBuffer(&record.session, output);
    EXPECT_EQ(kpx->nFreeOutBufs, 0u);
    EXPECT_EQ(kpx->freeOutputList.first, nullptr);
    kpx->BusyOutputList = busy;
    // The count is set back to 1 so that the next release is again the last one and can take the
    // normal path.
    output->refCount = 1;
    _Kpx_FreeOutputBuffer(&record.session, output);
    EXPECT_EQ(kpx->nFreeOutBufs, 1u);
}

TEST(KpxBuffers, EngineBuffersHaveTheRequestedAreaAndAreFreedAtZero) {
    Record record;
    KpxBuffer* buffer = nullptr;
    // The area has the size asked for, 300 bytes here, unlike the fixed 1500 of an input buffer.
    ASSERT_EQ(_Kpx_UPGetBuffer(&record.session, 7, 300, &buffer), kKpxCallbackOk);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->kind, kKpxEngineBuffer);
    EXPECT_EQ(buffer->usage, 7u);
    EXPECT_EQ(buffer->bufEnd - buffer->bufStart, 300);
    EXPECT_EQ(buffer->dataStart, buffer->bufStart);
    _Kpx_FreeOutputBuffer(&record.session, buffer);
}

TEST(KpxBuffers, TheBlockedChainGrowsAtItsEndWithAReferenceEach) {
    Record record;
    KpxSock* kpx = record.kpx.get();
    KpxBuffer* a = _Kpx_GetKpxOutputBuffer(kpx);
    KpxBuffer* b = _Kpx_GetKpxOutputBuffer(kpx);
    KpxBuffer* c = _Kpx_GetKpxOutputBuffer(kpx);
    _Kpx_AppendBlockedChain(kpx, a);
    _Kpx_AppendBlockedChain(kpx, Chain({b, c}));
    EXPECT_EQ(kpx->pBlockedChain, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    // Each buffer holds the reference from its creation and one from the chain. That includes c,
    // which was reached only through b's next.
    for (KpxBuffer* buffer : {a, b, c}) EXPECT_EQ(buffer->refCount, 2u);
}

TEST(KpxQueue, SeventeenEntriesDoubleTheRingAndKeepTheirOrder) {
    Record record;
    KpxSock* kpx = record.kpx.get();
    std::vector<KpxBuffer*> buffers;
    for (int i = 0; i < 17; ++i) {
        KpxBuffer* buffer = _Kpx_GetKpxInputBuffer(kpx);
        ASSERT_NE(buffer, nullptr);
        buffer->tag = static_cast<std::uint64_t>(i);
        buffers.push_back(buffer);
    }
    // Two reads first, so that the ring is not aligned at slot 0 when it doubles.
    _Kpx_AddDataToQueue(kpx, Chain({buffers[0], buffers[1]}));
    for (int i = 0; i < 2; ++i) {
        KpxBuffer entry{};
        KpxBuffer* buffer = nullptr;
        std::uint32_t type = 9;
        ASSERT_EQ(_Kpx_GetDataFromQueue(kpx, &entry, &buffer, &type), 1u);
        EXPECT_EQ(entry.tag, static_cast<std::uint64_t>(i));
        // Two releases are needed: one for the reference taken over from the queue, one for the
        // test's own.
        _Kpx_BufferRelease(kpx, buffer);
        _Kpx_BufferRelease(kpx, buffer);
    }
    // These buffers are added singly, so none may still lead to another through next.
    for (int i = 2; i < 17; ++i) buffers[i]->next = nullptr;
    for (int i = 2; i < 17; ++i) {
        _Kpx_AddDataToQueue(kpx, buffers[i]);
        // The ring doubles when the twelfth waiting entry arrives, three quarters of 16. Counting
        // starts at buffer 2, so after i = 12 there are 11 entries and 16 slots, and i = 13 brings
        // the twelfth and 32 slots.
        EXPECT_EQ(kpx->nQueueCapacity, i < 13 ? 16 : 32) << "after entry " << i;
    }
    EXPECT_EQ(kpx->nQueued, 15u);
    for (int i = 2; i < 17; ++i) {
        KpxBuffer entry{};
        KpxBuffer* buffer = nullptr;
        std::uint32_t type = 9;
        ASSERT_EQ(_Kpx_GetDataFromQueue(kpx, &entry, &buffer, &type), 1u);
        EXPECT_EQ(entry.tag, static_cast<std::uint64_t>(i));
        EXPECT_EQ(buffer, buffers[i]);
        EXPECT_EQ(buffer->refCount, 2u);  // the queue's reference and the receiver's own
        _Kpx_BufferRelease(kpx, buffer);
        _Kpx_BufferRelease(kpx, buffer);
    }
    KpxBuffer entry{};
    entry.tag = 1;
    // The tag and this pointer start with junk values, so the checks below prove that a read from
    // an empty queue clears both outputs.
    KpxBuffer* buffer = reinterpret_cast<KpxBuffer*>(1);
    std::uint32_t type = 9;
    EXPECT_EQ(_Kpx_GetDataFromQueue(kpx, &entry, &buffer, &type), 0u);
    EXPECT_EQ(entry.tag, 0u);
    EXPECT_EQ(buffer, nullptr);
    // The 2 early buffers and the 15 later ones are all back on the free list.
    EXPECT_EQ(kpx->nFreeInBufs, 17u);
}

TEST(KpxQueue, AnInvalidTransportTypeIsConsumedAndAClosingRecordGivesNothing) {
    Record record;
    KpxSock* kpx = record.kpx.get();
    KpxBuffer* odd = _Kpx_GetKpxInputBuffer(kpx);
    KpxBuffer* good = _Kpx_GetKpxInputBuffer(kpx);
    // Type 3 is refused by the read, while type 2 is accepted and handed to the caller.
    odd->transportType = 3;
    good->transportType = 2;
    _Kpx_AddDataToQueue(kpx, Chain({odd, good}));
    // With the test's own references gone, the queue alone keeps the two buffers alive.
    _Kpx_BufferRelease(kpx, odd);
    _Kpx_BufferRelease(kpx, good);

    KpxBuffer entry{};
    KpxBuffer* buffer = nullptr;
    std::uint32_t type = 0;
    // The bad entry is used up and the call ends without going on to the good one. A result of 0
    // therefore does not prove that the queue is empty.
    EXPECT_EQ(_Kpx_GetDataFromQueue(kpx, &entry, &buffer, &type), 0u);
    EXPECT_EQ(kpx->nQueued, 1u);
    EXPECT_EQ(kpx->nFreeInBufs, 1u);  // the consumed entry gave its buffer back

    kpx->nStatus = KPX_STAT_CLOSING;
    // A closing record answers 0 but keeps its entry, which is read normally once the status is
    // set back.
    EXPECT_EQ(_Kpx_GetDataFromQueue(kpx, &entry, &buffer, &type), 0u);
    kpx->nStatus = KPX_STAT_CONNECTED;
    ASSERT_EQ(_Kpx_GetDataFromQueue(kpx, &entry, &buffer, &type), 1u);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(buffer, good);
    _Kpx_BufferRelease(kpx, buffer);
}

// The entry handed out is the caller's own: a resize of the ring by the next arrival (on the engine's thread, in a
// session) frees the arrays it was read from.
TEST(KpxQueue, AnEntryTakenOutSurvivesTheResizeOfTheNextArrival) {
    Record record;
    KpxSock* kpx = record.kpx.get();
    // The tags run from 100 to 112, so the first entry can't be mistaken for a zeroed one.
    const std::vector<KpxBuffer*> buffers = InputBuffers(kpx, 13, 100);
    ASSERT_EQ(buffers.size(), 13u);
    // Eleven entries are the most that wait without a resize. Taking one leaves 10, and the two
    // arrivals below bring 11 and then 12, which triggers it.
    for (int i = 0; i < 11; ++i) _Kpx_AddDataToQueue(kpx, buffers[i]);
    ASSERT_EQ(kpx->nQueueCapacity, 16);
    KpxBuffer entry{};
    KpxBuffer* buffer = nullptr;
    std::uint32_t type = 9;
    ASSERT_EQ(_Kpx_GetDataFromQueue(kpx, &entry, &buffer, &type), 1u);
    // The old address is kept for comparison only; the array behind it must not be read after the
    // resize.
    const KpxBuffer* ring = kpx->pQueueEntries;
    _Kpx_AddDataToQueue(kpx, buffers[11]);
    _Kpx_AddDataToQueue(kpx, buffers[12]);
    ASSERT_NE(kpx->pQueueEntries, ring);  // the ring was made anew
    EXPECT_EQ(entry.kind, kKpxInputBuffer);
    EXPECT_EQ(entry.tag, 100u);
    EXPECT_EQ(entry.dataStart, buffers[0]->dataStart);
    _Kpx_BufferRelease(kpx, buffer);
}

// A full ring that cannot grow takes no more: what arrives then is refused whole (no reference kept), and what
// waited is read back in order, none of it written over.
TEST(KpxQueue, AFullRingThatCannotGrowRefusesTheArrivalAndKeepsWhatWaited) {
    Record record;
    KpxSock* kpx = record.kpx.get();
    // All the buffers are taken before calloc starts failing, so the failures strike the queue and
    // not the making of buffers.
    const std::vector<KpxBuffer*> buffers = InputBuffers(kpx, 20, 0);
    ASSERT_EQ(buffers.size(), 20u);
    _Kpx_AddDataToQueue(kpx, buffers[0]);  // the ring is made
    // The switch affects the whole process, so it is on only while the arrivals are added and off
    // again before any check runs.
    g_callocFails = true;
    for (int i = 1; i < 20; ++i) _Kpx_AddDataToQueue(kpx, buffers[i]);
    g_callocFails = false;
    EXPECT_EQ(kpx->nQueueCapacity, 16);
    // A ring of 16 slots holds 15 entries at most, with one slot left unfilled.
    EXPECT_EQ(kpx->nQueued, 15u);
    // Arrivals 15 to 19 were refused and hold just the test's reference, which stays the test's to
    // release.
    for (int i = 15; i < 20; ++i) EXPECT_EQ(buffers[i]->refCount, 1u) << "arrival " << i;
    for (int i = 0; i < 15; ++i) {
        KpxBuffer entry{};
        KpxBuffer* buffer = nullptr;
        std::uint32_t type = 9;
        ASSERT_EQ(_Kpx_GetDataFromQueue(kpx, &entry, &buffer, &type), 1u) << "entry " << i;
        EXPECT_EQ(entry.tag, static_cast<std::uint64_t>(i));
        EXPECT_EQ(buffer, buffers[i]);
        // This gives back the queue's reference only; the test's own are released together after
        // the loop.
        _Kpx_BufferRelease(kpx, buffer);
    }
    KpxBuffer entry{};
    KpxBuffer* buffer = nullptr;
    std::uint32_t type = 9;
    EXPECT_EQ(_Kpx_GetDataFromQueue(kpx, &entry, &buffer, &type), 0u);
    for (KpxBuffer* each : buffers) _Kpx_BufferRelease(kpx, each);
    EXPECT_EQ(kpx->nFreeInBufs, 20u);
}

}  // namespace
