// A module as the engine's run-time loaded modules are: it links nothing of the client library and reaches every
// service through the registry that its "Load" entry finds in the module record.
//
// Entries: 1 unload (gives every table back), 2 log (first: the folder for the log file, second: a text), 3 count
// (second: a u32 that receives the number of modules the loader lists).
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "runtime/services/LockService.h"
#include "runtime/services/MemoryService.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/PathService.h"
#include "runtime/services/ServiceRegistry.h"
#include "runtime/services/VlmLog.h"
#include "runtime/services/VlmOs.h"

namespace {

// What the entries answer when a step fails; 0 is success. Each step has a number of its own.
namespace FixtureCode {
inline constexpr std::uint32_t kNoRegistry = 1;
inline constexpr std::uint32_t kNoMemoryService = 2;
inline constexpr std::uint32_t kNoContextBlock = 3;
inline constexpr std::uint32_t kLogPathTooLong = 2;
inline constexpr std::uint32_t kLockFailed = 3;
inline constexpr std::uint32_t kServiceMissing = 4;
}  // namespace FixtureCode

struct FixtureContext {
    const ModRegApi* registry;
    const VlmMemApi* memory;
    const VlmSncApi* locks;
    const VlmOsRecord* os;
    const VlmPathApi* paths;
    const VlmLogApi* log;
    const VlmModuleApi* modules;
    void* lock;
};

template <typename Table>
bool Take(const ModRegApi* registry, const char* name, const Table*& table) {
    void* found = nullptr;
    if (registry->Use(name, nullptr, &found) != 0) return false;
    table = static_cast<const Table*>(found);
    return true;
}

void GiveBack(const ModRegApi* registry, const void* table) {
    if (table != nullptr) registry->Release(const_cast<void*>(table));
}

std::uint32_t Unload(void* context, void* /*record*/, void* block) {
    auto* self = static_cast<FixtureContext*>(context);
    const auto* unload = static_cast<const VlmModuleUnloadBlock*>(block);
    if (self == nullptr || unload == nullptr || unload->size != sizeof(VlmModuleRecord)) return 1;
    const ModRegApi* registry = self->registry;
    const VlmMemApi* memory = self->memory;
    if (self->lock != nullptr) self->locks->DestroyLock(self->lock);
    GiveBack(registry, self->locks);
    GiveBack(registry, self->os);
    GiveBack(registry, self->paths);
    GiveBack(registry, self->log);
    GiveBack(registry, self->modules);
    memory->Free(kVlmPoolSecond, self);
    GiveBack(registry, memory);
    return 0;
}

std::uint32_t Log(void* context, void* first, void* second) {
    auto* self = static_cast<FixtureContext*>(context);
    if (self->locks == nullptr || self->os == nullptr || self->paths == nullptr || self->log == nullptr)
        return FixtureCode::kServiceMissing;
    LogOptions options{};
    options.options = kLogOptionFlush;
    options.classMask = 1;
    options.levelMask = 1;
    std::strcpy(options.fileName, static_cast<const char*>(first));
    if (self->paths->Append(options.fileName, "vlmfix.log") != 0) return FixtureCode::kLogPathTooLong;

    if (self->locks->Enter(self->lock, 1) != 0) return FixtureCode::kLockFailed;
    std::uint32_t result = self->log->Open(&options);
    if (result == 0) {
        self->log->Printf(1, 1, "%s (os %08X, family %u)", static_cast<const char*>(second), self->os->osVersion,
                          self->os->platformFamily);
        self->log->Close();
    }
    self->locks->Leave(self->lock);
    return result;
}

std::uint32_t Count(void* context, void* /*first*/, void* second) {
    auto* self = static_cast<FixtureContext*>(context);
    if (self->modules == nullptr) return FixtureCode::kServiceMissing;
    std::uint16_t needed = 0;
    self->modules->List(nullptr, 0, &needed);
    *static_cast<std::uint32_t*>(second) = needed / sizeof(VlmModuleRecord);
    return 0;
}

const VlmModuleEntry kEntries[] = {nullptr, Unload, Log, Count};

}  // namespace

extern "C" __declspec(dllexport) std::uint32_t Load(VlmModuleRecord* record, std::uintptr_t /*reserved*/) {
    const ModRegApi* registry = record->registry;
    if (registry == nullptr) return FixtureCode::kNoRegistry;
    const VlmMemApi* memory = nullptr;
    if (!Take(registry, "VLMMEM", memory)) return FixtureCode::kNoMemoryService;

    void* block = nullptr;
    if (memory->AllocZeroed(kVlmPoolSecond, sizeof(FixtureContext), &block) != 0) {
        GiveBack(registry, memory);
        return FixtureCode::kNoContextBlock;
    }
    auto* self = static_cast<FixtureContext*>(block);
    self->registry = registry;
    self->memory = memory;
    Take(registry, "VLMSNC", self->locks);
    Take(registry, "VLMOS", self->os);
    Take(registry, "vlmpath", self->paths);
    Take(registry, "VlmLog", self->log);
    Take(registry, "VLMMODULE", self->modules);
    if (self->locks != nullptr) self->locks->CreateLock(&self->lock);

    record->table = kEntries;
    record->context = self;
    return 0;
}
