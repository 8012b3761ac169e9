#include "qco/ClientContext.h"

#include <windows.h>

#include <cstring>

#include "runtime/services/ClientLibrary.h"
#include "runtime/services/LockService.h"
#include "runtime/services/MemoryService.h"
#include "runtime/services/ModuleLoader.h"
#include "runtime/services/ServiceRegistry.h"
#include "runtime/Owners.h"

namespace {

constexpr std::uint32_t kNotAvailable = 3;
constexpr std::uint32_t kTooSmall = 4;

struct ClientContext {
    std::uint32_t value32 = 0;
    std::uint64_t value64 = 0;
    std::uint64_t shared[2] = {};
    void* pointer = nullptr;
    std::uint32_t words[4] = {};
    bool fileInfoRead = false;
    VlmModuleFileInfo fileInfo{};
    VlmVpHook hook = nullptr;
};

ClientContext g_context;
// The engine's modules on any thread read and write the context's values: each read or write of them, and the
// first read of the file's facts, is one step under this lock. A hook is called after it is let go.
SRWLOCK g_contextLock = SRWLOCK_INIT;

VlmVpHook CurrentHook() {
    const SrwExclusiveHold lock(g_contextLock);
    return g_context.hook;
}

bool IsHookId(std::uint32_t id) { return id >= 3001 && id <= 3998; }

// This module's own file: its name, DOS date and time and size, read once. The caller holds the context lock.
void ReadOwnFileInfo() {
    if (g_context.fileInfoRead) return;
    HMODULE self = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<const char*>(&ReadOwnFileInfo), &self);
    ::GetModuleFileNameA(self, g_context.fileInfo.path, sizeof g_context.fileInfo.path);
    WIN32_FIND_DATAA found{};
    HANDLE search = ::FindFirstFileA(g_context.fileInfo.path, &found);
    if (search != INVALID_HANDLE_VALUE) {
        ::FindClose(search);
        FILETIME local{};
        ::FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
        ::FileTimeToDosDateTime(&local, &g_context.fileInfo.fileDate, &g_context.fileInfo.fileTime);
        g_context.fileInfo.fileSize = found.nFileSizeLow;
    }
    g_context.fileInfoRead = true;
}

void* AsTable(const void* table) { return const_cast<void*>(table); }

const VlmVpApi kVlmVpApi{&VlmVp_GetContext,    nullptr, &VlmVp_SetValue, &VlmVp_GetValue, &VlmVp_SetContextHook,
                         &VlmVp_GetContextHook};

}  // namespace

void* VlmVp_GetContext() { return &g_context; }

void VlmVp_SetHook(VlmVpHook hook) {
    const SrwExclusiveHold lock(g_contextLock);
    g_context.hook = hook;
}

std::uint32_t VlmVp_SetContextHook(void* context, VlmVpHook hook) {
    if (context != &g_context) return kNotAvailable;
    VlmVp_SetHook(hook);
    return 0;
}

VlmVpHook VlmVp_GetContextHook(void* context) { return context == &g_context ? CurrentHook() : nullptr; }

const VlmVpApi* VlmVp_GetApi() { return &kVlmVpApi; }

std::uint32_t VlmVp_GetValue(void* /*context*/, std::uint32_t id, void* buffer, std::uint32_t size) {
    if (buffer == nullptr) return kNotAvailable;
    if (IsHookId(id)) {
        const VlmVpHook hook = CurrentHook();
        return hook != nullptr ? hook(id, buffer, size, false) : kNotAvailable;
    }
    const SrwExclusiveHold lock(g_contextLock);
    switch (id) {
        case 2:
            if (size < sizeof(std::uint32_t) + sizeof(std::uint64_t)) return kTooSmall;
            std::memcpy(buffer, &g_context.value32, sizeof g_context.value32);
            std::memcpy(static_cast<char*>(buffer) + 4, &g_context.value64, sizeof g_context.value64);
            return 0;
        case kVlmVpOwnFileInfo:
            if (size < sizeof(VlmModuleFileInfo)) return kTooSmall;
            ReadOwnFileInfo();
            std::memcpy(buffer, &g_context.fileInfo, sizeof g_context.fileInfo);
            return 0;
        case kVlmVpBuiltinSharedValue:
            if (size < sizeof g_context.shared) return kTooSmall;
            std::memcpy(buffer, g_context.shared, sizeof g_context.shared);
            return 0;
        case 2002:
            if (size != sizeof(void*)) return kTooSmall;
            std::memcpy(buffer, &g_context.pointer, sizeof(void*));
            return 0;
        case 2003:
        case 2004:
        case 2005:
        case 2006:
            if (size != sizeof(std::uint32_t)) return kTooSmall;
            std::memcpy(buffer, &g_context.words[id - 2003], sizeof(std::uint32_t));
            return 0;
        default: return kNotAvailable;
    }
}

std::uint32_t VlmVp_SetValue(void* /*context*/, std::uint32_t id, const void* buffer, std::uint32_t size) {
    if (buffer == nullptr) return kNotAvailable;
    if (IsHookId(id)) {
        const VlmVpHook hook = CurrentHook();
        return hook != nullptr ? hook(id, const_cast<void*>(buffer), size, true) : kNotAvailable;
    }
    const SrwExclusiveHold lock(g_contextLock);
    switch (id) {
        case 2:
            if (size < sizeof(std::uint32_t) + sizeof(std::uint64_t)) return kTooSmall;
            std::memcpy(&g_context.value32, buffer, sizeof g_context.value32);
            std::memcpy(&g_context.value64, static_cast<const char*>(buffer) + 4, sizeof g_context.value64);
            return 0;
        case kVlmVpBuiltinSharedValue:
            if (size < sizeof g_context.shared) return kTooSmall;
            std::memcpy(g_context.shared, buffer, sizeof g_context.shared);
            return 0;
        case 2002:
            // The pointer passed is the value stored.
            g_context.pointer = const_cast<void*>(buffer);
            return 0;
        case 2003:
        case 2004:
        case 2005:
        case 2006:
            if (size < sizeof(std::uint32_t)) return kTooSmall;
            std::memcpy(&g_context.words[id - 2003], buffer, sizeof(std::uint32_t));
            return 0;
        default: return kNotAvailable;
    }
}

std::uint32_t QcoClientLib_Start() {
    // The library's own services find the registry through the table it hands out.
    ModReg_GetApi(nullptr);
    const VlmMemApi* memory = nullptr;
    VlmMem_GetApi(&memory);
    if (const QcoStatus result = ModReg_Register("VLMMEM", 0, AsTable(memory), nullptr); result != 0) return result;
    if (const QcoStatus result = ModReg_Register("VLMVP", 0, AsTable(&kVlmVpApi), nullptr); result != 0) return result;
    if (const QcoStatus result = VlmSnc_Register(); result != 0) return result;
    return ClientLib_RegisterServices(&g_context);
}

void QcoClientLib_Stop() {
    ClientLib_UnregisterServices();
    VlmSnc_Unregister();
    ModReg_Unregister("VLMVP");
    ModReg_Unregister("VLMMEM");
}
