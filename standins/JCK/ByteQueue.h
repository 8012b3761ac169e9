// Bytes waiting to be used: appended at the back, taken from the front. The front moves by an offset, and the
// bytes are moved down only when room is needed, so that taking is cheap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class ByteQueue {
public:
    std::uint8_t* Data() { return bytes_.data() + start_; }
    std::size_t Size() const { return bytes_.size() - start_; }
    bool Empty() const { return Size() == 0; }

    void Append(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        if (start_ != 0 && start_ >= bytes_.size() / 2) Compact();
        bytes_.insert(bytes_.end(), data, data + size);
    }

    void Drop(std::size_t size) {
        start_ += std::min(size, Size());
        if (start_ == bytes_.size()) Clear();
    }

    // Copies up to `capacity` bytes out and drops them; returns how many.
    std::size_t Take(std::uint8_t* out, std::size_t capacity) {
        const std::size_t count = std::min(capacity, Size());
        if (count != 0) std::copy_n(Data(), count, out);
        Drop(count);
        return count;
    }

    void Clear() {
        bytes_.clear();
        start_ = 0;
    }

private:
    void Compact() {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t start_ = 0;
};
