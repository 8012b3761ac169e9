/*
 * Turns a recorded status code or client error code into readable text from the resource strings
 * and can show it in the control. Each lookup goes from the most specific string to a numeric
 * format, so a code without a text of its own can still give a message with its number. The show
 * functions build the text in a local buffer and hand it to QcoDisp_ShowMessage; nothing is kept
 * between calls.
 */
#include "qco/QcoErrorText.h"

#include <cstring>

#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/StatusTexts.h"
#include "qco/LaunchEnvironment.h"
#include "runtime/Format.h"

namespace {

constexpr std::uint32_t kWorkSize = 512;
constexpr std::uint32_t kStatusCodesWithText = 144;
constexpr std::uint32_t kEngineMissingCode = 1048;

// Client error codes by range: the first row that holds the code gives its string id. The engine's error texts come
// from the same rows but the client's own range.
struct ClientErrorRange {
    std::uint32_t first;
    std::uint32_t last;
    std::int64_t offset;  // string id = code + offset
    bool engineText;
};
// Row order decides where ranges overlap: 1402 lies in the fifth and the last row and gives id
// 1402 from the fifth, while 1399 reaches only the last and gives 23399.
constexpr ClientErrorRange kClientErrorRanges[] = {
    {1000000, 1000105, -976800, true},
    {1100000, 1100004, -1076600, true},
    {10000, 10092, 20000, true},
    {11001, 11001, 20000, true},
    {1400, 1432, 0, true},
    {1000, 1404, 22000, false},
};

std::uint32_t StringIdFor(std::uint32_t code, bool forEngine) {
    for (const ClientErrorRange& range : kClientErrorRanges) {
        if (forEngine && !range.engineText) continue;
        // The sum is made in 64 bits, which lets the offset be negative: 1000005 - 976800 = 23205.
        if (code >= range.first && code <= range.last) return static_cast<std::uint32_t>(code + range.offset);
    }
    return 0;
}

// Prints one of the code formats into the caller's buffer: 0, or 37 when the format is missing.
QcoStatus PrintFormat(std::uint32_t formatId, std::uint32_t code, char* buffer, std::uint32_t size) {
    char format[kWorkSize];
    if (LoadResourceString(formatId, format, sizeof format) != QcoCode::kOk) return QcoCode::kStringMissing;
    FormatBounded(std::span<char>(buffer, size), format, static_cast<int>(code));
    return QcoCode::kOk;
}

// The text of 1048 names the engine executable the launch could not start.
bool PrintEnginePath(char* buffer, std::uint32_t size) {
    // The buffer holds the format and also receives the result, so the format is copied out before
    // the print overwrites it.
    char format[kWorkSize];
    std::strncpy(format, buffer, sizeof format - 1);
    format[sizeof format - 1] = 0;
    char path[261];
    if (GetEngineExePath(path, sizeof path) != QcoCode::kOk) return false;
    FormatBounded(std::span<char>(buffer, size), format, path);
    return true;
}

}  // namespace

std::uint32_t QcoErr_ClientErrorStringId(std::uint32_t code) { return StringIdFor(code, false); }

std::uint32_t QcoErr_EngineErrorStringId(std::uint32_t code) { return StringIdFor(code, true); }

QcoStatus QcoErr_GetErrorText(QcoInstance /*instance*/, std::uint32_t code, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    // Codes from 144 up skip the direct string and go straight to the numeric format.
    if (code < kStatusCodesWithText && LoadResourceString(qco::kStrStatusBase + code, buffer, size) == QcoCode::kOk)
        return QcoCode::kOk;
    if (PrintFormat(qco::kStrStatusFormat, code, buffer, size) == QcoCode::kOk) return QcoCode::kOk;
    return LoadResourceString(qco::kStrGenericFailure, buffer, size);
}

QcoStatus QcoErr_GetClientErrorText(QcoInstance instance, std::uint32_t code, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    if (code == kEngineTextCode) {
        const char* engineText = QcoDisp_GetEngineErrorText(instance);
        // An engine text that would not fit with its terminator is not cut; the resource string
        // stands in for it.
        if (engineText != nullptr && std::strlen(engineText) < size) {
            std::strcpy(buffer, engineText);
            return QcoCode::kOk;
        }
    }
    const std::uint32_t id = code == kEngineTextCode ? qco::kStrEngineErrorText : QcoErr_ClientErrorStringId(code);
    if (id != 0 && LoadResourceString(id, buffer, size) == QcoCode::kOk) {
        if (code != kEngineMissingCode) return QcoCode::kOk;
        // Without a path the buffer still holds the raw format, which the numeric format below
        // then overwrites.
        if (PrintEnginePath(buffer, size)) return QcoCode::kOk;
    }
    return PrintFormat(qco::kStrClientErrorFormat, code, buffer, size);
}

QcoStatus QcoErr_ShowErrorText(QcoInstance instance, std::uint32_t code) {
    char text[kWorkSize];
    if (QcoErr_GetErrorText(instance, code, text, sizeof text) != QcoCode::kOk) return QcoCode::kStringMissing;
    return QcoDisp_ShowMessage(instance, text);
}

QcoStatus QcoErr_ShowClientErrorText(QcoInstance instance, std::uint32_t code) {
    char text[kWorkSize];
    if (QcoErr_GetClientErrorText(instance, code, text, sizeof text) != QcoCode::kOk) return QcoCode::kStringMissing;
    return QcoDisp_ShowMessage(instance, text);
}

QcoStatus QcoErr_ShowLastError(QcoInstance instance) {
    const std::uint32_t clientError = QcoInst_GetLastClientError(instance);
    // A client error goes before the status code because it is the more specific of the two. The
    // answer is kOk even when no text could be shown.
    if (clientError != 0)
        QcoErr_ShowClientErrorText(instance, clientError);
    else
        QcoErr_ShowErrorText(instance, QcoInst_GetLastError(instance));
    return QcoCode::kOk;
}
