// Out of memory on demand: while an AllocationFailure lives, every operator new on its thread throws
// std::bad_alloc. malloc and the other threads are untouched, so a test can show what a C++ allocation failure in
// the middle of an operation does at a boundary that must not let it through.
#pragma once

namespace lease_test {

class AllocationFailure {
public:
    AllocationFailure();
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

}  // namespace lease_test
