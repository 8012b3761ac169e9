// Memory placed so that its last byte is the last accessible byte before a page that may not be touched: a reader
// that runs past the end of outside bytes, or a writer that runs past the end of a caller's buffer, faults at once
// instead of reaching a neighbour's memory.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t capacity) {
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
    ~GuardedBuffer() {
        if (base_ != nullptr) ::VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool Ready() const { return base_ != nullptr; }
    std::size_t Capacity() const { return dataPages_ * page_; }

    // Copies the bytes to the end of the accessible pages; the returned pointer stays valid until the next call.
    const std::uint8_t* Place(const std::string& bytes) {
        const std::size_t length = bytes.size() < Capacity() ? bytes.size() : Capacity();
        std::uint8_t* start = base_ + Capacity() - length;
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), start);
        return start;
    }

    // A writable buffer of `length` bytes (filled with `fill`) whose next byte is the guard page: a caller's receive
    // buffer that an overrun cannot pass unnoticed.
    char* Tail(std::size_t length, char fill = 0) {
        if (length > Capacity()) length = Capacity();
        std::uint8_t* start = base_ + Capacity() - length;
        std::fill(start, start + length, static_cast<std::uint8_t>(fill));
        return reinterpret_cast<char*>(start);
    }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t page_ = 4096;
    std::size_t dataPages_ = 0;
};
