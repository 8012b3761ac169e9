// Working copies of texts that may hold secrets: launch texts, their override values and the files they come from.
//
// Every block that these strings and maps let go (when they grow, shrink to fit or end) is wiped before it is
// freed, and a text's own inline buffer is wiped when the text ends, so that no copy of a password stays behind
// in freed memory. They are ordinary standard strings otherwise; any thread may use its own.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/Owners.h"

template <typename T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept {
        WipeMemory(block, count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }

    template <typename U>
    bool operator==(const WipingAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

template <typename Char>
class BasicSecretText : public std::basic_string<Char, std::char_traits<Char>, WipingAllocator<Char>> {
public:
    using Base = std::basic_string<Char, std::char_traits<Char>, WipingAllocator<Char>>;
    using Base::Base;
    BasicSecretText() = default;
    BasicSecretText(const Base& text) : Base(text) {}        // NOLINT(google-explicit-constructor)
    BasicSecretText(Base&& text) : Base(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    explicit BasicSecretText(std::basic_string_view<Char> text) : Base(text.data(), text.size()) {}
    BasicSecretText(const BasicSecretText&) = default;
    BasicSecretText(BasicSecretText&&) noexcept = default;
    BasicSecretText& operator=(const BasicSecretText&) = default;
    BasicSecretText& operator=(BasicSecretText&&) noexcept = default;
    // A short text lives inside the object, which the allocator never sees.
    ~BasicSecretText() { WipeMemory(this->data(), this->capacity() * sizeof(Char)); }
};

using SecretText = BasicSecretText<char>;
using SecretWideText = BasicSecretText<wchar_t>;

// Keys and values both live in the map's nodes, which are wiped as they go.
template <typename Key, typename Value>
using SecretMap = std::map<Key, Value, std::less<>, WipingAllocator<std::pair<const Key, Value>>>;
