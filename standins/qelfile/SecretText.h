// Secret texts as blobs of a protected memory store, shared by the launch-file and configuration libraries:
// protect, reveal for a moment, and adopt from a serialised form. The store is given by its functions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "imports/qelfile.h"
#include "runtime/ByteReader.h"
#include "runtime/Owners.h"
#include "runtime/SecMem.h"

namespace qelfile {

inline constexpr std::uint32_t kSecretFlags = kSecMemModeProtectMemory | kSecMemOptionSameProcess;

// The store linked into this library, used until the host hands over its own.
inline constexpr QelFileSecretStore kLinkedStore = {
    sizeof(QelFileSecretStore), SecMem_ProtectCopy, SecMem_Unlock, SecMem_Lock, SecMem_Adopt, SecMem_Free,
};

// Wipes a text that may have held a secret.
inline void WipeText(std::wstring& text) { WipeMemory(text.data(), text.capacity() * sizeof(wchar_t)); }

// Protects the text with its terminator; the copy handed to the store is wiped by it. Null on failure.
inline ProtectedBlob* ProtectText(const QelFileSecretStore& store, std::wstring_view text) {
    WipedBuffer copy((text.size() + 1) * sizeof(wchar_t));
    if (!text.empty()) std::memcpy(copy.Data(), text.data(), text.size() * sizeof(wchar_t));
    return store.protectCopy(copy.Data(), static_cast<std::uint32_t>(copy.Size()), kSecretFlags);
}

// Decrypts the blob into `text` and locks the block again at once.
inline bool RevealText(const QelFileSecretStore& store, ProtectedBlob* blob, std::wstring& text) {
    WipeText(text);
    text.clear();
    const std::uint32_t plainSize = blob->plainSize;
    auto* clear = static_cast<wchar_t*>(store.unlock(blob));
    if (clear == nullptr) return false;
    text.assign(clear, ::wcsnlen(clear, plainSize / sizeof(wchar_t)));
    store.lock(clear);
    return true;
}

inline void FreeSecret(const QelFileSecretStore& store, ProtectedBlob* blob) {
    if (blob != nullptr) store.free(blob);
}

// A blob read from a form lies unaligned among other bytes: it is copied out before the store adopts it.
inline ProtectedBlob* AdoptSerialBlob(const QelFileSecretStore& store, ByteReader& reader) {
    std::uint32_t length = 0;
    if (!reader.ReadAt(reader.Offset(), length) || length < kProtectedBlobHeaderSize) return nullptr;
    const auto bytes = reader.Take(length);
    if (!bytes) return nullptr;
    WipedBuffer aligned(bytes->data(), bytes->size());
    return store.adopt(reinterpret_cast<const ProtectedBlob*>(aligned.Data()));
}

}  // namespace qelfile
