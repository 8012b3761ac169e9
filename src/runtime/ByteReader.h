// The one bounds-checked reader for bytes that come from outside: images from another process, files, packets.
// Every read either succeeds whole or fails and leaves the position where it was; nothing reads in place by
// pointer arithmetic. Values are little-endian, as every fixed layout of this system is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    ByteReader(const void* data, std::size_t size)
        : bytes_(static_cast<const std::uint8_t*>(data), data != nullptr ? size : 0) {}

    std::size_t Size() const { return bytes_.size(); }
    std::size_t Offset() const { return offset_; }
    std::size_t Remaining() const { return bytes_.size() - offset_; }
    bool AtEnd() const { return offset_ == bytes_.size(); }

    // Moves to an absolute offset; false, and no move, past the end.
    bool Seek(std::size_t offset) {
        if (offset > bytes_.size()) return false;
        offset_ = offset;
        return true;
    }

    bool Skip(std::size_t count) {
        if (count > Remaining()) return false;
        offset_ += count;
        return true;
    }

    // Reads a trivially copyable value (an integer or a layout struct) as its bytes stand.
    template <typename T>
    bool Read(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (sizeof(T) > Remaining()) return false;
        std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
        offset_ += sizeof(T);
        return true;
    }

    template <typename T>
    std::optional<T> Read() {
        T value{};
        if (!Read(value)) return std::nullopt;
        return value;
    }

    // Reads a value at an absolute offset without moving.
    template <typename T>
    bool ReadAt(std::size_t offset, T& value) const {
        static_assert(std::is_trivially_copyable_v<T>);
        if (offset > bytes_.size() || sizeof(T) > bytes_.size() - offset) return false;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return true;
    }

    bool ReadBytes(std::span<std::uint8_t> out) {
        if (out.size() > Remaining()) return false;
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset_, out.size());
        offset_ += out.size();
        return true;
    }

    // A view of the next `count` bytes, consumed; nullopt when fewer remain.
    std::optional<std::span<const std::uint8_t>> Take(std::size_t count) {
        if (count > Remaining()) return std::nullopt;
        const auto view = bytes_.subspan(offset_, count);
        offset_ += count;
        return view;
    }

    // A terminated 8-bit text of at most `maxLength` characters before its terminator; the terminator is consumed.
    // nullopt when no terminator lies within the limit and the buffer.
    std::optional<std::string_view> ReadCString(std::size_t maxLength = SIZE_MAX) {
        const std::size_t limit = Remaining() < maxLength ? Remaining() : maxLength + 1;
        const auto* start = bytes_.data() + offset_;
        const void* end = std::memchr(start, 0, limit);
        if (end == nullptr) return std::nullopt;
        const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - start);
        offset_ += length + 1;
        return std::string_view(reinterpret_cast<const char*>(start), length);
    }

    // A view of the bytes from an absolute offset, `count` long; nullopt when it does not lie inside.
    std::optional<std::span<const std::uint8_t>> Slice(std::size_t offset, std::size_t count) const {
        if (offset > bytes_.size() || count > bytes_.size() - offset) return std::nullopt;
        return bytes_.subspan(offset, count);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};
