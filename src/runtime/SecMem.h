// The protected memory store: where secrets live.
//
// Each secret is a block that exists as a protected blob (encrypted with one of the Windows data-protection
// facilities) and, while a caller works with it, also as a clear copy in page-locked memory that is wiped before it
// is released. Callers keep the blob and unlock it for as short a time as they can. Every blob and every clear copy
// is preceded in memory by a pointer to the store that owns it; a handle points behind that pointer.
//
// One process-wide store; one critical section serialises every list walk and every change of a block, so any
// thread may call. A caller must not use a clear copy after another thread may have freed or relocked its block.
// Failure is a null or false result; nothing is logged.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>

// The form in which a secret is kept and copied between records. The protected bytes follow the three words.
struct ProtectedBlob {
    std::uint32_t totalLength;  // 12 while the block was never protected, else 12 + data length
    std::uint32_t plainSize;    // size of the secret in clear
    std::uint32_t flags;        // protection mode (bits 16-19) and its option (low 16 bits)
};
static_assert(sizeof(ProtectedBlob) == 12);

inline constexpr std::uint32_t kProtectedBlobHeaderSize = sizeof(ProtectedBlob);

// Protection modes, in the store's order of preference.
inline constexpr std::uint32_t kSecMemModeMask = 0xF0000;
inline constexpr std::uint32_t kSecMemOptionMask = 0xFFFF;
inline constexpr std::uint32_t kSecMemModeProtectMemory = 0x10000;   // CryptProtectMemory, in place
inline constexpr std::uint32_t kSecMemModeSystemFunction = 0x20000;  // SystemFunction040, in place
inline constexpr std::uint32_t kSecMemModeProtectData = 0x30000;     // CryptProtectData, into a new blob
// Options of the in-place modes are handed on as the functions' flags; for CryptProtectData, 1 = machine scope.
inline constexpr std::uint32_t kSecMemOptionSameProcess = 0;
inline constexpr std::uint32_t kSecMemOptionCrossProcess = 1;
inline constexpr std::uint32_t kSecMemOptionSameLogon = 2;
inline constexpr std::uint32_t kSecMemOptionMachineScope = 1;

using SecMemProtectMemoryFn = BOOL(WINAPI*)(void* data, DWORD size, DWORD flags);
using SecMemSystemFunctionFn = LONG(WINAPI*)(void* data, ULONG size, ULONG options);  // 0 = success
using SecMemProtectDataFn = BOOL(WINAPI*)(DATA_BLOB* in, const wchar_t* description, DATA_BLOB* entropy, void* reserved,
                                          void* prompt, DWORD flags, DATA_BLOB* out);
using SecMemUnprotectDataFn = BOOL(WINAPI*)(DATA_BLOB* in, wchar_t** description, DATA_BLOB* entropy, void* reserved,
                                            void* prompt, DWORD flags, DATA_BLOB* out);

struct SecMemNode;

// The store. Its functions are resolved once from the system folder's crypt32.dll and Advapi32.dll.
struct SecMemStore {
    volatile LONG initCount;
    SecMemNode* head;  // newest first
    CRITICAL_SECTION lock;
    std::uint32_t defaultMode;
    SecMemProtectMemoryFn protectMemory;    // CryptProtectMemory
    SecMemProtectMemoryFn unprotectMemory;  // CryptUnprotectMemory
    SecMemSystemFunctionFn systemEncrypt;   // SystemFunction040
    SecMemSystemFunctionFn systemDecrypt;   // SystemFunction041
    SecMemProtectDataFn protectData;        // CryptProtectData
    SecMemUnprotectDataFn unprotectData;    // CryptUnprotectData
};

// The process's store, initialised on first use. Tests may replace its functions.
SecMemStore* SecMem_GetStore();

// A new block with a zero-filled clear copy of `plainSize` bytes; returns the clear copy, or null.
void* SecMem_Alloc(std::uint32_t plainSize, std::uint32_t flags);

// Protects the block named by its clear copy or blob and drops the clear copy; returns the blob, or null when the
// block is not in the store or protection fails. A block that was protected before keeps its blob as it was.
// When a new block cannot be protected, its clear copy is wiped but stays the block's own until the caller frees
// the block by it (`SecMem_Free(clear)`); until then the block is locked, unlocks to null and locks to null.
ProtectedBlob* SecMem_Lock(void* block);

// The block's clear copy, decrypted anew from the blob; null when the blob is not in the store or decryption fails.
void* SecMem_Unlock(ProtectedBlob* blob);

// The block's clear copy as it stands (with a caller's edits), without decrypting; null while it is locked or when
// the blob is not in the store.
void* SecMem_FindClearCopy(const ProtectedBlob* blob);

// True when the block has no clear copy, and for a blob that is not in the store; false for null.
bool SecMem_IsLocked(const ProtectedBlob* blob);

// Removes the block named by its clear copy or blob, wiping the clear copy. Null removes every block of the store,
// so a caller holding a handle that may be null must test it first.
void SecMem_Free(void* block);

// A new locked block holding a copy of a protected blob of any origin (as long as its first word says); or null.
ProtectedBlob* SecMem_Adopt(const ProtectedBlob* blob);

// Frees the block that *handle names (when there is one), then stores and returns the adoption of `source`.
ProtectedBlob* SecMem_AssignBlob(ProtectedBlob** handle, const ProtectedBlob* source);

// Protects a copy of `size` bytes of `data` and wipes the caller's bytes; returns the new blob, or null. When
// `data` is the clear copy of a block of the store, that block is encrypted anew with the new size; a size larger
// than the block's is refused (null), and the block is left as it was to the one who frees it.
ProtectedBlob* SecMem_ProtectCopy(void* data, std::uint32_t size, std::uint32_t flags);
