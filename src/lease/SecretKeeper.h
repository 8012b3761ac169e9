// Secrets that the lease manager keeps in the protected memory store: a holder of a private locked copy, a scoped
// clear view of it that locks again when it ends, the exceptions that say what went wrong, and the two copies that
// turn caller bytes into a locked blob or a plain terminated buffer. A holder and its views belong to one thread.
#pragma once

#include <cstdint>
#include <exception>

namespace lease {

// One secret in the protected memory store; handle 0 means none.
struct LockedBlob {
    std::uint64_t handle;
    std::uint32_t length;
};
static_assert(sizeof(LockedBlob) == 16);

namespace SecretKeeper {

inline constexpr std::uint64_t kEmptyHandle = ~std::uint64_t{0};

class no_secret : public std::exception {};
class secret_unlocked : public std::exception {};
class unlock_error : public std::exception {};
class lock_error : public std::exception {};

// Owns a copy of a locked blob, independent of the blob it was made from.
class locked_secret {
public:
    explicit locked_secret(std::uint64_t source);
    ~locked_secret();
    locked_secret(const locked_secret&) = delete;
    locked_secret& operator=(const locked_secret&) = delete;

    std::uint64_t handle = kEmptyHandle;
};

// The holder's copy in clear for the view's life; the length is the one kept beside the source blob.
class unlocked_secret {
public:
    explicit unlocked_secret(locked_secret& holder);
    ~unlocked_secret();  // relocks; a failure there cannot be reported and is traced
    unlocked_secret(const unlocked_secret&) = delete;
    unlocked_secret& operator=(const unlocked_secret&) = delete;

    const std::uint8_t* clear() const { return clear_; }
    std::uint64_t relock();  // throws no_secret or lock_error

private:
    locked_secret* holder_;
    std::uint8_t* clear_ = nullptr;
};

}  // namespace SecretKeeper

inline constexpr std::uint32_t kLeaseNoMemory = 1001;

// Locks a copy of the bytes into a new blob; 0 (with handle 0 and length 0 for no bytes) or 1001, nothing kept.
std::uint32_t LockCopy(std::uint64_t* outHandle, std::uint32_t* outLength, const void* data, std::uint32_t length,
                       const char* name);
// A malloc'd copy with a zero byte after it; 0 (null for no bytes) or 1001.
std::uint32_t CopyWithTerminator(char** outData, std::uint32_t* outLength, const void* data, std::uint32_t length,
                                 const char* name);

}  // namespace lease
