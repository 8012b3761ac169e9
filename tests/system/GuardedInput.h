// Outside bytes placed so that their last byte is the last readable byte before a page that may not be touched:
// a reader that runs past the end faults at once instead of reading a neighbour's memory.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

class GuardedInput {
public:
    explicit GuardedInput(std::size_t capacity) {
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        page_ = info.dwPageSize;
        dataPages_ = (capacity + page_ - 1) / page_ + 1;
        base_ = static_cast<std::uint8_t*>(
            ::VirtualAlloc(nullptr, (dataPages_ + 1) * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ != nullptr) {
            DWORD old = 0;
            ::VirtualProtect(base_ + dataPages_ * page_, page_, PAGE_NOACCESS, &old);
        }
    }
    ~GuardedInput() {
        if (base_ != nullptr) ::VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedInput(const GuardedInput&) = delete;
    GuardedInput& operator=(const GuardedInput&) = delete;

    bool Ready() const { return base_ != nullptr; }
    std::size_t Capacity() const { return dataPages_ * page_; }

    // Copies the bytes to the end of the readable pages; the returned pointer stays valid until the next Place.
    const std::uint8_t* Place(const std::string& bytes) {
        std::size_t length = bytes.size() < Capacity() ? bytes.size() : Capacity();
        std::uint8_t* start = base_ + Capacity() - length;
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), start);
        return start;
    }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t page_ = 4096;
    std::size_t dataPages_ = 0;
};
