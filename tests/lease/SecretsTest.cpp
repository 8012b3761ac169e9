#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lease/LeaseMgr.h"
#include "lease/SecretKeeper.h"
#include "runtime/SecMem.h"

namespace lease {
namespace {

std::uint64_t Locked(const std::string& text) {
    std::uint64_t handle = 0;
    std::uint32_t length = 0;
    EXPECT_EQ(LockCopy(&handle, &length, text.data(), static_cast<std::uint32_t>(text.size()), "test"), 0u);
    EXPECT_EQ(length, text.size());
    return handle;
}

ProtectedBlob* Blob(std::uint64_t handle) { return reinterpret_cast<ProtectedBlob*>(handle); }

TEST(SecretKeeper, HoldersAndViews) {
    EXPECT_THROW(SecretKeeper::locked_secret{0}, SecretKeeper::no_secret);
    EXPECT_THROW(SecretKeeper::locked_secret{SecretKeeper::kEmptyHandle}, SecretKeeper::secret_unlocked);

    const std::uint64_t source = Locked("ticket-bytes");
    ASSERT_NE(source, 0u);
    void* open = SecMem_Unlock(Blob(source));
    ASSERT_NE(open, nullptr);
    EXPECT_THROW(SecretKeeper::locked_secret{source}, SecretKeeper::secret_unlocked);
    SecMem_Lock(Blob(source));

    SecretKeeper::locked_secret holder(source);
    SecMem_Free(Blob(source));  // the holder's copy does not depend on its source
    {
        SecretKeeper::unlocked_secret view(holder);
        EXPECT_EQ(std::memcmp(view.clear(), "ticket-bytes", 12), 0);
        EXPECT_THROW(SecretKeeper::unlocked_secret{holder}, SecretKeeper::secret_unlocked);
        EXPECT_EQ(view.relock(), holder.handle);
    }
    SecretKeeper::unlocked_secret again(holder);
    EXPECT_EQ(std::memcmp(again.clear(), "ticket-bytes", 12), 0);
}

TEST(SecretKeeper, CopiesOfNothingAndAFailedLock) {
    std::uint64_t handle = 7;
    std::uint32_t length = 7;
    EXPECT_EQ(LockCopy(&handle, &length, "x", 0, "empty"), 0u);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(length, 0u);
    char* copy = reinterpret_cast<char*>(1);
    EXPECT_EQ(CopyWithTerminator(&copy, &length, "x", 0, "empty"), 0u);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(CopyWithTerminator(&copy, &length, "abc", 3, "text"), 0u);
    EXPECT_STREQ(copy, "abc");
    std::free(copy);

    // When the store cannot protect the secret, nothing of it is kept, not even the store's block for it, and the
    // copy says so. (The store's list starts with its newest block.)
    SecMemStore* store = SecMem_GetStore();
    const auto saved = store->protectMemory;
    store->protectMemory = [](void*, DWORD, DWORD) -> BOOL { return FALSE; };
    const SecMemNode* newest = store->head;
    EXPECT_EQ(LockCopy(&handle, &length, "secret", 6, "failing"), kLeaseNoMemory);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(store->head, newest);
    const SessionResult result{{"{}", 2}, {"gct", 3}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    SessionSecrets* secrets = nullptr;
    EXPECT_EQ(LockSessionSecrets(&secrets, &result), kLeaseNoMemory);
    EXPECT_EQ(secrets, nullptr);
    EXPECT_EQ(store->head, newest);
    store->protectMemory = saved;
}

TEST(SessionSecrets, StoredLockedReplacedAndRemoved) {
    int context = 0;
    const std::string vsr = R"({"validateSessionResult":{"status":"valid-and-long","reason":"clExpired"}})";
    const SessionResult result{
        {vsr.data(), static_cast<std::uint32_t>(vsr.size())}, {"gct", 3}, {"rct", 3}, {nullptr, 0}, {nullptr, 0}};
    EXPECT_EQ(LeaseMgr_StoreSessionSecrets(nullptr, &result, 1), kLeaseInvalidParameter);
    ASSERT_EQ(LeaseMgr_StoreSessionSecrets(&context, &result, 5), 0u);
    SessionSecretsEntry* entry = LeaseMgr_GetSessionSecrets(&context);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->engineValue, 5u);
    EXPECT_TRUE(SecMem_IsLocked(reinterpret_cast<ProtectedBlob*>(entry->secrets->gatewayConnectionTicket.handle)));
    EXPECT_EQ(entry->secrets->qvdCaPublicKey.handle, 0u);

    char status[6] = "-----";
    GetValidateSessionStatus(&entry->secrets->validateSessionResult, status, sizeof(status));
    EXPECT_STREQ(status, "valid");
    EXPECT_EQ(CheckValidateSessionReason(&entry->secrets->validateSessionResult), kLeaseExpired);
    EXPECT_TRUE(SecMem_IsLocked(reinterpret_cast<ProtectedBlob*>(entry->secrets->validateSessionResult.handle)));

    const std::string other = R"({"validateSessionResult":{"reason":"clexpired"}})";
    const SessionResult second{{other.data(), static_cast<std::uint32_t>(other.size())}, {}, {}, {}, {}};
    ASSERT_EQ(LeaseMgr_StoreSessionSecrets(&context, &second, 6), 0u);
    entry = LeaseMgr_GetSessionSecrets(&context);
    EXPECT_EQ(CheckValidateSessionReason(&entry->secrets->validateSessionResult), kLeaseRejected);
    EXPECT_EQ(CheckValidateSessionReason(nullptr), kLeaseRejected);
    LeaseMgr_RemoveSessionSecrets(&context);
    EXPECT_EQ(LeaseMgr_GetSessionSecrets(&context), nullptr);
}

TEST(LeaseRecords, TlvLengthsAndMessages) {
    const struct {
        std::size_t length;
        std::vector<std::uint8_t> header;
        std::uint32_t element;
    } cases[] = {
        {253, {0x01, 0x00, 0xFD}, 256},
        {254, {0x01, 0x00, 0xFE, 0x00, 0xFE}, 259},
        {65535, {0x01, 0x00, 0xFE, 0xFF, 0xFF}, 65540},
        {65536, {0x01, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00}, 65543},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> header;
        TlvWriteHeader(256, c.length, header);
        EXPECT_EQ(header, c.header) << c.length;
        EXPECT_EQ(TlvElementSize(c.length), c.element);
    }

    int context = 0;
    auto* record = static_cast<LeaseConnectionRecord*>(std::calloc(1, sizeof(LeaseConnectionRecord)));
    record->document258 = static_cast<char*>(std::malloc(3));
    std::memcpy(record->document258, "d8", 3);
    record->document258Length = 2;
    record->document257 = const_cast<char*>("7");
    record->document257Length = 1;
    LeaseMgr_RegisterConnectionRecord(&context, record);
    std::uint32_t length = 0;
    std::uint8_t* message = BuildConnectionInfoMessage(&context, &length);
    EXPECT_EQ(std::vector<std::uint8_t>(message, message + length),
              (std::vector<std::uint8_t>{1, 0, 0, 1, 2, 2, 'd', '8', 1, 1, 1, '7'}));
    std::free(message);
    record->variant = 2;
    message = BuildConnectionInfoMessage(&context, &length);
    EXPECT_EQ(std::vector<std::uint8_t>(message, message + length), (std::vector<std::uint8_t>{1, 0, 0}));
    std::free(message);
    EXPECT_EQ(BuildConnectionInfoMessage(&length, &length), nullptr);

    // The correlation id is cached for its context, and not handed to a record that reuses the context.
    EXPECT_STREQ(LeaseMgr_GetCorrelationId(&context), "missing_corr_id");
    record->correlationId = static_cast<char*>(std::malloc(4));
    std::memcpy(record->correlationId, "c-1", 4);
    record->correlationIdLength = 3;
    EXPECT_STREQ(LeaseMgr_GetCorrelationId(&length), "missing_ORNVEX_info");
    const char* first = LeaseMgr_GetCorrelationId(&context);
    EXPECT_STREQ(first, "c-1");
    EXPECT_EQ(LeaseMgr_GetCorrelationId(&context), first);
    record->document257 = nullptr;
    LeaseMgr_RemoveConnectionRecord(&context);
    auto* reused = static_cast<LeaseConnectionRecord*>(std::calloc(1, sizeof(LeaseConnectionRecord)));
    reused->correlationId = static_cast<char*>(std::malloc(4));
    std::memcpy(reused->correlationId, "c-2", 4);
    reused->correlationIdLength = 3;
    LeaseMgr_RegisterConnectionRecord(&context, reused);
    EXPECT_STREQ(LeaseMgr_GetCorrelationId(&context), "c-2");
    LeaseMgr_RemoveConnectionRecord(&context);
    EXPECT_EQ(LeaseMgr_GetConnectionRecord(&context), nullptr);
}

// Several gateway sessions run their exchanges at once, each on its own thread with its own context: each gets
// its own record, secrets and correlation id back, however the others register, store and remove theirs.
TEST(LeaseRecords, ConnectionsOnSeveralThreadsKeepTheirOwnRecords) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    struct Run {
        std::atomic<int> wrong{0};
        std::atomic<int> ready{0};
    } run;
    struct Worker {
        Run* run;
        int number;
    };
    const auto work = [](void* argument) -> DWORD {
        const Worker& worker = *static_cast<Worker*>(argument);
        Run& run = *worker.run;
        int context = 0;
        ++run.ready;
        while (run.ready.load() < kThreads) ::SwitchToThread();
        for (int round = 0; round < kRounds; ++round) {
            const std::string id = "corr-" + std::to_string(worker.number) + "-" + std::to_string(round);
            auto* record = static_cast<LeaseConnectionRecord*>(std::calloc(1, sizeof(LeaseConnectionRecord)));
            record->correlationId = static_cast<char*>(std::malloc(id.size() + 1));
            std::memcpy(record->correlationId, id.c_str(), id.size() + 1);
            record->correlationIdLength = static_cast<std::uint32_t>(id.size());
            LeaseMgr_RegisterConnectionRecord(&context, record);
            LeaseMgr_StoreSessionSecrets(&context, nullptr, static_cast<std::uint32_t>(round));
            const char* correlation = LeaseMgr_GetCorrelationId(&context);
            if (LeaseMgr_GetConnectionRecord(&context) != record || id != correlation) ++run.wrong;
            const SessionSecretsEntry* entry = LeaseMgr_GetSessionSecrets(&context);
            if (entry == nullptr || entry->engineValue != static_cast<std::uint32_t>(round)) ++run.wrong;
            LeaseMgr_RemoveSessionSecrets(&context);
            LeaseMgr_RemoveConnectionRecord(&context);
        }
        return 0;
    };
    Worker workers[kThreads];
    HANDLE threads[kThreads] = {};
    for (int t = 0; t < kThreads; ++t) {
        workers[t] = Worker{&run, t};
        threads[t] = ::CreateThread(nullptr, 0, work, &workers[t], 0, nullptr);
        ASSERT_NE(threads[t], nullptr);
    }
    EXPECT_EQ(::WaitForMultipleObjects(kThreads, threads, TRUE, 120000), WAIT_OBJECT_0);
    for (HANDLE thread : threads) ::CloseHandle(thread);
    EXPECT_EQ(run.wrong.load(), 0);
    HANDLE heaps[64] = {};
    const DWORD heapCount = ::GetProcessHeaps(64, heaps);
    for (DWORD index = 0; index < heapCount && index < 64; ++index)
        EXPECT_TRUE(::HeapValidate(heaps[index], 0, nullptr));
}

TEST(LeaseRecords, OwnerAndKidOfAKeyDocument) {
    char* owner = nullptr;
    char* kid = nullptr;
    const std::string document = R"({"key":{"owningEntity":"Gateway","kid":"gw-1"}})";
    ASSERT_EQ(GetOwningEntityAndKid(document.data(), static_cast<std::uint32_t>(document.size()), &owner, &kid), 0u);
    EXPECT_STREQ(owner, "Gateway");
    EXPECT_STREQ(kid, "gw-1");
    std::free(owner);
    std::free(kid);
    for (const char* bad : {R"({"key":{"owningEntity":"","kid":"x"}})", R"({"key":{"kid":1}})", "nope"})
        EXPECT_EQ(GetOwningEntityAndKid(bad, static_cast<std::uint32_t>(std::strlen(bad)), &owner, &kid), 1u) << bad;

    char* age = nullptr;
    LeaseMgr_AgeBucketText(std::time(nullptr) - 42, 1, &age);
    ASSERT_NE(age, nullptr);
    EXPECT_TRUE(std::string(age) == "[40-45]s" || std::string(age) == "[45-50]s");
    std::free(age);
}

}  // namespace
}  // namespace lease
