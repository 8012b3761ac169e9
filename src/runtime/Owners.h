// Owner types for the platform's handles, keys, modules, locks, BSTRs and secrets, so that failure is an early
// return and nothing is leaked on the way out. Each owner is move-only; Get() lends, Release() gives the value up.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A value with a close function and an invalid value, described by Traits:
//   using Type = ...;  static Type Invalid();  static void Close(Type);
template <typename Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() = default;
    explicit UniqueResource(Type value) : value_(value) {}
    ~UniqueResource() { Reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    Type Get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Invalid(); }

    // For out-parameters of the platform: closes what is held and hands out the slot.
    Type* Put() {
        Reset();
        return &value_;
    }

    Type Release() {
        Type value = value_;
        value_ = Traits::Invalid();
        return value;
    }

    void Reset(Type value = Traits::Invalid()) {
        if (value_ != Traits::Invalid()) Traits::Close(value_);
        value_ = value;
    }

private:
    Type value_ = Traits::Invalid();
};

namespace owner_traits {
struct Handle {  // events, mutexes, threads, processes, mappings: null when absent
    using Type = HANDLE;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::CloseHandle(value); }
};
struct FileHandle {  // CreateFile and friends: INVALID_HANDLE_VALUE when absent
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Type value) { ::CloseHandle(value); }
};
struct FindHandle {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Type value) { ::FindClose(value); }
};
struct RegistryKey {
    using Type = HKEY;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::RegCloseKey(value); }
};
struct Module {
    using Type = HMODULE;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::FreeLibrary(value); }
};
struct Socket {
    using Type = SOCKET;
    static Type Invalid() { return INVALID_SOCKET; }
    static void Close(Type value) { ::closesocket(value); }
};
struct MappedView {
    using Type = void*;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::UnmapViewOfFile(value); }
};
struct LocalMemory {
    using Type = HLOCAL;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::LocalFree(value); }
};
struct Window {
    using Type = HWND;
    static Type Invalid() { return nullptr; }
    static void Close(Type value) { ::DestroyWindow(value); }
};
}  // namespace owner_traits

using UniqueHandle = UniqueResource<owner_traits::Handle>;
using UniqueFile = UniqueResource<owner_traits::FileHandle>;
using UniqueFind = UniqueResource<owner_traits::FindHandle>;
using UniqueKey = UniqueResource<owner_traits::RegistryKey>;
using UniqueModule = UniqueResource<owner_traits::Module>;
using UniqueSocket = UniqueResource<owner_traits::Socket>;
using UniqueView = UniqueResource<owner_traits::MappedView>;
using UniqueLocal = UniqueResource<owner_traits::LocalMemory>;
using UniqueWindow = UniqueResource<owner_traits::Window>;

// A BSTR owned by us; SysFreeString at the end.
class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(BSTR value) : value_(value) {}
    explicit UniqueBstr(const wchar_t* text) : value_(text != nullptr ? ::SysAllocString(text) : nullptr) {}
    ~UniqueBstr() { Reset(); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    UniqueBstr(UniqueBstr&& other) noexcept : value_(other.Release()) {}
    UniqueBstr& operator=(UniqueBstr&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    BSTR Get() const { return value_; }
    BSTR* Put() {
        Reset();
        return &value_;
    }
    BSTR Release() { return std::exchange(value_, nullptr); }
    void Reset(BSTR value = nullptr) {
        if (value_ != nullptr) ::SysFreeString(value_);
        value_ = value;
    }
    explicit operator bool() const { return value_ != nullptr; }
    UINT Length() const { return value_ != nullptr ? ::SysStringLen(value_) : 0; }

private:
    BSTR value_ = nullptr;
};

// A critical section that lives as long as its owner.
class CriticalSection {
public:
    CriticalSection() { ::InitializeCriticalSection(&section_); }
    explicit CriticalSection(DWORD spinCount) { ::InitializeCriticalSectionAndSpinCount(&section_, spinCount); }
    ~CriticalSection() { ::DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { ::EnterCriticalSection(&section_); }
    void Leave() { ::LeaveCriticalSection(&section_); }
    CRITICAL_SECTION* Native() { return &section_; }

private:
    CRITICAL_SECTION section_;
};

// Holds a critical section for one scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(section.Native()) {
        ::EnterCriticalSection(section_);
    }
    explicit CriticalSectionLock(CRITICAL_SECTION* section) : section_(section) { ::EnterCriticalSection(section_); }
    ~CriticalSectionLock() { ::LeaveCriticalSection(section_); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* section_;
};

// Holds a slim reader/writer lock exclusively for one scope.
class SrwExclusiveHold {
public:
    explicit SrwExclusiveHold(SRWLOCK& lock) : lock_(lock) { ::AcquireSRWLockExclusive(&lock_); }
    ~SrwExclusiveHold() { ::ReleaseSRWLockExclusive(&lock_); }
    SrwExclusiveHold(const SrwExclusiveHold&) = delete;
    SrwExclusiveHold& operator=(const SrwExclusiveHold&) = delete;

private:
    SRWLOCK& lock_;
};

// Holds a slim reader/writer lock shared for one scope.
class SrwSharedHold {
public:
    explicit SrwSharedHold(SRWLOCK& lock) : lock_(lock) { ::AcquireSRWLockShared(&lock_); }
    ~SrwSharedHold() { ::ReleaseSRWLockShared(&lock_); }
    SrwSharedHold(const SrwSharedHold&) = delete;
    SrwSharedHold& operator=(const SrwSharedHold&) = delete;

private:
    SRWLOCK& lock_;
};

// Waits for a mutex and, when the wait succeeds (abandoned counts as owned), releases it at the end of the scope.
class MutexHold {
public:
    MutexHold(HANDLE mutex, DWORD timeoutMs) : mutex_(mutex) {
        if (mutex_ == nullptr) return;
        const DWORD result = ::WaitForSingleObject(mutex_, timeoutMs);
        owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    ~MutexHold() {
        if (owned_) ::ReleaseMutex(mutex_);
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

    bool Owned() const { return owned_; }

private:
    HANDLE mutex_;
    bool owned_ = false;
};

// Overwrites memory so that the compiler cannot drop the writes.
inline void WipeMemory(void* data, std::size_t size) {
    if (data != nullptr && size != 0) ::SecureZeroMemory(data, size);
}

// Bytes that may hold a secret: wiped when they shrink away or the owner ends.
class WipedBuffer {
public:
    WipedBuffer() = default;
    explicit WipedBuffer(std::size_t size) : bytes_(size) {}
    WipedBuffer(const void* data, std::size_t size)
        : bytes_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {}
    ~WipedBuffer() { Clear(); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    WipedBuffer(WipedBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    WipedBuffer& operator=(WipedBuffer&& other) noexcept {
        if (this != &other) {
            Clear();
            bytes_ = std::move(other.bytes_);
        }
        return *this;
    }

    std::uint8_t* Data() { return bytes_.data(); }
    const std::uint8_t* Data() const { return bytes_.data(); }
    std::size_t Size() const { return bytes_.size(); }
    bool Empty() const { return bytes_.empty(); }

    // Grows or shrinks; the old bytes are wiped before any reallocation can drop them.
    void Resize(std::size_t size) {
        if (size <= bytes_.capacity()) {
            if (size < bytes_.size()) WipeMemory(bytes_.data() + size, bytes_.size() - size);
            bytes_.resize(size);
            return;
        }
        std::vector<std::uint8_t> larger(size);
        if (!bytes_.empty()) std::copy(bytes_.begin(), bytes_.end(), larger.begin());
        Clear();
        bytes_ = std::move(larger);
    }

    void Clear() {
        WipeMemory(bytes_.data(), bytes_.capacity());
        bytes_.clear();
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// A text that may hold a secret; wiped at the end of its life. Its buffer never grows: a text is taken whole, or
// made at its full size and filled in place, so that no reallocation frees a copy of it unwiped.
class WipedString {
public:
    WipedString() = default;
    // Takes `text` over as it stands.
    explicit WipedString(std::string text) : text_(std::move(text)) {}
    // A copy of the `size` bytes at `data`.
    WipedString(const char* data, std::size_t size) : text_(data, size) {}
    // `size` zero bytes, to be filled in place through Data().
    explicit WipedString(std::size_t size) : text_(size, '\0') {}
    ~WipedString() { Clear(); }
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    WipedString(WipedString&& other) noexcept : text_(std::move(other.text_)) { other.Clear(); }
    WipedString& operator=(WipedString&& other) noexcept {
        if (this != &other) {
            Clear();
            text_ = std::move(other.text_);
            other.Clear();
        }
        return *this;
    }

    const std::string& Get() const { return text_; }
    const char* CStr() const { return text_.c_str(); }
    char* Data() { return text_.data(); }
    std::size_t Size() const { return text_.size(); }
    bool Empty() const { return text_.empty(); }
    // Keeps the first `size` bytes and wipes the rest; never grows.
    void Truncate(std::size_t size) {
        if (size >= text_.size()) return;
        WipeMemory(text_.data() + size, text_.size() - size);
        text_.resize(size);
    }
    void Clear() {
        WipeMemory(text_.data(), text_.capacity());
        text_.clear();
    }

private:
    std::string text_;
};
