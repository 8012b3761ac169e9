/*
 * Looks up one named string in a file's version resource and copies it into the caller's buffer.
 * The resource is loaded into a heap block, its translation table gives the language and code
 * page, and these two form the path of the string table to search. The value is found as a pointer
 * into the block, so it has to be copied out before the block is freed.
 */
#include "qco/platform/FileVersion.h"

#include <windows.h>

#include <cstring>

#include "qco/QcoMem.h"
#include "runtime/Format.h"

namespace {

constexpr QcoStatus kNoVersionValue = 89;
// Without a translation table the strings are looked up as US English in the Western code page.
constexpr WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD kWesternCodePage = 1252;
// One entry of the translation table: a language and a code page.
constexpr UINT kTranslationEntryBytes = 2 * sizeof(WORD);

}  // namespace

const char* WinIpc_QueryVersionValue(const void* block, const char* prefix, const char* name) {
    if (block == nullptr || prefix == nullptr || name == nullptr) return nullptr;
    char query[256] = {};
    if (FormatBounded(std::span<char>(query), "%s%s", prefix, name) < 0) return nullptr;
    void* value = nullptr;
    UINT length = 0;
    // The pointer lies inside the block and ends with it; a value of length 0 counts as missing.
    if (!::VerQueryValueA(block, query, &value, &length) || value == nullptr || length == 0) return nullptr;
    return static_cast<const char*>(value);
}

QcoStatus WinIpc_GetFileVersionString(const char* path, const char* name, char* buffer, std::uint32_t size) {
    // Emptied before the first check, so a caller with a buffer finds an empty string after a
    // failure.
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    if (path == nullptr || name == nullptr) return kNoVersionValue;
    DWORD handle = 0;
    const DWORD blockSize = ::GetFileVersionInfoSizeA(path, &handle);
    if (blockSize == 0) return kNoVersionValue;
    void* block = QcoMem_Calloc(blockSize);
    if (block == nullptr) return QcoCode::kNoMemory;
    QcoStatus status = kNoVersionValue;
    if (::GetFileVersionInfoA(path, 0, blockSize, block)) {
        WORD language = kUsEnglish;
        WORD codePage = kWesternCodePage;
        void* translation = nullptr;
        UINT length = 0;
        if (::VerQueryValueA(block, "\\VarFileInfo\\Translation", &translation, &length) &&
            length >= kTranslationEntryBytes) {
            const auto* words = static_cast<const WORD*>(translation);
            language = words[0];
            codePage = words[1];
        }
        char prefix[64] = {};
        FormatBounded(std::span<char>(prefix), "\\StringFileInfo\\%04X%04X\\", language, codePage);
        const char* value = WinIpc_QueryVersionValue(block, prefix, name);
        if (value != nullptr) {
            const std::size_t valueLength = std::strlen(value);
            // The terminator needs room too: a value of 10 characters fits a size of 11 and is
            // refused at 10.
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
