// Allocation failure on demand: while a FailingAllocations lives, every operator new on its thread throws
// std::bad_alloc; other threads allocate as usual. A test program that uses it lists FailingAllocations.cpp among
// its sources, which replaces the program's global operator new and delete (they use malloc and free otherwise).
// The same replacement lets a FreedBlockWatch see the blocks that its thread frees.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

class FailingAllocations {
public:
    // Lets the first `allowed` allocations of the thread through, then refuses the rest.
    explicit FailingAllocations(std::size_t allowed = 0);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // How many allocations this thread has been refused since it began failing them.
    std::size_t Refused() const;
};

// What became of a call made while allocations failed.
struct FailedAllocationRun {
    bool refused = false;  // an allocation was refused on the way
    bool threw = false;    // std::bad_alloc left the call
};

// Runs call(failing) with this thread's allocations failing after the first `allowed`; the call may ask `failing`
// how many were refused.
template <typename Call>
FailedAllocationRun RunWithFailingAllocations(std::size_t allowed, Call&& call) {
    FailedAllocationRun run;
    const FailingAllocations failing(allowed);
    try {
        call(failing);
    } catch (const std::bad_alloc&) {
        run.threw = true;
    }
    run.refused = failing.Refused() != 0;
    return run;
}

template <typename Call>
FailedAllocationRun RunWithFailingAllocations(Call&& call) {
    return RunWithFailingAllocations(0, std::forward<Call>(call));
}

// Unwiped secrets on demand: while a FreedBlockWatch lives, every operator delete on its thread looks for `needle`
// (or any of `needles`) in the block it frees and counts the blocks that still hold one. Meanwhile the thread's
// new blocks start zero-filled, so that a hit is what the code wrote, never what an earlier owner of the memory left.
class FreedBlockWatch {
public:
    explicit FreedBlockWatch(std::string_view needle);
    explicit FreedBlockWatch(std::vector<std::string_view> needles);
    ~FreedBlockWatch();
    FreedBlockWatch(const FreedBlockWatch&) = delete;
    FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

    std::size_t Hits() const { return hits_; }
    void See(const void* block);  // this program's operator delete, before it frees the block

private:
    std::vector<std::string_view> needles_;
    std::size_t hits_ = 0;
};
