// Out of memory on demand: while an AllocationFailure lives, every operator new on its thread throws
// std::bad_alloc. malloc and the other threads are untouched, so a test can show what a C++ allocation failure in
// the middle of an operation does at a boundary that must not let it through.
#pragma once

#include <cstddef>
#include <string_view>

namespace lease_test {

class AllocationFailure {
public:
    AllocationFailure();
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

// Unwiped secrets on demand: while a FreedBlockWatch lives, every operator delete on its thread looks for `needle`
// in the block it frees and counts the blocks that still hold it.
class FreedBlockWatch {
public:
    explicit FreedBlockWatch(std::string_view needle);
    ~FreedBlockWatch();
    FreedBlockWatch(const FreedBlockWatch&) = delete;
    FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

    std::size_t Hits() const { return hits_; }
    void See(const void* block);  // this program's operator delete, before it frees the block

private:
    std::string_view needle_;
    std::size_t hits_ = 0;
};

}  // namespace lease_test
