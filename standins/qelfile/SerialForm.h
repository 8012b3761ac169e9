// The pieces of the libraries' self-delimiting binary forms: little-endian words, counted UTF-16 texts and
// protected blobs, written into a growing buffer and read back through the bounds-checked reader.
// Every form begins with its own length in bytes and a magic word, so that forms can be nested and trailing
// bytes ignored.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ByteReader.h"
#include "runtime/Owners.h"

namespace qelfile {

// Longest text that a form may carry, in characters; keeps a damaged count from asking for gigabytes.
inline constexpr std::uint32_t kMaxSerialText = 10'240'000;

class SerialWriter {
public:
    // Room for the length word, filled in by Finish.
    explicit SerialWriter(std::uint32_t magic) {
        PutWord(0);
        PutWord(magic);
    }
    ~SerialWriter() { WipeMemory(bytes_.data(), bytes_.capacity()); }
    SerialWriter(const SerialWriter&) = delete;
    SerialWriter& operator=(const SerialWriter&) = delete;

    void PutWord(std::uint32_t value) { PutBytes(&value, sizeof(value)); }

    void PutBytes(const void* data, std::size_t size) {
        if (size == 0) return;
        // Grown by hand so that no copy of a secret is left behind in a released block.
        if (bytes_.size() + size > bytes_.capacity()) {
            std::vector<std::uint8_t> bigger;
            bigger.reserve((bytes_.size() + size) * 2);
            bigger.assign(bytes_.begin(), bytes_.end());
            WipeMemory(bytes_.data(), bytes_.capacity());
            bytes_.swap(bigger);
        }
        const auto* first = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + size);
    }

    void PutText(std::wstring_view text) {
        PutWord(static_cast<std::uint32_t>(text.size()));
        PutBytes(text.data(), text.size() * sizeof(wchar_t));
    }

    std::vector<std::uint8_t>& Finish() {
        const auto length = static_cast<std::uint32_t>(bytes_.size());
        std::memcpy(bytes_.data(), &length, sizeof(length));
        return bytes_;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Opens a form: checks its length word against the bytes given and its magic; the reader is then limited to
// the form's own bytes.
inline std::optional<ByteReader> OpenSerialForm(const void* data, std::size_t size, std::uint32_t magic) {
    ByteReader whole(data, size);
    std::uint32_t length = 0;
    std::uint32_t foundMagic = 0;
    if (!whole.Read(length) || !whole.Read(foundMagic) || foundMagic != magic) return std::nullopt;
    if (length < 2 * sizeof(std::uint32_t) || length > size) return std::nullopt;
    ByteReader form(data, length);
    form.Skip(2 * sizeof(std::uint32_t));
    return form;
}

inline std::optional<std::wstring> ReadSerialText(ByteReader& reader) {
    std::uint32_t count = 0;
    if (!reader.Read(count) || count > kMaxSerialText) return std::nullopt;
    const auto bytes = reader.Take(static_cast<std::size_t>(count) * sizeof(wchar_t));
    if (!bytes) return std::nullopt;
    std::wstring text(count, L'\0');
    std::memcpy(text.data(), bytes->data(), bytes->size());
    return text;
}

}  // namespace qelfile
