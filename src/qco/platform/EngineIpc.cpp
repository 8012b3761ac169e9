#include "qco/platform/EngineIpc.h"

#include <windows.h>

#include <cstring>

#include "qco/QcoMem.h"
#include "runtime/Format.h"

namespace {

constexpr QcoStatus kNoVersionValue = 89;

// The pointer into a version block for prefix + name, or null.
const char* QueryVersionValue(const void* block, const char* prefix, const char* name) {
    if (block == nullptr || prefix == nullptr || name == nullptr) return nullptr;
    char query[256] = {};
    if (FormatBounded(std::span<char>(query), "%s%s", prefix, name) < 0) return nullptr;
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(block, query, &value, &length) || value == nullptr || length == 0) return nullptr;
    return static_cast<const char*>(value);
}

}  // namespace

// The client-object log front writes nothing in this system.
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
        const char* value = QueryVersionValue(block, prefix, name);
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

namespace {

// Through UTF-16, as the system converts between two code pages.
std::int32_t ConvertAlloc(UINT from, UINT to, const char* text, char** copy) {
    if (text == nullptr || copy == nullptr) return E_INVALIDARG;
    *copy = nullptr;
    const int wideLength = ::MultiByteToWideChar(from, 0, text, -1, nullptr, 0);
    if (wideLength <= 0) return HRESULT_FROM_WIN32(::GetLastError());
    auto* wide = static_cast<wchar_t*>(QcoMem_Calloc(static_cast<std::size_t>(wideLength) * sizeof(wchar_t)));
    if (wide == nullptr) return E_OUTOFMEMORY;
    ::MultiByteToWideChar(from, 0, text, -1, wide, wideLength);
    std::int32_t result = 0;
    const int length = ::WideCharToMultiByte(to, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        result = HRESULT_FROM_WIN32(::GetLastError());
    } else if (auto* out = static_cast<char*>(QcoMem_Calloc(static_cast<std::size_t>(length)))) {
        ::WideCharToMultiByte(to, 0, wide, -1, out, length, nullptr, nullptr);
        *copy = out;
    } else {
        result = E_OUTOFMEMORY;
    }
    QcoMem_Free(wide);
    return result;
}

}  // namespace

std::int32_t AnsiToUtf8Alloc(const char* text, char** copy) { return ConvertAlloc(CP_ACP, CP_UTF8, text, copy); }

std::int32_t Utf8ToAnsiAlloc(const char* text, char** copy) { return ConvertAlloc(CP_UTF8, CP_ACP, text, copy); }
