#include "controls/qelclobj/activex/SupportTrace.h"

#include <windows.h>
#include <evntprov.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "runtime/Ids.h"

namespace {

constexpr std::string_view kProviderName = "Wrenlog_ZntCommon";
constexpr std::string_view kEventName = "WNL Support trace";
constexpr UCHAR kLevel = 2;
constexpr UCHAR kTraceLoggingChannel = 11;
constexpr size_t kMessageBytes = 1024;

// Field types of the self-describing event format.
constexpr unsigned char kInInt32 = 7;
constexpr unsigned char kInAnsiString = 2;

// Data descriptor kinds that carry the two blobs rather than event data.
constexpr UCHAR kDescriptorEventMetadata = 1;
constexpr UCHAR kDescriptorProviderMetadata = 2;

void AppendText(std::vector<unsigned char>& blob, std::string_view text) {
    blob.insert(blob.end(), text.begin(), text.end());
    blob.push_back(0);
}

// A blob begins with its own size as a little-endian 16-bit number.
void StoreSize(std::vector<unsigned char>& blob) {
    const auto size = static_cast<std::uint16_t>(blob.size());
    blob[0] = static_cast<unsigned char>(size & 0xFF);
    blob[1] = static_cast<unsigned char>(size >> 8);
}

// The information class that hands a provider its traits; the cross compiler's headers do not name it.
constexpr auto kEventProviderSetTraits = static_cast<EVENT_INFO_CLASS>(2);

using EventSetInformationFunction = ULONG(WINAPI*)(REGHANDLE, EVENT_INFO_CLASS, PVOID, ULONG);

class Provider {
public:
    Provider() : traits_(SupportTrace_ProviderTraits()), metadata_(SupportTrace_EventMetadata()) {
        if (::EventRegister(&kSupportTraceProviderGuid, &Provider::EnableCallback, this, &handle_) != ERROR_SUCCESS) {
            handle_ = 0;
            return;
        }
        if (const EventSetInformationFunction setInformation = FindEventSetInformation()) {
            setInformation(handle_, kEventProviderSetTraits, traits_.data(), static_cast<ULONG>(traits_.size()));
        }
    }
    ~Provider() {
        if (handle_ != 0) ::EventUnregister(handle_);
        handle_ = 0;
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    bool IsEnabled() const {
        const UCHAR level = static_cast<UCHAR>(::InterlockedCompareExchange(const_cast<LONG*>(&level_), 0, 0));
        return handle_ != 0 && ::InterlockedCompareExchange(const_cast<LONG*>(&enabled_), 0, 0) != 0 &&
               (level == 0 || level >= kLevel);
    }

    void Write(std::int32_t traceClass, const char* message) const {
        EVENT_DESCRIPTOR descriptor{};
        descriptor.Level = kLevel;
        descriptor.Channel = kTraceLoggingChannel;
        EVENT_DATA_DESCRIPTOR data[4];
        ::EventDataDescCreate(&data[0], traits_.data(), static_cast<ULONG>(traits_.size()));
        data[0].Reserved = kDescriptorProviderMetadata;
        ::EventDataDescCreate(&data[1], metadata_.data(), static_cast<ULONG>(metadata_.size()));
        data[1].Reserved = kDescriptorEventMetadata;
        ::EventDataDescCreate(&data[2], &traceClass, sizeof traceClass);
        ::EventDataDescCreate(&data[3], message, static_cast<ULONG>(std::strlen(message) + 1));
        ::EventWriteTransfer(handle_, &descriptor, nullptr, nullptr, 4, data);
    }

private:
    // Records the level that sessions ask for; keywords are not used by these events.
    static void NTAPI EnableCallback(LPCGUID, ULONG isEnabled, UCHAR level, ULONGLONG, ULONGLONG,
                                     PEVENT_FILTER_DESCRIPTOR, PVOID context) {
        auto* provider = static_cast<Provider*>(context);
        ::InterlockedExchange(&provider->level_, level);
        ::InterlockedExchange(&provider->enabled_, isEnabled != 0 ? 1 : 0);
    }

    // Only from a library that is already loaded: the provider must not load one from a static initialiser.
    static EventSetInformationFunction FindEventSetInformation() {
        for (const wchar_t* name : {L"api-ms-win-eventing-provider-l1-1-0.dll", L"advapi32.dll"}) {
            HMODULE module = nullptr;
            if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name, &module)) continue;
            if (FARPROC found = ::GetProcAddress(module, "EventSetInformation"))
                return reinterpret_cast<EventSetInformationFunction>(reinterpret_cast<void*>(found));
        }
        return nullptr;
    }

    std::vector<unsigned char> traits_;
    std::vector<unsigned char> metadata_;
    REGHANDLE handle_ = 0;
    LONG enabled_ = 0;
    LONG level_ = 0;
};

Provider g_provider;

}  // namespace

std::vector<unsigned char> SupportTrace_ProviderTraits() {
    std::vector<unsigned char> blob(2, 0);
    AppendText(blob, kProviderName);
    StoreSize(blob);
    return blob;
}

std::vector<unsigned char> SupportTrace_EventMetadata() {
    std::vector<unsigned char> blob(2, 0);
    blob.push_back(0);  // no event tags
    AppendText(blob, kEventName);
    AppendText(blob, "Class");
    blob.push_back(kInInt32);
    AppendText(blob, "Message");
    blob.push_back(kInAnsiString);
    StoreSize(blob);
    return blob;
}

bool SupportTrace_IsEnabled() { return g_provider.IsEnabled(); }

void SupportTrace_Write(SupportTraceClass traceClass, const char* format, ...) {
    if (!g_provider.IsEnabled() || format == nullptr) return;
    auto* message = static_cast<char*>(std::calloc(kMessageBytes, 1));
    if (message == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    FormatBoundedV(std::span<char>(message, kMessageBytes), format, arguments);
    va_end(arguments);
    g_provider.Write(static_cast<std::int32_t>(traceClass), message);
    std::free(message);
}
