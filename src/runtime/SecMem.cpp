#include "runtime/SecMem.h"

#include <cstring>
#include <cwchar>
#include <iterator>
#include <string_view>

#include "runtime/Owners.h"
#include "runtime/SecurePages.h"

// One block of the store: the blob that callers keep, and the clear copy while a caller works with it.
struct SecMemNode {
    ProtectedBlob* blob;
    void* clear;  // null while locked
    SecMemNode* next;
    std::size_t clearBytes;  // size of the clear copy's allocation, for the wipe
    bool spent;              // its first protection failed: the clear copy is wiped and waits for the block's free
};

namespace {

constexpr const wchar_t* kProtectDataDescription = L"Encrypted secret";
constexpr DWORD kProtectDataNoInterface = 0x1;   // CRYPTPROTECT_UI_FORBIDDEN
constexpr DWORD kProtectDataMachineScope = 0x4;  // CRYPTPROTECT_LOCAL_MACHINE
constexpr std::uint32_t kOptionLimit = 3;
constexpr UINT kSystemFolderChars = 1000;

SecMemStore g_store = {};
INIT_ONCE g_storeOnce = INIT_ONCE_STATIC_INIT;

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
    return module != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
                             : nullptr;
}

// A library's full path in the system folder, built in place: the store's one-time set-up allocates nothing, since
// an allocation failure there would leave the set-up pending and every later caller of the store waiting.
class SystemLibraryPath {
public:
    SystemLibraryPath() {
        const UINT length = ::GetSystemDirectoryW(text_, kSystemFolderChars);
        if (length == 0 || length >= kSystemFolderChars) return;
        folderLength_ = length;
        if (text_[folderLength_ - 1] != L'\\') text_[folderLength_++] = L'\\';
    }

    bool Found() const { return folderLength_ != 0; }

    HMODULE Load(std::wstring_view name) {
        if (!Found() || name.size() >= std::size(text_) - folderLength_) return nullptr;
        std::wmemcpy(text_ + folderLength_, name.data(), name.size());
        text_[folderLength_ + name.size()] = L'\0';
        return ::LoadLibraryW(text_);
    }

private:
    static constexpr std::size_t kLongestLibraryName = 32;
    wchar_t text_[kSystemFolderChars + 1 + kLongestLibraryName] = {};
    std::size_t folderLength_ = 0;
};

// Resolves the protection functions and picks the default mode: memory protection first, then the system
// functions, then data protection. The libraries stay loaded for the life of the process.
BOOL CALLBACK InitializeStore(INIT_ONCE*, void*, void**) noexcept {
    ::InitializeCriticalSection(&g_store.lock);
    CriticalSectionLock hold(&g_store.lock);
    g_store.defaultMode = 0;
    SystemLibraryPath path;
    if (path.Found()) {
        const HMODULE crypt32 = path.Load(L"crypt32.dll");
        g_store.protectMemory = Resolve<SecMemProtectMemoryFn>(crypt32, "CryptProtectMemory");
        g_store.unprotectMemory = Resolve<SecMemProtectMemoryFn>(crypt32, "CryptUnprotectMemory");
        g_store.protectData = Resolve<SecMemProtectDataFn>(crypt32, "CryptProtectData");
        g_store.unprotectData = Resolve<SecMemUnprotectDataFn>(crypt32, "CryptUnprotectData");
        if (g_store.protectMemory != nullptr && g_store.unprotectMemory != nullptr) {
            g_store.defaultMode = kSecMemModeProtectMemory;
        } else if (g_store.protectData != nullptr && g_store.unprotectData != nullptr) {
            g_store.defaultMode = kSecMemModeProtectData;
        }
        const HMODULE advapi32 = path.Load(L"Advapi32.dll");
        g_store.systemEncrypt = Resolve<SecMemSystemFunctionFn>(advapi32, "SystemFunction040");
        g_store.systemDecrypt = Resolve<SecMemSystemFunctionFn>(advapi32, "SystemFunction041");
        if (g_store.systemEncrypt != nullptr && g_store.systemDecrypt != nullptr &&
            (g_store.defaultMode == 0 || g_store.defaultMode == kSecMemModeProtectData)) {
            g_store.defaultMode = kSecMemModeSystemFunction;
        }
    }
    ::InterlockedIncrement(&g_store.initCount);
    return TRUE;
}

SecMemStore& Store() {
    ::InitOnceExecuteOnce(&g_storeOnce, InitializeStore, nullptr, nullptr);
    return g_store;
}

bool StoreWasUsed() { return ::InterlockedCompareExchange(&g_store.initCount, 0, 0) != 0; }

// The clear copy's capacity: whole 16-byte blocks, with room to spare, as the in-place modes need.
constexpr std::uint64_t kCipherBlockBytes = 16;
std::uint64_t Capacity(std::uint32_t plainSize) {
    return (static_cast<std::uint64_t>(plainSize) & ~(kCipherBlockBytes - 1)) + kCipherBlockBytes;
}

std::uint32_t Mode(std::uint32_t flags) { return flags & kSecMemModeMask; }
std::uint32_t Option(std::uint32_t flags) { return flags & kSecMemOptionMask; }

std::uint32_t GrantFlags(std::uint32_t requested) {
    std::uint32_t mode = Mode(requested);
    const std::uint32_t defaultMode = g_store.defaultMode;
    if (mode < defaultMode || mode > kSecMemModeSystemFunction) mode = defaultMode;
    const std::uint32_t option = Option(requested) < kOptionLimit ? Option(requested) : 0;
    return mode | option;
}

// Blobs and clear copies are page allocations preceded by a pointer to their store; the handle points behind it.
using StorePointer = SecMemStore*;
constexpr std::size_t kStorePointerSize = sizeof(std::uintptr_t);

void* AllocateStored(std::uint64_t bytes, bool pinned) {
    const std::uint64_t total = bytes + kStorePointerSize;
    if (total > MAXDWORD) return nullptr;
    void* base = SecurePages_Allocate(static_cast<std::size_t>(total), pinned);
    if (base == nullptr) return nullptr;
    *static_cast<StorePointer*>(base) = &g_store;
    return static_cast<std::uint8_t*>(base) + kStorePointerSize;
}

void ReleaseStored(void* handle, std::size_t wipeBytes) {
    if (handle == nullptr) return;
    WipeMemory(handle, wipeBytes);
    SecurePages_Release(static_cast<std::uint8_t*>(handle) - kStorePointerSize);
}

std::uint8_t* BlobData(ProtectedBlob* blob) { return reinterpret_cast<std::uint8_t*>(blob) + sizeof(ProtectedBlob); }

std::size_t BlobDataLength(const ProtectedBlob* blob) { return blob->totalLength - kProtectedBlobHeaderSize; }

ProtectedBlob* NewBlob(std::uint32_t plainSize, std::uint32_t flags, std::uint64_t dataLength) {
    auto* blob = static_cast<ProtectedBlob*>(AllocateStored(kProtectedBlobHeaderSize + dataLength, false));
    if (blob == nullptr) return nullptr;
    blob->totalLength = static_cast<std::uint32_t>(kProtectedBlobHeaderSize + dataLength);
    blob->plainSize = plainSize;
    blob->flags = flags;
    return blob;
}

void ReleaseBlob(ProtectedBlob* blob) {
    if (blob != nullptr) ReleaseStored(blob, blob->totalLength);
}

void ReleaseClear(SecMemNode* node) {
    ReleaseStored(node->clear, node->clearBytes);
    node->clear = nullptr;
    node->clearBytes = 0;
}

bool AllocateClear(SecMemNode* node) {
    const std::uint64_t capacity = Capacity(node->blob->plainSize);
    node->clear = AllocateStored(capacity, true);
    node->clearBytes = node->clear != nullptr ? static_cast<std::size_t>(capacity) : 0;
    return node->clear != nullptr;
}

SecMemNode* NewNode(std::uint32_t plainSize, std::uint32_t flags) {
    auto* node = static_cast<SecMemNode*>(SecurePages_Allocate(sizeof(SecMemNode), false));
    if (node == nullptr) return nullptr;
    node->spent = false;
    node->blob = NewBlob(plainSize, GrantFlags(flags), 0);
    if (node->blob == nullptr) {
        SecurePages_Release(node);
        return nullptr;
    }
    return node;
}

void DeleteNode(SecMemNode* node) {
    ReleaseClear(node);
    ReleaseBlob(node->blob);
    SecurePages_Release(node);
}

void PushNode(SecMemNode* node) {
    node->next = g_store.head;
    g_store.head = node;
}

void UnlinkNode(SecMemNode* node) {
    for (SecMemNode** link = &g_store.head; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            return;
        }
    }
}

// The lookup compares handles with the store's own pointers and never reads through a handle it did not hand out.
SecMemNode* FindNode(const void* handle, bool blobOnly) {
    if (handle == nullptr) return nullptr;
    for (SecMemNode* node = g_store.head; node != nullptr; node = node->next) {
        if (node->blob == handle || (!blobOnly && node->clear == handle)) return node;
    }
    return nullptr;
}

// Encrypts the clear copy into a new blob that replaces the node's one.
bool Encrypt(SecMemNode* node) {
    const std::uint32_t flags = node->blob->flags;
    const std::uint32_t plainSize = node->blob->plainSize;
    const std::uint64_t capacity = Capacity(plainSize);
    const auto option = static_cast<DWORD>(Option(flags));

    ProtectedBlob* protectedBlob = nullptr;
    switch (Mode(flags)) {
        case kSecMemModeProtectMemory:
        case kSecMemModeSystemFunction: {
            const bool memoryMode = Mode(flags) == kSecMemModeProtectMemory;
            if (memoryMode ? g_store.protectMemory == nullptr : g_store.systemEncrypt == nullptr) return false;
            protectedBlob = NewBlob(plainSize, flags, capacity);
            if (protectedBlob == nullptr) return false;
            std::uint8_t* data = BlobData(protectedBlob);
            std::memcpy(data, node->clear, static_cast<std::size_t>(capacity));
            const bool done = memoryMode ? g_store.protectMemory(data, static_cast<DWORD>(capacity), option) != FALSE
                                         : g_store.systemEncrypt(data, static_cast<ULONG>(capacity), option) == 0;
            if (!done) {
                ReleaseBlob(protectedBlob);
                return false;
            }
            break;
        }
        case kSecMemModeProtectData: {
            if (g_store.protectData == nullptr) return false;
            DATA_BLOB in = {static_cast<DWORD>(capacity), static_cast<BYTE*>(node->clear)};
            DATA_BLOB out = {};
            const DWORD dataFlags = option == kSecMemOptionMachineScope
                                        ? kProtectDataMachineScope | kProtectDataNoInterface
                                        : kProtectDataNoInterface;
            if (!g_store.protectData(&in, kProtectDataDescription, nullptr, nullptr, nullptr, dataFlags, &out)) {
                return false;
            }
            const UniqueLocal output(out.pbData);
            protectedBlob = NewBlob(plainSize, flags, out.cbData);
            if (protectedBlob != nullptr) std::memcpy(BlobData(protectedBlob), out.pbData, out.cbData);
            WipeMemory(out.pbData, out.cbData);
            if (protectedBlob == nullptr) return false;
            break;
        }
        default: return false;
    }
    ReleaseBlob(node->blob);
    node->blob = protectedBlob;
    return true;
}

// Protects the block and drops its clear copy. A block that was protected before keeps its blob unless
// `encryptAnew` asks for the clear copy's present content to be encrypted.
// When a block that was never protected cannot be, its secret is wiped, but the clear copy's pages stay with the
// block until its owner frees it by that pointer: released now, they could be handed to another block by then, and
// the owner's free would remove that block instead. Such a block holds nothing and serves only that free.
bool Protect(SecMemNode* node, bool encryptAnew) {
    if (node->clear == nullptr || node->spent) return false;
    const bool neverProtected = node->blob->totalLength == kProtectedBlobHeaderSize;
    const bool protectedNow = neverProtected || encryptAnew ? Encrypt(node) : true;
    if (!protectedNow && neverProtected) {
        WipeMemory(node->clear, node->clearBytes);
        node->spent = true;
        return false;
    }
    ReleaseClear(node);
    return protectedNow;
}

// Decrypts the blob into the clear copy (made when missing). A blob too short for its own plain size is refused.
bool Unprotect(SecMemNode* node) {
    if (node->spent) return false;
    ProtectedBlob* blob = node->blob;
    if (blob->totalLength == kProtectedBlobHeaderSize) return node->clear != nullptr;  // nothing to decrypt yet
    if (node->clear == nullptr && !AllocateClear(node)) return false;

    const std::uint64_t capacity = Capacity(blob->plainSize);
    const auto option = static_cast<DWORD>(Option(blob->flags));
    bool done = false;
    switch (Mode(blob->flags)) {
        case kSecMemModeProtectMemory:
            if (g_store.unprotectMemory == nullptr || BlobDataLength(blob) < capacity) break;
            std::memcpy(node->clear, BlobData(blob), static_cast<std::size_t>(capacity));
            done = g_store.unprotectMemory(node->clear, static_cast<DWORD>(capacity), option) != FALSE;
            break;
        case kSecMemModeSystemFunction:
            if (g_store.systemDecrypt == nullptr || BlobDataLength(blob) < capacity) break;
            std::memcpy(node->clear, BlobData(blob), static_cast<std::size_t>(capacity));
            done = g_store.systemDecrypt(node->clear, static_cast<ULONG>(capacity), option) == 0;
            break;
        case kSecMemModeProtectData: {
            if (g_store.unprotectData == nullptr) break;
            DATA_BLOB in = {static_cast<DWORD>(BlobDataLength(blob)), BlobData(blob)};
            DATA_BLOB out = {};
            const DWORD dataFlags = option == kSecMemOptionMachineScope
                                        ? kProtectDataMachineScope | kProtectDataNoInterface
                                        : kProtectDataNoInterface;
            if (!g_store.unprotectData(&in, nullptr, nullptr, nullptr, nullptr, dataFlags, &out)) break;
            const UniqueLocal output(out.pbData);
            if (out.cbData >= blob->plainSize) {
                std::memcpy(node->clear, out.pbData, blob->plainSize);
                done = true;
            }
            WipeMemory(out.pbData, out.cbData);
            break;
        }
        default: break;
    }
    if (!done) ReleaseClear(node);
    return done;
}

// True when every byte of the range lies in committed, readable memory.
bool IsReadable(const void* address, std::size_t bytes) {
    auto current = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t end = current + bytes;
    if (end < current) return false;
    while (current < end) {
        MEMORY_BASIC_INFORMATION region = {};
        if (::VirtualQuery(reinterpret_cast<const void*>(current), &region, sizeof(region)) == 0) return false;
        constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                    PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 || (region.Protect & PAGE_GUARD) != 0) {
            return false;
        }
        current = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

}  // namespace

SecMemStore* SecMem_GetStore() { return &Store(); }

void* SecMem_Alloc(std::uint32_t plainSize, std::uint32_t flags) {
    SecMemStore& store = Store();
    CriticalSectionLock hold(&store.lock);
    SecMemNode* node = NewNode(plainSize, flags);
    if (node == nullptr) return nullptr;
    if (!AllocateClear(node)) {
        DeleteNode(node);
        return nullptr;
    }
    PushNode(node);
    return node->clear;
}

ProtectedBlob* SecMem_Lock(void* block) {
    SecMemStore& store = Store();
    CriticalSectionLock hold(&store.lock);
    SecMemNode* node = FindNode(block, false);
    if (node == nullptr) return nullptr;
    return Protect(node, false) ? node->blob : nullptr;
}

void* SecMem_Unlock(ProtectedBlob* blob) {
    SecMemStore& store = Store();
    CriticalSectionLock hold(&store.lock);
    SecMemNode* node = FindNode(blob, true);
    if (node == nullptr) return nullptr;
    return Unprotect(node) ? node->clear : nullptr;
}

void* SecMem_FindClearCopy(const ProtectedBlob* blob) {
    if (blob == nullptr) return nullptr;
    SecMemStore& store = Store();
    CriticalSectionLock hold(&store.lock);
    const SecMemNode* node = FindNode(blob, true);
    return node != nullptr && !node->spent ? node->clear : nullptr;
}

bool SecMem_IsLocked(const ProtectedBlob* blob) {
    if (blob == nullptr) return false;
    SecMemStore& store = Store();
    CriticalSectionLock hold(&store.lock);
    const SecMemNode* node = FindNode(blob, true);
    return node == nullptr || node->clear == nullptr || node->spent;
}

void SecMem_Free(void* block) {
    if (block == nullptr && !StoreWasUsed()) return;
    SecMemStore& store = Store();
    CriticalSectionLock hold(&store.lock);
    if (block == nullptr) {
        while (store.head != nullptr) {
            SecMemNode* node = store.head;
            store.head = node->next;
            DeleteNode(node);
        }
        return;
    }
    SecMemNode* node = FindNode(block, false);
    if (node == nullptr) return;
    UnlinkNode(node);
    DeleteNode(node);
}

ProtectedBlob* SecMem_Adopt(const ProtectedBlob* blob) {
    if (blob == nullptr || !IsReadable(blob, kProtectedBlobHeaderSize)) return nullptr;
    const std::uint32_t totalLength = blob->totalLength;
    if (totalLength < kProtectedBlobHeaderSize || !IsReadable(blob, totalLength)) return nullptr;

    SecMemStore& store = Store();
    CriticalSectionLock hold(&store.lock);
    SecMemNode* node = NewNode(blob->plainSize, blob->flags);
    if (node == nullptr) return nullptr;
    ProtectedBlob* copy = NewBlob(blob->plainSize, blob->flags, totalLength - kProtectedBlobHeaderSize);
    if (copy == nullptr) {
        DeleteNode(node);
        return nullptr;
    }
    std::memcpy(copy, blob, totalLength);
    ReleaseBlob(node->blob);
    node->blob = copy;
    PushNode(node);
    return copy;
}

ProtectedBlob* SecMem_AssignBlob(ProtectedBlob** handle, const ProtectedBlob* source) {
    if (handle == nullptr) return nullptr;
    // Adopting first keeps an assignment of a blob to its own handle whole.
    ProtectedBlob* adopted = source != nullptr ? SecMem_Adopt(source) : nullptr;
    if (*handle != nullptr) SecMem_Free(*handle);
    *handle = adopted;
    return adopted;
}

ProtectedBlob* SecMem_ProtectCopy(void* data, std::uint32_t size, std::uint32_t flags) {
    if (data == nullptr) return nullptr;
    SecMemStore& store = Store();
    CriticalSectionLock hold(&store.lock);

    if (SecMemNode* node = FindNode(data, false); node != nullptr && node->clear == data) {
        // More than the block holds: refused, and the block stays as it is. Its owner still holds its handles and
        // frees it later; freed here, its pages could go to the next block, which that free would then take.
        if (size > node->blob->plainSize) return nullptr;
        node->blob->plainSize = size;
        node->blob->flags = GrantFlags(flags);
        // The clear copy may have been edited since the block was last protected: encrypt what it holds now.
        return Protect(node, true) ? node->blob : nullptr;
    }

    SecMemNode* node = NewNode(size, flags);
    if (node == nullptr) return nullptr;
    if (!AllocateClear(node)) {
        DeleteNode(node);
        return nullptr;
    }
    std::memcpy(node->clear, data, size);
    WipeMemory(data, size);
    if (!Protect(node, false)) {
        DeleteNode(node);
        return nullptr;
    }
    PushNode(node);
    return node->blob;
}
