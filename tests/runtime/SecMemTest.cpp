#include "runtime/SecMem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/SecurePages.h"
#include "runtime/SettingsPasswords.h"

// Every page that the store hands back is searched for the secret before it goes; the program links with
// --wrap=SecurePages_Release.
extern "C" void __real_SecurePages_Release(void* pages);

namespace {

constexpr char kSecret[] = "correct horse battery staple";
constexpr std::uint8_t kFakeKey = 0x5A;

struct ReleaseWatch {
    int released = 0;
    int holdingSecret = 0;
};
ReleaseWatch g_watch;

bool RegionHolds(const void* pages, const void* needle, std::size_t length) {
    MEMORY_BASIC_INFORMATION region = {};
    if (::VirtualQuery(pages, &region, sizeof(region)) == 0) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(region.BaseAddress);
    for (std::size_t i = 0; i + length <= region.RegionSize; ++i) {
        if (std::memcmp(bytes + i, needle, length) == 0) return true;
    }
    return false;
}

// A stand-in for the in-place protection of the platform (which leaves the bytes in clear under this test bench):
// an XOR that the test can undo, recording what it was given.
struct ProtectCall {
    std::size_t size = 0;
    DWORD flags = 0;
    int calls = 0;
};
ProtectCall g_protect;
ProtectCall g_unprotect;

BOOL WINAPI FakeProtect(void* data, DWORD size, DWORD flags) {
    g_protect = {size, flags, g_protect.calls + 1};
    for (DWORD i = 0; i < size; ++i) static_cast<std::uint8_t*>(data)[i] ^= kFakeKey;
    return TRUE;
}

BOOL WINAPI FakeUnprotect(void* data, DWORD size, DWORD flags) {
    g_unprotect = {size, flags, g_unprotect.calls + 1};
    for (DWORD i = 0; i < size; ++i) static_cast<std::uint8_t*>(data)[i] ^= kFakeKey;
    return TRUE;
}

BOOL WINAPI FailingProtect(void*, DWORD, DWORD) { return FALSE; }

const std::uint8_t* Data(const ProtectedBlob* blob) { return reinterpret_cast<const std::uint8_t*>(blob + 1); }

class SecMem : public testing::Test {
protected:
    void SetUp() override {
        store_ = SecMem_GetStore();
        saved_ = *store_;
        store_->protectMemory = FakeProtect;
        store_->unprotectMemory = FakeUnprotect;
        g_protect = {};
        g_unprotect = {};
        g_watch = {};
    }
    void TearDown() override {
        SecMem_Free(nullptr);
        store_->protectMemory = saved_.protectMemory;
        store_->unprotectMemory = saved_.unprotectMemory;
    }

    // A 261-byte secret block holding `text`, locked.
    static ProtectedBlob* LockedSecret(const char* text) {
        auto* clear = static_cast<char*>(SecMem_Alloc(261, kSecMemModeProtectMemory));
        if (clear == nullptr) return nullptr;
        std::strcpy(clear, text);
        return SecMem_Lock(clear);
    }

    SecMemStore* store_ = nullptr;
    SecMemStore saved_ = {};
};

}  // namespace

extern "C" void __wrap_SecurePages_Release(void* pages) {
    ++g_watch.released;
    if (pages != nullptr && RegionHolds(pages, kSecret, sizeof(kSecret) - 1)) ++g_watch.holdingSecret;
    __real_SecurePages_Release(pages);
}

namespace {

TEST_F(SecMem, SecretGoesThroughTheProtectCallAndIsWipedOnFree) {
    ASSERT_EQ(store_->defaultMode, kSecMemModeProtectMemory);
    auto* clear = static_cast<char*>(SecMem_Alloc(261, kSecMemModeProtectMemory));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(std::string(clear, 261), std::string(261, '\0'));
    std::strcpy(clear, kSecret);

    ProtectedBlob* blob = SecMem_Lock(clear);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(g_protect.calls, 1);
    EXPECT_EQ(g_protect.size, 272U);  // the capacity: whole 16-byte blocks with room to spare
    EXPECT_EQ(g_protect.flags, 0U);
    EXPECT_EQ(blob->totalLength, 284U);
    EXPECT_EQ(blob->plainSize, 261U);
    EXPECT_EQ(blob->flags, kSecMemModeProtectMemory);
    for (std::size_t i = 0; i < sizeof(kSecret); ++i) {
        ASSERT_EQ(Data(blob)[i], static_cast<std::uint8_t>(kSecret[i] ^ kFakeKey)) << i;
    }
    EXPECT_TRUE(SecMem_IsLocked(blob));

    auto* again = static_cast<char*>(SecMem_Unlock(blob));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(g_unprotect.size, 272U);
    EXPECT_STREQ(again, kSecret);
    EXPECT_FALSE(SecMem_IsLocked(blob));

    g_watch = {};
    SecMem_Free(blob);
    EXPECT_EQ(g_watch.released, 3);  // clear copy, blob, node
    EXPECT_EQ(g_watch.holdingSecret, 0);
    EXPECT_TRUE(SecMem_IsLocked(blob));  // no longer in the store
    EXPECT_EQ(SecMem_Unlock(blob), nullptr);
}

TEST_F(SecMem, LockDropsTheClearCopyWithoutTheSecret) {
    auto* clear = static_cast<char*>(SecMem_Alloc(40, kSecMemModeProtectMemory));
    ASSERT_NE(clear, nullptr);
    std::strcpy(clear, kSecret);
    g_watch = {};
    ASSERT_NE(SecMem_Lock(clear), nullptr);
    EXPECT_EQ(g_watch.released, 2);  // the clear copy and the blob that was never protected
    EXPECT_EQ(g_watch.holdingSecret, 0);
    // The clear copy is gone: a second lock finds no block.
    EXPECT_EQ(SecMem_Lock(clear), nullptr);
}

// A block whose protection failed holds its clear copy's address, wiped, until its owner frees it by that pointer:
// the free removes exactly that block, and blocks of other owners that took memory meanwhile keep theirs.
TEST_F(SecMem, FailedLockLeavesTheBlockToItsOwnersFree) {
    struct Other {
        std::string text;
        ProtectedBlob* blob;
    };
    std::vector<Other> others;
    auto addOther = [&others] {
        Other other = {"other owner " + std::to_string(others.size()), nullptr};
        other.blob = LockedSecret(other.text.c_str());
        others.push_back(other);
        return other.blob != nullptr;
    };
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(addOther());
    const SecMemNode* const before = store_->head;

    auto* clear = static_cast<char*>(SecMem_Alloc(261, kSecMemModeProtectMemory));
    ASSERT_NE(clear, nullptr);
    std::strcpy(clear, kSecret);
    store_->protectMemory = FailingProtect;
    g_watch = {};
    EXPECT_EQ(SecMem_Lock(clear), nullptr);
    EXPECT_EQ(g_watch.holdingSecret, 0);
    EXPECT_EQ(SecMem_Lock(clear), nullptr);  // nothing protects a wiped secret
    store_->protectMemory = FakeProtect;

    // Meanwhile the other owners unlock their blocks and make new ones.
    for (const Other& other : others) ASSERT_NE(SecMem_Unlock(other.blob), nullptr);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(addOther());

    SecMem_Free(clear);
    for (const Other& other : others) {
        EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(other.blob)), other.text.c_str()) << other.text;
    }
    for (std::size_t i = 4; i < others.size(); ++i) SecMem_Free(others[i].blob);
    EXPECT_EQ(store_->head, before);  // the failed block's node went with its free
    for (std::size_t i = 0; i < 4; ++i) SecMem_Free(others[i].blob);
    ASSERT_EQ(store_->head, nullptr);

    // The settings records' passwords, which make their first block the same way.
    SocksSettings socks = {};
    store_->protectMemory = FailingProtect;
    EXPECT_EQ(SocksCfg_UnlockPassword(&socks), nullptr);
    EXPECT_EQ(socks.password, nullptr);
    EXPECT_EQ(store_->head, nullptr);
    store_->protectMemory = FakeProtect;
    ASSERT_NE(SocksCfg_UnlockPassword(&socks), nullptr);
    store_->protectMemory = FailingProtect;
    EXPECT_FALSE(SocksCfg_RelockPassword(&socks));
    EXPECT_EQ(socks.password, nullptr);
    EXPECT_EQ(store_->head, nullptr);
}

TEST_F(SecMem, CapacityFollowsThePlainSize) {
    const struct {
        std::uint32_t plainSize;
        std::uint32_t capacity;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {261, 272}};
    for (const auto& c : cases) {
        void* clear = SecMem_Alloc(c.plainSize, kSecMemModeProtectMemory);
        ASSERT_NE(clear, nullptr);
        const ProtectedBlob* blob = SecMem_Lock(clear);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(g_protect.size, c.capacity) << c.plainSize;
        EXPECT_EQ(blob->totalLength, 12 + c.capacity) << c.plainSize;
    }
}

TEST_F(SecMem, EditsSurviveProtectCopyButNotAPlainRelock) {
    ProtectedBlob* blob = LockedSecret("first");
    ASSERT_NE(blob, nullptr);

    auto* clear = static_cast<char*>(SecMem_Unlock(blob));
    ASSERT_NE(clear, nullptr);
    std::strcpy(clear, "edited");
    ProtectedBlob* relocked = SecMem_Lock(clear);
    ASSERT_EQ(relocked, blob);  // protected before: the blob stays as it was
    EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(blob)), "first");

    clear = static_cast<char*>(SecMem_Unlock(blob));
    std::strcpy(clear, "second");
    ProtectedBlob* copied = SecMem_ProtectCopy(clear, 261, kSecMemModeProtectMemory);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->totalLength, 284U);
    EXPECT_TRUE(SecMem_IsLocked(copied));
    EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(copied)), "second");
}

TEST_F(SecMem, ProtectCopyOfCallerDataWipesIt) {
    char data[] = "caller secret";
    ProtectedBlob* blob = SecMem_ProtectCopy(data, sizeof(data), kSecMemModeProtectMemory);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(std::string(data, sizeof(data)), std::string(sizeof(data), '\0'));
    EXPECT_EQ(blob->plainSize, sizeof(data));
    EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(blob)), "caller secret");
}

// A copy larger than the block whose clear copy it names is refused, and the block stays its owner's: were it freed
// here, its pages could go to the next block, which the owner's own free would then take away.
TEST_F(SecMem, ProtectCopyLargerThanTheBlockLeavesItToItsOwner) {
    ProtectedBlob* blob = LockedSecret("short");
    void* clear = SecMem_Unlock(blob);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(SecMem_ProtectCopy(clear, 300, kSecMemModeProtectMemory), nullptr);
    ProtectedBlob* next = LockedSecret("the next secret");
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(blob)), "short");
    SecMem_Free(blob);
    EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(next)), "the next secret");
}

TEST_F(SecMem, ForeignAndNullHandles) {
    ProtectedBlob foreign = {12, 4, kSecMemModeProtectMemory};
    EXPECT_TRUE(SecMem_IsLocked(&foreign));
    EXPECT_FALSE(SecMem_IsLocked(nullptr));
    EXPECT_EQ(SecMem_Unlock(&foreign), nullptr);
    EXPECT_EQ(SecMem_Lock(&foreign), nullptr);
    EXPECT_EQ(SecMem_Adopt(nullptr), nullptr);
    SecMem_Free(&foreign);  // not in the store: nothing happens
    ProtectedBlob tooShort = {8, 0, kSecMemModeProtectMemory};
    EXPECT_EQ(SecMem_Adopt(&tooShort), nullptr);
}

TEST_F(SecMem, AdoptedCopyUnlocksToTheSameText) {
    ProtectedBlob* blob = LockedSecret(kSecret);
    ASSERT_NE(blob, nullptr);
    std::vector<std::uint8_t> image(reinterpret_cast<const std::uint8_t*>(blob),
                                    reinterpret_cast<const std::uint8_t*>(blob) + blob->totalLength);
    SecMem_Free(blob);

    ProtectedBlob* adopted = SecMem_Adopt(reinterpret_cast<const ProtectedBlob*>(image.data()));
    ASSERT_NE(adopted, nullptr);
    EXPECT_TRUE(SecMem_IsLocked(adopted));
    EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(adopted)), kSecret);
}

TEST_F(SecMem, ShortAdoptedBlobDoesNotUnlock) {
    // The header claims 261 bytes in clear, but only four protected bytes follow.
    std::uint8_t image[16] = {};
    const ProtectedBlob header = {16, 261, kSecMemModeProtectMemory};
    std::memcpy(image, &header, sizeof(header));
    ProtectedBlob* adopted = SecMem_Adopt(reinterpret_cast<const ProtectedBlob*>(image));
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(SecMem_Unlock(adopted), nullptr);
    EXPECT_EQ(g_unprotect.calls, 0);
    EXPECT_TRUE(SecMem_IsLocked(adopted));
}

TEST_F(SecMem, AssignReplacesTheBlockOfTheHandle) {
    ProtectedBlob* first = LockedSecret("one");
    ProtectedBlob* second = LockedSecret("two");
    ProtectedBlob* handle = first;
    ProtectedBlob* assigned = SecMem_AssignBlob(&handle, second);
    ASSERT_NE(assigned, nullptr);
    EXPECT_EQ(handle, assigned);
    EXPECT_EQ(SecMem_Unlock(first), nullptr);
    EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(assigned)), "two");
    EXPECT_EQ(SecMem_AssignBlob(&handle, nullptr), nullptr);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(SecMem, FlagsAreGrantedFromTheDefaultMode) {
    const struct {
        std::uint32_t requested;
        std::uint32_t granted;
    } cases[] = {
        {0x10000, 0x10000}, {0x10002, 0x10002}, {0x10005, 0x10000}, {0x20001, 0x20001},
        {0x30001, 0x10001}, {0x00000, 0x10000}, {0x40000, 0x10000},
    };
    for (const auto& c : cases) {
        void* clear = SecMem_Alloc(8, c.requested);
        ASSERT_NE(clear, nullptr);
        const ProtectedBlob* blob = SecMem_Lock(clear);
        ASSERT_NE(blob, nullptr) << std::hex << c.requested;
        EXPECT_EQ(blob->flags, c.granted) << std::hex << c.requested;
    }
}

TEST_F(SecMem, FreeOfNullEmptiesTheStore) {
    ProtectedBlob* first = LockedSecret("one");
    ProtectedBlob* second = LockedSecret("two");
    SecMem_Free(nullptr);
    EXPECT_EQ(SecMem_Unlock(first), nullptr);
    EXPECT_EQ(SecMem_Unlock(second), nullptr);
}

TEST_F(SecMem, RealProtectionRoundTripsInThisProcess) {
    store_->protectMemory = saved_.protectMemory;
    store_->unprotectMemory = saved_.unprotectMemory;
    ProtectedBlob* blob = LockedSecret(kSecret);
    ASSERT_NE(blob, nullptr);
    EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(blob)), kSecret);

    // Data protection, which really encrypts here.
    const std::uint32_t mode = store_->defaultMode;
    store_->defaultMode = kSecMemModeProtectData;
    char data[64] = "data-protected";
    ProtectedBlob* protectedData = SecMem_ProtectCopy(data, sizeof(data), kSecMemModeProtectData);
    store_->defaultMode = mode;
    ASSERT_NE(protectedData, nullptr);
    EXPECT_EQ(protectedData->flags, kSecMemModeProtectData);
    EXPECT_FALSE(RegionHolds(protectedData, "data-protected", 14));
    EXPECT_STREQ(static_cast<char*>(SecMem_Unlock(protectedData)), "data-protected");
}

}  // namespace

namespace {

TEST_F(SecMem, RelockKeepsAWholePasswordOfTwoHundredAndSixtyCharacters) {
    SocksSettings socks = {};
    EXPECT_EQ(SocksCfg_PasswordSize(&socks), 0U);
    char* clear = SocksCfg_UnlockPassword(&socks);
    ASSERT_NE(clear, nullptr);
    ASSERT_NE(socks.password, nullptr);
    EXPECT_EQ(SocksCfg_PasswordSize(&socks), 261U);
    EXPECT_EQ(std::string(clear, 261), std::string(261, '\0'));

    std::memset(clear, 'x', 260);
    const ProtectedBlob* before = socks.password;
    ASSERT_TRUE(SocksCfg_RelockPassword(&socks));
    EXPECT_NE(socks.password, before);
    EXPECT_TRUE(SecMem_IsLocked(socks.password));
    EXPECT_EQ(SecMem_Unlock(const_cast<ProtectedBlob*>(before)), nullptr);  // the old block is gone
    EXPECT_EQ(std::string(SocksCfg_UnlockPassword(&socks)), std::string(260, 'x'));

    // A clear string without a terminator keeps its first 260 characters.
    std::memset(SocksCfg_UnlockPassword(&socks), 'y', 261);
    ASSERT_TRUE(SocksCfg_RelockPassword(&socks));
    EXPECT_EQ(std::string(SocksCfg_UnlockPassword(&socks)), std::string(260, 'y'));
}

TEST_F(SecMem, TlsPasswordIsProtectedLikeTheSocksOne) {
    SslSettings tls = {};
    std::strcpy(SslCfg_UnlockAuthPassword(&tls), kSecret);
    ASSERT_TRUE(SslCfg_RelockAuthPassword(&tls));
    EXPECT_EQ(SslCfg_AuthPasswordSize(&tls), 261U);
    EXPECT_FALSE(RegionHolds(tls.password, kSecret, sizeof(kSecret) - 1));
    EXPECT_STREQ(SslCfg_UnlockAuthPassword(&tls), kSecret);

    EXPECT_EQ(SslCfg_UnlockAuthPassword(nullptr), nullptr);
    EXPECT_EQ(SslCfg_AuthPasswordSize(nullptr), 0U);
    EXPECT_FALSE(SslCfg_RelockAuthPassword(nullptr));
    EXPECT_EQ(SocksCfg_UnlockPassword(nullptr), nullptr);
}

}  // namespace
