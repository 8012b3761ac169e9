// A stand-in for the analytics library that records every call as one line of text, for the telemetry tests.
// It reads the records it is given by their byte offsets, so a test sees the layout the caller really built.
// Built twice: whole, and without the newer property entry point (RECORDER_WITHOUT_V2).
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#define RECORDER_EXPORT extern "C" __declspec(dllexport)

namespace {

std::mutex g_lock;
std::string g_lines;
std::int32_t g_answer = 1;

void Record(const std::string& line) {
    const std::lock_guard lock(g_lock);
    g_lines += line + "\n";
}

std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

template <typename T>
T At(const void* base, std::size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(T));
    return value;
}

std::string Pairs(const void* pairs, std::uint32_t count) {
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i != 0) text += ",";
        text += Text(At<const char*>(pairs, i * 16)) + "=" + Text(At<const char*>(pairs, i * 16 + 8));
    }
    return text;
}

// The eight identity texts, the flags word and the dimension count of a configuration block.
std::string Configuration(const void* block) {
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i != 0) text += '|';
        text += Text(At<const char*>(block, i * 8));
    }
    text += " ninth=" + Text(At<const char*>(block, 64));
    text += " flags=" + std::to_string(At<std::uint32_t>(block, 72));
    text += " dims=" + std::to_string(At<std::int32_t>(block, 96));
    return text;
}

std::string Description(const void* description) {
    return "name=" + Text(At<const char*>(description, 0)) +
           " classZero=" + std::to_string(At<std::uint32_t>(description, 8)) +
           " pairs=" + Pairs(At<const void*>(description, 16), At<std::uint32_t>(description, 24)) +
           " config=" + Configuration(static_cast<const std::uint8_t*>(description) + 32);
}

std::string Event(const char* category, const char* action, const char* label, std::uint32_t value) {
    return Text(category) + "|" + Text(action) + "|" + Text(label) + "|" + std::to_string(value);
}

}  // namespace

RECORDER_EXPORT std::int32_t VlmAnalyticsLogEventWithProperties(const char* category, const char* action,
                                                                const char* label, std::uint32_t value,
                                                                const void* pairs, std::int32_t count,
                                                                std::uint8_t flag) {
    Record("WithProperties " + Event(category, action, label, value) +
           " pairs=" + Pairs(pairs, static_cast<std::uint32_t>(count)) + " flag=" + std::to_string(flag));
    return g_answer;
}

#ifndef RECORDER_WITHOUT_V2
RECORDER_EXPORT std::int32_t VlmAnalyticsLogEventWithPropertiesV2(const void* description, const void* configuration,
                                                                  const void* dimensions, std::uint32_t count,
                                                                  std::uint8_t flag, std::uint32_t mode) {
    Record("V2 " + Description(description) + " client=" + Configuration(configuration) + " clientDims=" +
           Pairs(dimensions, count) + " flag=" + std::to_string(flag) + " mode=" + std::to_string(mode));
    return g_answer;
}
#endif

RECORDER_EXPORT std::int32_t VlmAnalyticsForceLogEvent(const void* description, const void* configuration,
                                                       const void* dimensions, std::uint32_t count) {
    Record("Force " + Description(description) + " client=" + Configuration(configuration) +
           " clientDims=" + Pairs(dimensions, count));
    return g_answer;
}

RECORDER_EXPORT std::int32_t VlmAnalyticsLogEvent(const char* category, const char* action, const char* label,
                                                  std::uint32_t value) {
    Record("LogEvent " + Event(category, action, label, value));
    return g_answer;
}

RECORDER_EXPORT std::int32_t VlmAnalyticsLogEventSynchronous(const char* category, const char* action,
                                                             const char* label, std::uint32_t value) {
    Record("Synchronous " + Event(category, action, label, value));
    return g_answer;
}

RECORDER_EXPORT std::int32_t VlmAnalyticsLogEventWithQor(const char* category, const char* action, const char* label,
                                                         std::uint32_t value, std::uintptr_t qor) {
    Record("WithQor " + Event(category, action, label, value) + " qor=" + std::to_string(qor));
    return g_answer;
}

RECORDER_EXPORT std::int32_t VlmAnalyticsSetProperty(std::uintptr_t value, std::uint32_t kind) {
    Record("SetProperty " + std::to_string(value) + " " + std::to_string(kind));
    return g_answer;
}

RECORDER_EXPORT std::int32_t VlmAnalyticsSetCustomDimension(std::uintptr_t first, std::uintptr_t second) {
    Record("SetCustomDimension " + std::to_string(first) + " " + std::to_string(second));
    return g_answer;
}

RECORDER_EXPORT std::int32_t VlmAnalyticsIsQorTokenExpired(std::uintptr_t, std::uintptr_t, std::uintptr_t) {
    Record("IsQorTokenExpired");
    return g_answer;
}

RECORDER_EXPORT std::int32_t VlmAnalyticsGetCachedVoqConnectivity() {
    Record("GetCachedVoqConnectivity");
    return g_answer;
}

// Writes "decoded:" and the token, cut to the output.
RECORDER_EXPORT void DecodeQORToken(const char* token, std::uint32_t, char* output, std::uint32_t capacity) {
    Record("DecodeQORToken " + Text(token));
    const std::string decoded = "decoded:" + Text(token);
    if (output == nullptr || capacity == 0) return;
    const std::size_t copied = decoded.size() < capacity ? decoded.size() : capacity - 1;
    std::memcpy(output, decoded.data(), copied);
    output[copied] = '\0';
}

RECORDER_EXPORT std::int32_t GetCustomerIdFromQORToken(std::uintptr_t, std::uintptr_t, std::uintptr_t) {
    Record("GetCustomerIdFromQORToken");
    return g_answer;
}

// For the tests: the lines recorded since the last call, and the answer every call gives.
RECORDER_EXPORT std::int32_t RecorderTake(char* buffer, std::int32_t size) {
    const std::lock_guard lock(g_lock);
    const auto needed = static_cast<std::int32_t>(g_lines.size() + 1);
    if (buffer == nullptr || size < needed) return needed;
    std::memcpy(buffer, g_lines.c_str(), g_lines.size() + 1);
    g_lines.clear();
    return needed;
}

RECORDER_EXPORT void RecorderSetAnswer(std::int32_t answer) { g_answer = answer; }
