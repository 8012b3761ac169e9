#include "runtime/services/ModuleLoader.h"

#include <cstdlib>
#include <cstring>

#include "runtime/Owners.h"
#include "runtime/services/CallsUp.h"

namespace {

// The list of loaded modules: linked, unlinked and walked under its lock, which no module call holds. Modules load
// and unload on the threads of the controls that use them.
VlmModuleRecord* g_listHead = nullptr;
SRWLOCK g_listLock = SRWLOCK_INIT;
// Set by the library's start and cleared by its stop, which the first control's start and the last control's end run.
const VlmBuiltinModule* g_builtins = nullptr;

constexpr VlmModuleApi kLoaderApi = {VlmModule_Load, VlmModule_Unload, VlmModule_List, VlmModule_CallEntry};

char FoldLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameBuiltinName(const char* left, const char* right) {
    for (;; ++left, ++right) {
        if (FoldLetter(*left) != FoldLetter(*right)) return false;
        if (*left == '\0') return true;
    }
}

const VlmBuiltinModule* FindBuiltin(const char* name) {
    if (g_builtins == nullptr || name == nullptr) return nullptr;
    for (const VlmBuiltinModule* entry = g_builtins; entry->name != nullptr; ++entry)
        if (SameBuiltinName(entry->name, name)) return entry;
    return nullptr;
}

// The base name of a text, without changing the caller's text.
const char* BaseNameOf(const char* text) {
    const char* base = text;
    for (const char* c = text; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/') base = c + 1;
    return base;
}

void CopyModuleName(char (&name)[kVlmModuleNameSize], const char* source) {
    std::memset(name, 0, sizeof(name));
    std::memcpy(name, source, strnlen(source, kVlmModuleNameSize - 1));
}

// Reads a value of the client library's context, when the context table is registered.
bool ReadContextValue(std::uint32_t id, void* buffer, std::uint32_t size) {
    const ModRegApi* registry = ModReg_KnownApi();
    if (registry == nullptr) return false;
    void* table = nullptr;
    if (registry->Use("VLMVP", nullptr, &table) != ModRegCode::kOk || table == nullptr) return false;
    const auto* context = static_cast<const VlmVpApi*>(table);
    bool read = false;
    if (context->GetContext != nullptr && context->GetValue != nullptr)
        read = context->GetValue(context->GetContext(), id, buffer, size) == 0;
    registry->Release(table);
    return read;
}

VlmModuleRecord* NewListRecord() { return static_cast<VlmModuleRecord*>(std::calloc(1, sizeof(VlmModuleRecord))); }

}  // namespace

char* Module_BaseName(char* text) {
    if (text == nullptr || *text == '\0') return text;
    char* base = text;
    for (char* c = text; *c != '\0'; ++c) {
        if (*c == '/') *c = '\\';
        if (*c == '\\') base = c + 1;
    }
    return base;
}

std::uint32_t VlmModule_IsBuiltin(const char* name) {
    return name != nullptr && FindBuiltin(BaseNameOf(name)) != nullptr ? 1 : 0;
}

VlmModuleBuiltinInit VlmModule_GetBuiltinInit(const char* name) {
    const VlmBuiltinModule* entry = name != nullptr ? FindBuiltin(BaseNameOf(name)) : nullptr;
    return entry != nullptr ? entry->init : nullptr;
}

QcoStatus VlmModule_Init(VlmModuleRecord* own, const VlmModuleApi** api, VlmModuleFiller filler,
                         const VlmBuiltinModule* builtins) {
    g_builtins = builtins;
    if (api != nullptr) *api = &kLoaderApi;

    VlmModuleRecord* listed = NewListRecord();
    if (listed == nullptr) return VlmModuleCode::kNoMemory;
    if (filler != nullptr) filler(own);

    VlmModuleFileInfo info{};
    ReadContextValue(kVlmVpOwnFileInfo, &info, sizeof(info));
    info.path[sizeof(info.path) - 1] = '\0';
    own->fileDate = info.fileDate;
    own->fileTime = info.fileTime;
    own->fileSize = info.fileSize;
    CopyModuleName(own->name, Module_BaseName(info.path));
    const SrwExclusiveHold hold(g_listLock);
    own->next = g_listHead;

    *listed = *own;
    listed->handle = nullptr;
    g_listHead = listed;
    return VlmModuleCode::kOk;
}

QcoStatus VlmModule_Term() {
    // Records of modules still loaded stay allocated and their libraries loaded.
    VlmModuleRecord* head = nullptr;
    {
        const SrwExclusiveHold hold(g_listLock);
        head = g_listHead;
        g_listHead = nullptr;
    }
    std::free(head);
    g_builtins = nullptr;
    return VlmModuleCode::kOk;
}

QcoStatus VlmModule_Load(char* name, VlmModuleRecord* record) {
    VlmModuleRecord* listed = NewListRecord();
    if (listed == nullptr) return VlmModuleCode::kNoMemory;
    record->registry = ModReg_KnownApi();

    const char* baseName = Module_BaseName(name);
    const VlmBuiltinModule* builtin = FindBuiltin(baseName);
    VlmModuleFileInfo info{};
    VlmModuleLoadEntry entry = nullptr;
    void* handle = nullptr;

    if (builtin == nullptr) {
        VlmModuleLibrary* library = nullptr;
        if (ModFile_Load(name, &library) != 0 || ModFile_GetInfo(library, &info) != 0) {
            ModFile_Free(library);
            std::free(listed);
            return VlmModuleCode::kLoadFailed;
        }
        ModFile_GetEntry(library, &entry);
        if (entry == nullptr) {
            ModFile_Free(library);
            std::free(listed);
            return VlmModuleCode::kNoEntry;
        }
        handle = library;
        record->flags &= ~kVlmModuleFlagBuiltin;
    } else {
        if (ModBuiltin_Load(baseName, builtin->init, &handle) != 0) {
            std::free(listed);
            return VlmModuleCode::kBuiltinFailed;
        }
        if (ModBuiltin_GetInfo(handle, &info) != 0) {
            std::free(listed);
            return VlmModuleCode::kLoadFailed;
        }
        entry = builtin->entry;
        if (entry == nullptr) {
            std::free(listed);
            return VlmModuleCode::kNoEntry;
        }
        record->flags |= kVlmModuleFlagBuiltin;
    }

    entry(record, 0);  // its result is not examined

    CopyModuleName(record->name, baseName);
    record->reserved0 = 0;
    record->reserved24 = 0;
    record->next = nullptr;
    record->fileDate = info.fileDate;
    record->fileTime = info.fileTime;
    record->fileSize = info.fileSize;

    *listed = *record;
    listed->handle = handle;
    const SrwExclusiveHold hold(g_listLock);
    listed->next = g_listHead;
    g_listHead = listed;
    return VlmModuleCode::kOk;
}

QcoStatus VlmModule_Unload(VlmModuleRecord* record) {
    VlmModuleUnloadBlock block{};
    block.size = sizeof(VlmModuleRecord);
    std::memcpy(block.name, record->name, sizeof(block.name));
    block.name[kVlmModuleNameSize - 1] = '\0';
    if (record->table != nullptr && record->table[1] != nullptr) record->table[1](record->context, record, &block);

    // Out of the list first, so that no other thread finds a module whose library is being freed.
    VlmModuleRecord* listed = nullptr;
    {
        const SrwExclusiveHold hold(g_listLock);
        VlmModuleRecord* previous = nullptr;
        listed = g_listHead;
        while (listed != nullptr && std::strncmp(listed->name, record->name, kVlmModuleNameSize) != 0) {
            previous = listed;
            listed = listed->next;
        }
        if (listed == nullptr) return VlmModuleCode::kOk;
        if (previous != nullptr)
            previous->next = listed->next;
        else
            g_listHead = listed->next;
    }

    if ((record->flags & kVlmModuleFlagKeepLoaded) == 0) {
        if ((listed->flags & kVlmModuleFlagBuiltin) != 0)
            ModBuiltin_Unload(listed->handle);
        else
            ModFile_Free(static_cast<VlmModuleLibrary*>(listed->handle));
    }
    std::free(listed);
    return VlmModuleCode::kOk;
}

QcoStatus VlmModule_List(void* buffer, std::uint16_t size, std::uint16_t* needed) {
    const SrwExclusiveHold hold(g_listLock);
    std::uint32_t count = 0;
    for (const VlmModuleRecord* listed = g_listHead; listed != nullptr; listed = listed->next) ++count;
    const std::uint32_t total = count * sizeof(VlmModuleRecord);
    if (needed != nullptr) *needed = static_cast<std::uint16_t>(total);
    if (buffer == nullptr || size < total) return VlmModuleCode::kBufferTooSmall;

    auto* out = static_cast<VlmModuleRecord*>(buffer);
    for (const VlmModuleRecord* listed = g_listHead; listed != nullptr; listed = listed->next) *out++ = *listed;
    return VlmModuleCode::kOk;
}

std::uint32_t VlmModule_CallEntry(VlmModuleRecord* record, std::uint16_t index, void* first, void* second) {
    return record->table[index](record->context, first, second);
}

QcoStatus ModFile_GetDateStamp(const char* path, std::uint16_t* date, std::uint16_t* time, std::uint32_t* size) {
    WIN32_FIND_DATAA found{};
    const UniqueFind search(::FindFirstFileA(path, &found));
    if (!search) return ::GetLastError();
    *size = found.nFileSizeLow;
    WORD dosDate = 0;
    WORD dosTime = 0;
    ::FileTimeToDosDateTime(&found.ftLastWriteTime, &dosDate, &dosTime);
    *date = dosDate;
    *time = dosTime;
    return 0;
}

QcoStatus ModFile_Load(const char* path, VlmModuleLibrary** library) {
    *library = nullptr;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint32_t size = 0;
    if (ModFile_GetDateStamp(path, &date, &time, &size) != 0) return ModFileCode::kLoadFailed;

    auto* loaded = static_cast<VlmModuleLibrary*>(std::calloc(1, sizeof(VlmModuleLibrary)));
    if (loaded == nullptr) return ModFileCode::kNoMemory;

    // No critical-error box while the library loads.
    const UINT previousMode = ::SetErrorMode(SEM_NOOPENFILEERRORBOX);
    HMODULE module = ::LoadLibraryA(path);
    ::SetErrorMode(previousMode);
    if (module == nullptr) {
        std::free(loaded);
        return ModFileCode::kLoadFailed;
    }
    auto entry = reinterpret_cast<VlmModuleLoadEntry>(reinterpret_cast<void*>(::GetProcAddress(module, "Load")));
    if (entry == nullptr) {
        ::FreeLibrary(module);
        std::free(loaded);
        return ModFileCode::kNoLoadEntry;
    }

    const std::size_t length = std::strlen(path);
    loaded->path = static_cast<char*>(std::malloc(length + 1));
    if (loaded->path != nullptr) std::memcpy(loaded->path, path, length + 1);
    loaded->fileDate = date;
    loaded->fileTime = time;
    loaded->fileSize = size;
    loaded->module = module;
    loaded->entry = entry;
    *library = loaded;
    return ModFileCode::kOk;
}

QcoStatus ModFile_Free(VlmModuleLibrary* library) {
    if (library == nullptr) return 1;
    if (library->module != nullptr) {
        ::FreeLibrary(library->module);
        library->module = nullptr;
    }
    std::free(library->path);
    std::free(library);
    return 0;
}

QcoStatus ModFile_GetEntry(const VlmModuleLibrary* library, VlmModuleLoadEntry* entry) {
    if (library == nullptr) return 1;
    *entry = library->entry;
    return 0;
}

QcoStatus ModFile_GetInfo(const VlmModuleLibrary* library, VlmModuleFileInfo* info) {
    if (library == nullptr) return 1;
    if (library->path != nullptr) {
        const std::size_t used = strnlen(info->path, sizeof(info->path));
        const std::size_t length = std::strlen(library->path);
        if (used < sizeof(info->path) && used + length + 1 <= sizeof(info->path))
            std::memcpy(info->path + used, library->path, length + 1);
    }
    info->fileDate = library->fileDate;
    info->fileTime = library->fileTime;
    info->fileSize = library->fileSize;
    return 0;
}

QcoStatus ModBuiltin_Load(const char* /*name*/, VlmModuleBuiltinInit init, void** handle) {
    // Read once; a thread that comes meanwhile waits for it.
    static const std::uint64_t builtinShared = [] {
        std::uint64_t values[2] = {};
        return ReadContextValue(kVlmVpBuiltinSharedValue, values, sizeof(values)) ? values[0] : 0;
    }();
    if (init != nullptr) init(builtinShared, 1, 0);
    *handle = reinterpret_cast<void*>(kVlmModuleBuiltinHandle);
    return 0;
}

QcoStatus ModBuiltin_Unload(void* handle) { return handle == reinterpret_cast<void*>(kVlmModuleBuiltinHandle) ? 0 : 1; }

QcoStatus ModBuiltin_GetInfo(void* handle, VlmModuleFileInfo* info) {
    if (handle != nullptr && handle != reinterpret_cast<void*>(kVlmModuleBuiltinHandle)) return 1;
    ReadContextValue(kVlmVpOwnFileInfo, info, sizeof(*info));
    return 0;
}
