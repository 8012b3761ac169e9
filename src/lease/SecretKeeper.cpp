#include "lease/SecretKeeper.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/Owners.h"
#include "runtime/SecMem.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

constexpr std::uint32_t kProcessProtection = 0x10000;

ProtectedBlob* AsBlob(std::uint64_t handle) { return reinterpret_cast<ProtectedBlob*>(handle); }

}  // namespace

namespace SecretKeeper {

locked_secret::locked_secret(std::uint64_t source) {
    handle = kEmptyHandle;
    if (source == 0) throw no_secret();
    if (source == kEmptyHandle || !SecMem_IsLocked(AsBlob(source))) throw secret_unlocked();
    ProtectedBlob* copy = SecMem_Adopt(AsBlob(source));
    if (copy == nullptr) throw lock_error();
    handle = reinterpret_cast<std::uint64_t>(copy);
}

locked_secret::~locked_secret() {
    if (handle != 0 && handle != kEmptyHandle) SecMem_Free(AsBlob(handle));
}

unlocked_secret::unlocked_secret(locked_secret& holder) : holder_(&holder) {
    const std::uint64_t handle = holder.handle;
    if (handle == kEmptyHandle) throw secret_unlocked();
    if (handle == 0) throw no_secret();
    if (!SecMem_IsLocked(AsBlob(handle))) throw secret_unlocked();
    clear_ = static_cast<std::uint8_t*>(SecMem_Unlock(AsBlob(handle)));
    if (clear_ == nullptr) throw unlock_error();
}

unlocked_secret::~unlocked_secret() {
    if (clear_ == nullptr) return;
    try {
        relock();
    } catch (const std::exception&) {
        QCO_TRACE_ERROR("Ornvex: a secret could not be locked again");
    }
}

std::uint64_t unlocked_secret::relock() {
    const std::uint64_t handle = holder_->handle;
    if (handle == 0) throw no_secret();
    clear_ = nullptr;
    const auto locked = reinterpret_cast<std::uint64_t>(SecMem_Lock(AsBlob(handle)));
    if (locked != handle) throw lock_error();
    return locked;
}

}  // namespace SecretKeeper

std::uint32_t LockCopy(std::uint64_t* outHandle, std::uint32_t* outLength, const void* data, std::uint32_t length,
                       const char* name) {
    if (outHandle == nullptr || outLength == nullptr) return ERROR_INVALID_PARAMETER;
    *outHandle = 0;
    *outLength = 0;
    if (length == 0) return 0;
    // The store protects a block of its own made from this copy, and removes that block itself when protection
    // fails.
    WipedBuffer clear;
    try {
        clear.Resize(length);
    } catch (const std::bad_alloc&) {
        return kLeaseNoMemory;
    }
    if (data != nullptr) std::memcpy(clear.Data(), data, length);
    QCO_TRACE_INFO("Ornvex: locking %s", name != nullptr ? name : "NULL");
    ProtectedBlob* blob = SecMem_ProtectCopy(clear.Data(), length, kProcessProtection);
    if (blob == nullptr) return kLeaseNoMemory;
    *outHandle = reinterpret_cast<std::uint64_t>(blob);
    *outLength = length;
    return 0;
}

std::uint32_t CopyWithTerminator(char** outData, std::uint32_t* outLength, const void* data, std::uint32_t length,
                                 const char*) {
    if (outData == nullptr || outLength == nullptr) return ERROR_INVALID_PARAMETER;
    *outData = nullptr;
    *outLength = 0;
    if (length == 0) return 0;
    auto* copy = static_cast<char*>(std::malloc(std::size_t{length} + 1));
    if (copy == nullptr) return kLeaseNoMemory;
    *outLength = length;
    if (data != nullptr)
        std::memcpy(copy, data, length);
    else
        std::memset(copy, 0, length);
    copy[length] = '\0';
    *outData = copy;
    return 0;
}

}  // namespace lease
