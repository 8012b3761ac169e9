#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "runtime/services/MemoryService.h"
#include "runtime/services/ServiceRegistry.h"

namespace {

int g_tables[4];
void* Table(int i) { return &g_tables[i]; }

class ServiceRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        VlmMem_GetApi(nullptr);
        ModReg_GetApi(&api_);
    }
    std::uint32_t UseCount(const char* name) {
        ModRegEntry* entry = nullptr;
        return ModReg_FindByName(name, &entry) == 0 ? entry->useCount : 0xDEAD;
    }
    const ModRegApi* api_ = nullptr;
};

TEST_F(ServiceRegistry, UseFindsNamesWithoutRegardToCaseAndCountsUsers) {
    ASSERT_EQ(api_->Register("VLMTESTLOG", 7, Table(0), nullptr), 0u);
    std::uint32_t flags = 0;
    void* table = nullptr;
    EXPECT_EQ(api_->Use("vlmtestlog", &flags, &table), 0u);
    EXPECT_EQ(table, Table(0));
    EXPECT_EQ(flags, 7u);
    EXPECT_EQ(UseCount("VLMTESTLOG"), 1u);

    // A null flags pointer still gets the table; Query counts nobody.
    table = nullptr;
    EXPECT_EQ(api_->Use("VlmTestLog", nullptr, &table), 0u);
    EXPECT_EQ(table, Table(0));
    EXPECT_EQ(api_->Query("VLMTESTLOG", nullptr, &table, nullptr), 0u);
    EXPECT_EQ(UseCount("VLMTESTLOG"), 2u);

    EXPECT_EQ(api_->Release(Table(0)), 0u);
    EXPECT_EQ(api_->Release(Table(0)), 0u);
    EXPECT_EQ(api_->Release(Table(0)), 0u);  // no lower bound
    EXPECT_EQ(UseCount("VLMTESTLOG"), 0xFFFFFFFFu);
    EXPECT_EQ(api_->Unregister("VLMTESTLOG"), 0u);
}

TEST_F(ServiceRegistry, TheEarliestOfTwoEntriesWinsUntilItIsRemoved) {
    ASSERT_EQ(api_->Register("VLMTWICE", 0, Table(0), nullptr), 0u);
    ASSERT_EQ(api_->Register("VLMTWICE", 0, Table(1), nullptr), 0u);
    void* table = nullptr;
    EXPECT_EQ(api_->Use("VLMTWICE", nullptr, &table), 0u);
    EXPECT_EQ(table, Table(0));
    EXPECT_EQ(api_->Unregister("VLMTWICE"), 0u);
    EXPECT_EQ(api_->Use("VLMTWICE", nullptr, &table), 0u);
    EXPECT_EQ(table, Table(1));
    EXPECT_EQ(api_->Unregister("VLMTWICE"), 0u);
    EXPECT_EQ(api_->Unregister("VLMTWICE"), ModRegCode::kNotFound);
}

TEST_F(ServiceRegistry, RemovingTheTailLetsTheNextEntryFollowThePreviousOne) {
    ASSERT_EQ(api_->Register("VLMA", 0, Table(0), nullptr), 0u);
    ASSERT_EQ(api_->Register("VLMB", 0, Table(1), nullptr), 0u);
    ASSERT_EQ(api_->Unregister("VLMB"), 0u);
    ASSERT_EQ(api_->Register("VLMC", 0, Table(2), nullptr), 0u);

    ModRegEntry* a = nullptr;
    ASSERT_EQ(ModReg_FindByName("VLMA", &a), 0u);
    ASSERT_NE(a->next, nullptr);
    EXPECT_STREQ(a->next->name, "VLMC");
    EXPECT_EQ(a->next->next, nullptr);
    EXPECT_EQ(api_->Unregister("VLMA"), 0u);
    EXPECT_EQ(api_->Unregister("VLMC"), 0u);
}

TEST_F(ServiceRegistry, UnknownNamesAndTablesChangeNothing) {
    std::uint32_t flags = 99;
    void* table = Table(3);
    EXPECT_EQ(api_->Use("VLMNONE", &flags, nullptr), ModRegCode::kBadArgument);
    EXPECT_EQ(api_->Use("VLMNONE", &flags, &table), ModRegCode::kNotFound);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(table, Table(3));
    EXPECT_EQ(api_->Query("VLMNONE", &flags, &table, nullptr), ModRegCode::kNotFound);
    EXPECT_EQ(api_->Set("VLMNONE", 1, Table(0), nullptr), ModRegCode::kNotFound);
    EXPECT_EQ(api_->Release(Table(3)), ModRegCode::kNotFound);
    EXPECT_EQ(api_->Unregister("VLMNONE"), ModRegCode::kNotFound);
    ModRegEntry* entry = reinterpret_cast<ModRegEntry*>(Table(3));
    EXPECT_EQ(ModReg_FindByTable(Table(3), &entry), ModRegCode::kNotFound);
    EXPECT_EQ(entry, nullptr);
}

std::uint32_t g_callbackReason = 0;
bool g_listedAtCallback = false;
std::uint32_t RecordCallback(std::uint32_t reason) {
    g_callbackReason = reason;
    g_listedAtCallback = ModReg_FindByName("VLMCALLED", nullptr) == 0;
    return 0;
}

TEST_F(ServiceRegistry, TheCallbackRunsOnceTheEntryIsListedAndSetKeepsTheCount) {
    ASSERT_EQ(api_->Register("VLMCALLED", 1, Table(0), RecordCallback), 0u);
    EXPECT_EQ(g_callbackReason, 1u);
    EXPECT_TRUE(g_listedAtCallback);

    void* table = nullptr;
    ASSERT_EQ(api_->Use("VLMCALLED", nullptr, &table), 0u);
    EXPECT_EQ(api_->Set("VLMCALLED", 5, Table(1), nullptr), 0u);
    std::uint32_t flags = 0;
    ModRegCallback callback = RecordCallback;
    EXPECT_EQ(api_->Query("VLMCALLED", &flags, &table, &callback), 0u);
    EXPECT_EQ(flags, 5u);
    EXPECT_EQ(table, Table(1));
    EXPECT_EQ(callback, nullptr);
    EXPECT_EQ(UseCount("VLMCALLED"), 1u);
    EXPECT_EQ(api_->Unregister("VLMCALLED"), 0u);
}

QcoStatus FailingAllocate(VlmPool*, std::uint32_t, void** block) {
    *block = nullptr;
    return VlmMemCode::kNoMemory;
}
QcoStatus FillFailingPool(std::uint32_t, VlmPool* pool) {
    Pool_FillCrtFunctions(pool);
    pool->allocate = FailingAllocate;
    return 0;
}

TEST_F(ServiceRegistry, AFailedAllocationRegistersNothingAndCallsNoCallback) {
    VlmMem_InitPools(FillFailingPool);
    g_callbackReason = 0;
    EXPECT_EQ(api_->Register("VLMCALLED", 0, Table(0), RecordCallback), ModRegCode::kNoMemory);
    VlmMem_GetApi(nullptr);
    EXPECT_EQ(g_callbackReason, 0u);
    EXPECT_EQ(ModReg_FindByName("VLMCALLED", nullptr), ModRegCode::kNotFound);
}

// Modules register, use and release services from the threads of the controls that load them: threads doing so at
// once, each under names of its own, find every service they registered and leave none behind.
TEST_F(ServiceRegistry, ThreadsRegisteringAtOnceFindTheirOwnAndLeaveNothingBehind) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    static char names[kThreads][16];
    static int tables[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        std::snprintf(names[t], sizeof(names[t]), "VLMTHREAD%d", t);
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                if (api_->Register(names[t], 0, &tables[t], nullptr) != 0) ++lost;
                void* table = nullptr;
                if (api_->Use(names[t], nullptr, &table) != 0 || table != &tables[t]) ++lost;
                if (api_->Release(&tables[t]) != 0) ++lost;
                if (api_->Unregister(names[t]) != 0) ++lost;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(lost.load(), 0);
    for (const char* name : names) EXPECT_EQ(ModReg_FindByName(name, nullptr), ModRegCode::kNotFound) << name;
}

}  // namespace
