/*
 * Reads the launch settings into a record, turns the record into key/value pairs and sends them
 * with the "Termination" event through a context of its own. A separate process-wide context lives
 * in a function-local slot: it is created on demand, shared by the property setter and the domain
 * sender, and emptied on destroy. The record carries a loaded mark, so its settings are read once
 * and the property builders work on the stored texts. The conversions from wide text at the end
 * are strict or lenient by option, and the device id is read through the strict one.
 */
#include "Telemetry/LaunchTelemetry.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "Telemetry/Sinks.h"
#include "Telemetry/VlmAnalytics.h"
#include "env/device/DeviceUtilityFunctions.h"
#include "env/url/HostPort.h"
#include "runtime/Format.h"
#include "runtime/settings/Settings.h"

namespace {

constexpr char kSection[] = "QDClient";
constexpr std::size_t kTokenParts = 10;
constexpr std::size_t kTokenPartSize = 520;
// Ten parts of at most 519 characters plus one terminator need 5191 bytes, so a complete token
// fits.
constexpr std::size_t kAssembledTokenSize = 5200;

// The static is built on the first call, and C++ runs that build once even when threads race for
// it. Callers get the slot itself, not the context, so they can empty or refill it.
std::unique_ptr<Telemetry::Context>& ContextSlot() {
    static std::unique_ptr<Telemetry::Context> context =
        Telemetry::Context::Create("<DefaultDomain>", false, Telemetry::MakeNullLogger());
    return context;
}

// N comes from the array type, so the size passed on cannot disagree with the field, and a plain
// pointer does not compile. Emptying before the read and terminating after it keep the text within
// N bytes.
template <std::size_t N>
void ReadSetting(const char* key, char (&field)[N]) {
    field[0] = '\0';
    Settings_GetString(kSection, key, "", field, N);
    field[N - 1] = '\0';
}

// Serves buffers whose size is known only at run time. A null or zero-sized buffer is skipped, so
// a caller can leave out an output it does not want.
void ReadText(const char* key, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return;
    Settings_GetString(kSection, key, "", buffer, size);
    buffer[size - 1] = '\0';
}

// The event-hub endpoint, expiry and token; the token is assembled from ten numbered settings and decoded unless
// its encoding is "None".
std::int32_t ReadEventHub(char* endpoint, std::uint32_t endpointSize, char* token, std::uint32_t tokenSize,
                          char* expiry, std::uint32_t expirySize) {
    char encoding[260] = {};
    ReadSetting("EventHubTokenEncoding", encoding);
    ReadText("EventHubEndpoint", endpoint, endpointSize);
    ReadText("EventHubTokenExpiry", expiry, expirySize);

    auto assembled = std::make_unique<char[]>(kAssembledTokenSize);
    std::size_t length = 0;
    for (std::size_t i = 1; i <= kTokenParts; ++i) {
        char name[32] = {};
        // The names run from EventHubToken001 to EventHubToken010. An empty part adds nothing and
        // does not end the loop, so the parts after it still join on.
        FormatBounded(name, "%s%03d", "EventHubToken", static_cast<int>(i));
        char part[kTokenPartSize] = {};
        ReadSetting(name, part);
        const std::size_t partLength = std::strlen(part);
        // One byte stays reserved for the terminator: with 519 characters stored, room is 5200 - 1
        // - 519 = 4680.
        const std::size_t room = kAssembledTokenSize - 1 - length;
        const std::size_t copied = std::min(partLength, room);
        std::memcpy(assembled.get() + length, part, copied);
        length += copied;
    }
    assembled[length] = '\0';

    // Compares four characters, with case, so "None" and longer texts that begin with it copy the
    // token as it stands. An empty encoding leads to decoding.
    if (std::strncmp(encoding, "None", 4) != 0) {
        return AnalyticsDll_DecodeQORToken(assembled.get(), kAssembledTokenSize, token, tokenSize);
    }
    if (token == nullptr || tokenSize == 0) return 1;
    // With a tokenSize of 2600, at most 2599 characters are copied and the last byte ends the
    // text.
    const std::size_t copied = std::min<std::size_t>(length, tokenSize - 1);
    std::memcpy(token, assembled.get(), copied);
    token[copied] = '\0';
    return 0;
}

void AddStoreProperties(const LaunchTelemetryFields& record, PropertyList** list) {
    PropertyList_Add(list, "store_url", record.storeDiscoveryUrl);
    PropertyList_Add(list, "store_id", record.storeServiceRecordId);
    PropertyList_Add(list, "store_username", record.storeUsername);
    // Only the exact text "PX" is reported as Web; an empty launcher counts as InApp.
    PropertyList_Add(list, "launchSource", std::strcmp(record.launcher, "PX") == 0 ? "Web" : "InApp");
    // The three hub values go in together: one empty text leaves all of them out.
    if (record.eventHubToken[0] != '\0' && record.eventHubEndpoint[0] != '\0' &&
        record.eventHubTokenExpiry[0] != '\0') {
        PropertyList_Add(list, "eventhub_endpoint", record.eventHubEndpoint);
        PropertyList_Add(list, "eventhub_token", record.eventHubToken);
        PropertyList_Add(list, "eventhub_token_expiry", record.eventHubTokenExpiry);
    }
    if (record.customerId[0] != '\0') PropertyList_Add(list, "customer_id", record.customerId);
    if (record.transactionId[0] != '\0') PropertyList_Add(list, "transactionId", record.transactionId);
}

}  // namespace

// Builds a new context when DestroyTelemetryContext has emptied the slot; properties set on the
// earlier one are not carried over. The reference dies with the context, so do not keep it across
// a destroy.
Telemetry::Context& GetTelemetryContext() {
    std::unique_ptr<Telemetry::Context>& context = ContextSlot();
    if (!context) context = Telemetry::Context::Create("<DefaultDomain>", false, Telemetry::MakeNullLogger());
    return *context;
}

void DestroyTelemetryContext() { ContextSlot().reset(); }

void SetTelemetryContextProperty(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return;
    GetTelemetryContext().SetProperty(key, std::string(value), 0);
}

// The domain is set on the shared context and is not put back here. A value-initialised EventKind
// holds the first alternative at both levels, which is PlainEvent.
bool SendTelemetryEventWithDomain(const char* domain, const char* name) {
    if (domain == nullptr || name == nullptr) return false;
    Telemetry::Context& context = GetTelemetryContext();
    context.SetDomain(domain);
    return context.SendEvent(name, {}, Telemetry::EventKind{}, 0);
}

// Sets loaded as its last step, and later calls then return at once. The record must start with
// loaded cleared; the other fields need no preparation, because each is emptied before its read.
void LaunchFields_Read(LaunchTelemetryFields* record) {
    if (record == nullptr || record->loaded == 1) return;
    ReadSetting("TradmereDiscoveryURL", record->storeDiscoveryUrl);
    ReadSetting("StoreServiceRecordId", record->storeServiceRecordId);
    record->initialProgram[0] = '\0';
    Settings_GetStringUtf8(kSection, "InitialProgram", "", record->initialProgram, sizeof(record->initialProgram));
    record->initialProgram[sizeof(record->initialProgram) - 1] = '\0';
    ReadSetting("ConnectionBar", record->connectionBar);
    ReadSetting("LongCommandLine", record->longCommandLine);
    ReadSetting("CustomerId", record->customerId);
    ReadSetting("StoreUsername", record->storeUsername);
    ReadSetting("Launcher", record->launcher);
    ReadSetting("Address", record->address);
    ReadSetting("SSLProxyHost", record->gatewayHost);
    ReadSetting("SSLEnable", record->sslEnable);
    ReadSetting("Velmora-TransactionId", record->transactionId);
    // The correlation id is used only when the transaction id is empty. It lands in the same
    // field, so the property builders need not know which setting supplied it.
    if (record->transactionId[0] == '\0') ReadSetting("CorrelationId", record->transactionId);
    ReadSetting("IsCloudStore", record->cloudStore);
    record->eventHubEndpoint[0] = '\0';
    record->eventHubTokenExpiry[0] = '\0';
    record->eventHubToken[0] = '\0';
    ReadEventHub(record->eventHubEndpoint, sizeof(record->eventHubEndpoint), record->eventHubToken,
                 sizeof(record->eventHubToken), record->eventHubTokenExpiry, sizeof(record->eventHubTokenExpiry));
    record->loaded = 1;
}

std::int32_t LaunchFields_ReadEventHub(char* endpoint, std::uint32_t endpointSize, char* token, std::uint32_t tokenSize,
                                       char* expiry, std::uint32_t expirySize) {
    return ReadEventHub(endpoint, endpointSize, token, tokenSize, expiry, expirySize);
}

// Loads the record on first use, so callers need not call LaunchFields_Read before it.
void LaunchFields_AddStoreProperties(LaunchTelemetryFields* record, PropertyList** list) {
    if (record == nullptr) return;
    LaunchFields_Read(record);
    AddStoreProperties(*record, list);
}

bool IsTicketAddress(const char* text) {
    if (text == nullptr) return false;
    constexpr std::size_t kMostSeparators = 30;
    std::size_t positions[kMostSeparators] = {};
    std::size_t found = 0;
    for (std::size_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] != ';') continue;
        if (found == kMostSeparators) return false;
        positions[found++] = i;
    }
    return found >= 3 && positions[0] == 0 && positions[1] == 3;
}

bool LaunchFields_HasTicketAddress(const LaunchTelemetryFields* record) {
    return record != nullptr && record->address[0] != '\0' && IsTicketAddress(record->address);
}

// Does not load the settings itself, so LaunchFields_Read must have run; a zeroed record would be
// reported as Internal with an empty address. Both branches add the same three keys, so an earlier
// value in the list is replaced either way.
void LaunchFields_AddConnectionProperties(LaunchTelemetryFields* record, PropertyList** list) {
    if (record == nullptr) return;
    if (LaunchFields_HasTicketAddress(record)) {
        char host[260] = {};
        std::uint16_t port = 0;
        // On a nonzero result the returned host replaces the setting in the record, so later
        // readers of gatewayHost see it too. Otherwise the text is reported as it was read.
        if (GetGatewayHostUpper(record->gatewayHost, sizeof(record->gatewayHost), host, &port) != 0) {
            std::memcpy(record->gatewayHost, host, sizeof(host));
            record->gatewayHost[sizeof(record->gatewayHost) - 1] = '\0';
        }
        PropertyList_Add(list, "connectionType", "External");
        PropertyList_Add(list, "gatewayFQDN", record->gatewayHost);
        PropertyList_Add(list, "qvdIP", "");
    } else {
        PropertyList_Add(list, "connectionType", "Internal");
        PropertyList_Add(list, "gatewayFQDN", "");
        PropertyList_Add(list, "qvdIP", record->address);
    }
}

void LaunchFields_SendTermination() {
    try {
        std::unique_ptr<Telemetry::Context> context =
            Telemetry::Context::Create("Session", false, Telemetry::MakeNullLogger());
        PropertyList* list = nullptr;
        if (PropertyList_Create(&list) == 0) return;
        // make_unique value-initialises the record, which clears loaded so that the read below
        // takes place.
        auto record = std::make_unique<LaunchTelemetryFields>();
        LaunchFields_Read(record.get());
        AddStoreProperties(*record, &list);
        // Whether ConnectionBar has a text decides the type; what the text says does not matter.
        PropertyList_Add(&list, "type", record->connectionBar[0] != '\0' ? "Desktop" : "App");
        LaunchFields_AddConnectionProperties(record.get(), &list);
        context->SendEvent("Termination", list);
        PropertyList_Free(&list);
    } catch (...) {
        // Telemetry never stops the caller.
    }
}

std::optional<std::string> try_string_convert_to(const std::wstring& text, StringConvertOptions options) {
    // WideCharToMultiByte fails for a length of zero, so empty text is answered here as a success.
    if (text.empty()) return std::string();
    const UINT codePage = options.utf8 ? CP_UTF8 : CP_ACP;
    DWORD flags = 0;
    // Strict UTF-8 relies on WC_ERR_INVALID_CHARS, which makes the call fail on a lone surrogate.
    // The ANSI code page reports a replaced character through usedDefault instead; for CP_UTF8
    // that pointer has to be null or the call fails.
    if (!options.lenient && codePage == CP_UTF8) flags = WC_ERR_INVALID_CHARS;
    BOOL defaultUsed = FALSE;
    BOOL* usedDefault = (!options.lenient && codePage != CP_UTF8) ? &defaultUsed : nullptr;
    const int size = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, usedDefault);
    if (size <= 0 || defaultUsed) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    // The first call only measured. The explicit length leaves out the terminator, so size counts
    // text bytes alone: a single U+00E9 gives 2 in UTF-8.
    if (WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                            nullptr) != size) {
        return std::nullopt;
    }
    return out;
}

std::string string_convert_to(const std::wstring& text, StringConvertOptions options) {
    std::optional<std::string> converted = try_string_convert_to(text, options);
    if (converted) return *converted;
    const DWORD error = GetLastError();
    char message[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, message,
                   sizeof(message), nullptr);
    throw std::runtime_error(std::string("try_string_convert_to: ") + message);
}

// Converts strictly to UTF-8. A failed conversion and an exception both give an empty text, so the
// caller cannot tell them apart.
std::string GetDeviceIdText() {
    try {
        wchar_t buffer[MAX_PATH] = {};
        VelmoraUtility::DeviceUtilityFunctions device;
        device.GetDeviceId(buffer, MAX_PATH);
        return try_string_convert_to(buffer, StringConvertOptions{1, 0}).value_or(std::string());
    } catch (...) {
        return {};
    }
}
