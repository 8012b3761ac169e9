// The launch state of the KPX client: the connection-lease session context, the event-hub token and the launch
// mode's lease test. The transaction id and its breadcrumbs are in Kpx_ConnectLog.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "Telemetry/VlmAnalytics.h"
#include "lease/LeaseMgr.h"
#include "runtime/ByteReader.h"
#include "runtime/Format.h"
#include "runtime/SecMem.h"
#include "runtime/net/NetStub.h"
#include "runtime/settings/Settings.h"

namespace {

constexpr const char* kTraceModule = "QEL_ENG";
constexpr const char* kEndpointKeyName = "EndpointDevice_VlmEndpointKey";
constexpr std::uint32_t kEventHubParts = 9;
constexpr std::size_t kEventHubInitialSize = 1024;
constexpr std::size_t kEventHubMinFree = 260;
constexpr std::uint32_t kEventHubDecodedSize = 520;

// A zero-terminated copy of `length` bytes (a null source leaves it zero); null when the allocation fails.
char* CopyBytes(const std::uint8_t* source, std::uint32_t length) {
    auto* copy = static_cast<char*>(std::calloc(static_cast<std::size_t>(length) + 1, 1));
    if (copy != nullptr && source != nullptr) std::memcpy(copy, source, length);
    return copy;
}

void SetText(KpxLaunchText& field, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    char* copy = CopyBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (copy == nullptr) return;
    field.text = copy;
    field.length = static_cast<std::uint32_t>(bytes.size());
}

// Adopts a protected blob whose own length words lie inside its field; an unfit or refused blob counts as absent.
void SetSecret(ProtectedBlob*& fieldHandle, std::uint32_t& fieldLength, std::uint32_t* fieldTotal,
               std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    ByteReader reader(bytes);
    std::uint32_t total = 0;
    std::uint32_t clear = 0;
    ProtectedBlob* handle = nullptr;
    if (reader.ReadAt(0, total) && reader.ReadAt(4, clear) && total >= sizeof(ProtectedBlob) && total <= bytes.size()) {
        // The store reads the blob as a record: it gets an aligned copy of the bytes that the blob's first word
        // counts, which lie inside the field.
        if (void* aligned = std::malloc(total); aligned != nullptr) {
            std::memcpy(aligned, bytes.data(), total);
            handle = SecMem_Adopt(static_cast<const ProtectedBlob*>(aligned));
            SecureZeroMemory(aligned, total);
            std::free(aligned);
        }
    }
    fieldHandle = handle;
    fieldLength = handle != nullptr ? clear : 0;
    if (fieldTotal != nullptr) *fieldTotal = handle != nullptr ? total : 0;
}

// The fields of a context, each a view inside it; false when the context is short or a field overruns it.
struct ContextFields {
    std::span<const std::uint8_t> firstText, secondText, leaseFolder, gatewayTicket, sessionHostTicket, correlationId,
        further[3], telemetryData, oneMoreText, finalBlob;
    std::size_t telemetryOffset = 0;
};

bool SplitContext(ByteReader& reader, KpxCLSessionContext& head, ContextFields& fields) {
    if (!reader.Read(head)) return false;
    auto take = [&reader](std::uint32_t length, std::span<const std::uint8_t>& out) {
        const auto view = reader.Take(length);
        if (!view) return false;
        out = *view;
        return true;
    };
    std::span<const std::uint8_t> skipped;
    if (!take(head.firstTextLength, fields.firstText) || !take(head.secondTextLength, fields.secondText) ||
        !take(head.leaseFolderLength, fields.leaseFolder) || !take(head.gctLength, fields.gatewayTicket) ||
        !take(head.rctLength, fields.sessionHostTicket) || !take(head.skippedLengths[0], skipped) ||
        !take(head.skippedLengths[1], skipped) || !take(head.corrIdLength, fields.correlationId) ||
        !take(head.furtherTextLengths[0], fields.further[0]) || !take(head.furtherTextLengths[1], fields.further[1]) ||
        !take(head.furtherTextLengths[2], fields.further[2])) {
        return false;
    }
    fields.telemetryOffset = reader.Offset();
    return take(head.telemetryDataLength, fields.telemetryData) && take(head.oneMoreTextLength, fields.oneMoreText) &&
           take(head.finalBlobLength, fields.finalBlob);
}

void LoadEndpointKey(std::span<const std::uint8_t> folder) {
    if (folder.empty()) return;
    char* folderText = CopyBytes(folder.data(), static_cast<std::uint32_t>(folder.size()));
    if (folderText == nullptr) return;
    char* data = nullptr;
    std::uint32_t length = 0;
    if (lease::LeaseMgr_LoadKeys(&data, &length, folderText, static_cast<std::uint32_t>(folder.size()),
                                 kEndpointKeyName, static_cast<std::uint32_t>(std::strlen(kEndpointKeyName))) == 0 &&
        data != nullptr) {
        g_kpxLaunchState.endpointPublicKey.text = data;
        g_kpxLaunchState.endpointPublicKey.length = length;
    } else {
        std::free(data);
    }
    std::free(folderText);
}

// Read once per process.
bool OrnVexDisabled() {
    static const bool fOrnVexDisabled = Settings_GetBool("Server", "DisableORNVEX", FALSE) != FALSE;
    return fOrnVexDisabled;
}

// Joins "EventHubToken001".. into one heap text, stopping at the first empty value; null when nothing was read.
char* JoinEventHubToken(std::uint32_t* joinedLength) {
    std::size_t capacity = kEventHubInitialSize;
    auto* joined = static_cast<char*>(std::calloc(capacity, 1));
    if (joined == nullptr) return nullptr;
    std::size_t used = 0;
    for (std::uint32_t part = 1; part <= kEventHubParts; ++part) {
        char name[32];
        FormatBounded(name, "%s%03u", "EventHubToken", part);
        char value[kSettingsValueChars * 4] = {};
        Settings_GetString("QDClient", name, "", value, sizeof(value));
        const std::size_t length = std::strlen(value);
        if (length == 0) break;
        while (capacity - used - 1 < length || capacity - used < kEventHubMinFree) {
            auto* grown = static_cast<char*>(std::realloc(joined, capacity * 2));
            if (grown == nullptr) {
                std::free(joined);
                return nullptr;
            }
            std::memset(grown + capacity, 0, capacity);
            joined = grown;
            capacity *= 2;
        }
        std::memcpy(joined + used, value, length);
        used += length;
        joined[used] = '\0';
    }
    if (used == 0) {
        std::free(joined);
        return nullptr;
    }
    if (joinedLength != nullptr) *joinedLength = static_cast<std::uint32_t>(used);
    return joined;
}

}  // namespace

void Kpx_SetCLSessionContext(const void* context) {
    const bool disabled = OrnVexDisabled();
    if (context == nullptr) return;
    std::uint32_t total = 0;
    std::memcpy(&total, context, sizeof(total));

    // The context says how long it is; a context too short for its head or whose fields run past its end is not
    // taken at all.
    ByteReader reader(context, total);
    KpxCLSessionContext head{};
    ContextFields fields;
    if (!SplitContext(reader, head, fields)) {
        NET_TRACE(kTraceModule, "Kpx_SetCLSessionContext: ignoring a session context of %u bytes",
                  static_cast<unsigned>(total));
        return;
    }

    auto* copy = static_cast<std::uint8_t*>(std::malloc(total));
    if (copy == nullptr) return;
    std::memcpy(copy, context, total);
    g_kpxLaunchState.clSessionContext = copy;
    g_kpxLaunchState.clSessionContextSize = total;
    if (disabled) return;

    KpxLaunchState& state = g_kpxLaunchState;
    state.hostType = head.hostType;
    state.launchMode = head.launchMode;
    std::memcpy(state.launchWords, head.launchWords, sizeof(state.launchWords));
    state.launchValue = head.launchValue;

    SetText(state.firstText, fields.firstText);
    SetText(state.secondText, fields.secondText);
    LoadEndpointKey(fields.leaseFolder);
    SetSecret(state.gctHandle, state.gctLength, nullptr, fields.gatewayTicket);
    SetSecret(state.rctHandle, state.rctLength, nullptr, fields.sessionHostTicket);
    SetText(state.corrId, fields.correlationId);
    for (std::size_t i = 0; i < 3; ++i) SetText(state.furtherTexts[i], fields.further[i]);
    SetText(state.telemetryData, fields.telemetryData);
    if (!fields.telemetryData.empty() && state.telemetryData.text != nullptr) {
        NET_TRACE(kTraceModule, "%s: telemetryDataLen=%d, curOffset=%d, data=%s", "Kpx_SetCLSessionContext",
                  static_cast<int>(fields.telemetryData.size()), static_cast<int>(fields.telemetryOffset),
                  state.telemetryData.text);
    }
    SetText(state.oneMoreText, fields.oneMoreText);
    SetSecret(state.finalBlob.handle, state.finalBlob.length, &state.finalBlob.totalLength, fields.finalBlob);
}

char* Kpx_ReadEventHubToken(std::uint32_t* length) { return JoinEventHubToken(length); }

char* Kpx_ReadEventHubTokenDecoded() {
    std::uint32_t length = 0;
    char* joined = JoinEventHubToken(&length);
    if (joined == nullptr) return nullptr;
    char encoding[261] = {};
    Settings_GetString("QDClient", "EventHubTokenEncoding", "", encoding, sizeof(encoding));
    if (std::strncmp(encoding, "None", 4) == 0) return joined;

    auto* decoded = static_cast<char*>(std::calloc(kEventHubDecodedSize, 1));
    const std::int32_t status =
        decoded != nullptr ? AnalyticsDll_DecodeQORToken(joined, length, decoded, kEventHubDecodedSize) : 0;
    std::free(joined);
    // Without the decoder, or when it wrote nothing, there is no token: an unfilled buffer is not one.
    if (decoded != nullptr && (status == 0 || decoded[0] == '\0')) {
        std::free(decoded);
        return nullptr;
    }
    return decoded;
}

std::uint32_t Kpx_IsLeaseGatewayLaunch() {
    return g_kpxLaunchState.launchMode == 4 || g_kpxLaunchState.launchMode == 5 ? 1 : 0;
}
