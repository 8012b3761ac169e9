// The loader's built-in road and its reads of the client library's context, in a process of their own: the
// loader's list starts here with this test's own record.
#include <gtest/gtest.h>

#include <cstring>

#include "qco/ClientContext.h"
#include "runtime/services/MemoryService.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/ServiceRegistry.h"

namespace {

int g_context;
std::uint32_t g_reads = 0;

void* GetContext() { return &g_context; }

// Answers the two values the loader reads: its own file (id 3) and the built-in modules' shared value (id 2001).
std::uint32_t GetValue(void* context, std::uint32_t id, void* buffer, std::uint32_t size) {
    if (context != &g_context) return 3;
    ++g_reads;
    if (id == kVlmVpOwnFileInfo && size == sizeof(VlmModuleFileInfo)) {
        VlmModuleFileInfo info{};
        info.fileDate = 0x5A21;
        info.fileTime = 0x6000;
        info.fileSize = 123456;
        std::strcpy(info.path, "C:/Program Files/Client/qdqel.ocx");
        std::memcpy(buffer, &info, sizeof(info));
        return 0;
    }
    if (id == kVlmVpBuiltinSharedValue && size >= 16) {
        const std::uint64_t values[2] = {0xC0FFEE, 0};
        std::memcpy(buffer, values, sizeof(values));
        return 0;
    }
    return 3;
}

VlmVpApi g_contextTable = {GetContext, nullptr, nullptr, GetValue, nullptr, nullptr};

std::uint64_t g_sharedSeen = 0;
std::uint32_t g_initCalls = 0;
std::uint32_t BuiltinInit(std::uint64_t shared, std::uint32_t reason, std::uintptr_t reserved) {
    if (reason == 1 && reserved == 0) {
        g_sharedSeen = shared;
        ++g_initCalls;
    }
    return 0;
}

std::uint32_t g_unloads = 0;
std::uint32_t BuiltinUnload(void*, void*, void*) {
    ++g_unloads;
    return 0;
}
const VlmModuleEntry kBuiltinEntries[] = {nullptr, BuiltinUnload};

std::uint32_t BuiltinLoad(VlmModuleRecord* record, std::uintptr_t) {
    record->table = kBuiltinEntries;
    return 0;
}

const VlmBuiltinModule kBuiltins[] = {
    {"Linked.DLL", BuiltinLoad, BuiltinInit},
    {"noentry.dll", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

TEST(BuiltinModules, StartFromTheTableAndShareTheContextsValue) {
    VlmMem_GetApi(nullptr);
    const ModRegApi* registry = nullptr;
    ModReg_GetApi(&registry);
    ASSERT_EQ(registry->Register("VLMVP", 0, &g_contextTable, nullptr), 0u);

    VlmModuleRecord own{};
    const VlmModuleApi* loader = nullptr;
    ASSERT_EQ(VlmModule_Init(&own, &loader, nullptr, kBuiltins), 0u);
    EXPECT_STREQ(own.name, "qdqel.ocx");  // the base name of the context's file, slashes turned
    EXPECT_EQ(own.fileDate, 0x5A21);
    EXPECT_EQ(own.fileTime, 0x6000);
    EXPECT_EQ(own.fileSize, 123456u);

    EXPECT_EQ(VlmModule_IsBuiltin("c:\\any\\LINKED.dll"), 1u);
    EXPECT_EQ(VlmModule_IsBuiltin("linked.dl"), 0u);
    EXPECT_EQ(VlmModule_GetBuiltinInit("linked.dll"), BuiltinInit);

    char name[] = "x/y/linked.dll";
    VlmModuleRecord record{};
    ASSERT_EQ(loader->Load(name, &record), 0u);
    EXPECT_EQ(record.flags & kVlmModuleFlagBuiltin, kVlmModuleFlagBuiltin);
    EXPECT_EQ(record.registry, registry);
    EXPECT_STREQ(record.name, "linked.dll");
    EXPECT_EQ(record.fileSize, 123456u);  // a built-in module carries the library's own file facts
    EXPECT_EQ(g_initCalls, 1u);
    EXPECT_EQ(g_sharedSeen, 0xC0FFEEu);

    VlmModuleRecord listed[2];
    std::uint16_t needed = 0;
    ASSERT_EQ(VlmModule_List(listed, sizeof(listed), &needed), 0u);
    EXPECT_EQ(needed, sizeof(listed));
    EXPECT_STREQ(listed[0].name, "linked.dll");  // newest first
    EXPECT_EQ(listed[0].handle, reinterpret_cast<void*>(kVlmModuleBuiltinHandle));
    EXPECT_STREQ(listed[1].name, "qdqel.ocx");

    char missing[] = "noentry.dll";
    VlmModuleRecord refused{};
    EXPECT_EQ(loader->Load(missing, &refused), VlmModuleCode::kNoEntry);

    EXPECT_EQ(loader->Unload(&record), 0u);
    EXPECT_EQ(g_unloads, 1u);
    VlmModule_List(nullptr, 0, &needed);
    EXPECT_EQ(needed, sizeof(VlmModuleRecord));

    // The context was read through the registry, and every use was given back.
    EXPECT_GE(g_reads, 3u);
    ModRegEntry* entry = nullptr;
    ASSERT_EQ(ModReg_FindByName("VLMVP", &entry), 0u);
    EXPECT_EQ(entry->useCount, 0u);
    VlmModule_Term();
    registry->Unregister("VLMVP");
}

}  // namespace
