// Secrets that a test never holds in the clear, and a count of their copies left anywhere in the process's
// writable memory: heap blocks freed or alive, stacks, the C library's buffers.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class MaskedSecret {
public:
    // A password of `length` letters and digits, different for each `seed`.
    MaskedSecret(std::size_t length, std::uint32_t seed) {
        constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
        std::uint32_t state = seed * 2654435761u + 12345u;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            masked_.push_back(static_cast<std::uint8_t>(kAlphabet[(state >> 16) % (sizeof kAlphabet - 1)] ^ kMask));
        }
    }

    std::size_t Size() const { return masked_.size(); }

    // Writes the clear text (no terminator) where the code under test reads it.
    void WriteTo(char* out) const {
        for (std::size_t i = 0; i < masked_.size(); ++i) out[i] = static_cast<char>(masked_[i] ^ kMask);
    }

    // Copies of the clear text, as ANSI bytes or, with `wide`, as UTF-16 units.
    std::size_t CopiesInMemory(bool wide) const {
        const std::size_t step = wide ? 2 : 1;
        const std::size_t length = masked_.size() * step;
        std::size_t copies = 0;
        SYSTEM_INFO system{};
        ::GetSystemInfo(&system);
        auto* address = static_cast<std::uint8_t*>(system.lpMinimumApplicationAddress);
        MEMORY_BASIC_INFORMATION region{};
        while (address < system.lpMaximumApplicationAddress &&
               ::VirtualQuery(address, &region, sizeof region) == sizeof region) {
            auto* base = static_cast<std::uint8_t*>(region.BaseAddress);
            if (Scannable(region)) {
                for (std::size_t at = 0; at + length <= region.RegionSize; ++at) {
                    if (Matches(base + at, step)) ++copies;
                }
            }
            address = base + region.RegionSize;
        }
        return copies;
    }

private:
    static constexpr std::uint8_t kMask = 0xA5;

    static bool Scannable(const MEMORY_BASIC_INFORMATION& region) {
        constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        return region.State == MEM_COMMIT && (region.Protect & kWritable) != 0 &&
               (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
    }

    bool Matches(const std::uint8_t* bytes, std::size_t step) const {
        for (std::size_t i = 0; i < masked_.size(); ++i) {
            if ((bytes[i * step] ^ kMask) != masked_[i]) return false;
            if (step == 2 && bytes[i * step + 1] != 0) return false;
        }
        return true;
    }

    std::vector<std::uint8_t> masked_;
};
