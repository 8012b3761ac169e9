#include "qco/platform/EngineIpc.h"

#include <windows.h>

#include <cstring>

#include "qco/QcoMem.h"
#include "qco/platform/PendingLaunches.h"
#include "runtime/Format.h"

namespace {
constexpr QcoStatus kNoVersionValue = 89;
}  // namespace

// PENDING: the rest of the engine IPC front end comes with the launch; this hook discards the line, as it will then.
std::uint32_t WinIpc_TraceHookStub(QcoInstanceRecord* /*instance*/, std::uint32_t /*logClass*/, std::uint32_t /*level*/,
                                   const char* /*text*/) {
    return 0;
}

QcoStatus WinIpc_GetFileVersionString(const char* path, const char* name, char* buffer, std::uint32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    if (path == nullptr || name == nullptr) return kNoVersionValue;
    DWORD handle = 0;
    const DWORD blockSize = ::GetFileVersionInfoSizeA(path, &handle);
    if (blockSize == 0) return kNoVersionValue;
    void* block = QcoMem_Calloc(blockSize);
    if (block == nullptr) return QcoCode::kNoMemory;
    QcoStatus status = kNoVersionValue;
    if (::GetFileVersionInfoA(path, 0, blockSize, block)) {
        // Without a translation table the strings are looked up as US English in the Western code page.
        WORD language = 0x0409;
        WORD codePage = 0x04E4;
        void* translation = nullptr;
        UINT length = 0;
        if (::VerQueryValueA(block, "\\VarFileInfo\\Translation", &translation, &length) && length >= 4) {
            const auto* words = static_cast<const WORD*>(translation);
            language = words[0];
            codePage = words[1];
        }
        char prefix[64] = {};
        FormatBounded(std::span<char>(prefix), "\\StringFileInfo\\%04X%04X\\", language, codePage);
        const char* value = WinIpc_QueryVersionValue(block, prefix, name);
        if (value != nullptr) {
            const std::size_t valueLength = std::strlen(value);
            if (buffer == nullptr || valueLength >= size) {
                status = QcoCode::kBufferTooSmall;
            } else {
                std::memcpy(buffer, value, valueLength + 1);
                status = QcoCode::kOk;
            }
        }
    }
    QcoMem_Free(block);
    return status;
}
