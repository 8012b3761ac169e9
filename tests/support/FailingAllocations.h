// Lets a test make the C++ allocations of its own thread fail: a program that links FailingAllocations.cpp replaces
// the global operator new, which throws std::bad_alloc on a thread while a FailAllocationsHere lives there. Other
// threads allocate as usual.
#pragma once

class FailAllocationsHere {
public:
    FailAllocationsHere();
    ~FailAllocationsHere();
    FailAllocationsHere(const FailAllocationsHere&) = delete;
    FailAllocationsHere& operator=(const FailAllocationsHere&) = delete;
};
