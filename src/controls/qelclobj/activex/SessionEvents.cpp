// Session events: the client object hands the control each event code with its data, and the control turns it into
// the matching member of _IQELClientEvents (DISPID code + 2), after the zone gate and a user-readable trace line.
#include <olectl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "controls/qelclobj/activex/QELClient.h"
#include "controls/qelclobj/activex/SupportTrace.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/QcoInstance.h"
#include "qco/SessionCacheEntries.h"
#include "runtime/ByteReader.h"
#include "runtime/Trace.h"

namespace {

constexpr std::uint32_t kFirstEvent = 1;
constexpr std::uint32_t kLastEvent = 48;
constexpr DISPID kEventDispidOffset = 2;
constexpr DISPID kOnClick = 2;
constexpr DISPID kOnDisconnect = 7;

constexpr const char* kTracePrefix = "PQX-POSTLAUNCH::";
constexpr const char* kTraceSource = "QCO SDK:";

enum class Gate : std::uint8_t { kUngated, kZone, kZoneAndSafety };

// How an event's data record becomes its arguments.
enum class Data : std::uint8_t {
    kNone,
    kChannelName,     // ANSI name from byte 6
    kThreeLongs,      // u32 at 8, 12, 16
    kWindowCreated,   // u32 at 8, 16, 20, 24, 28
    kOneLong,         // u32 at 8
    kHandle,          // i64 at 8
    kUnsignedHandle,  // u64 at 8
    kTwoHandles,      // i64 at 8 and 16
    kHandleAndLong,   // i64 at 8, i32 at 16
    kTwoUnsigned,     // u32 at 8 and 12, both unsigned
};

struct EventRow {
    const char* message;  // written first; null for none
    SupportTraceClass traceClass;
    Gate gate;
    const char* eventText;  // names the event in refusal and no-data messages
    Data data;
    std::uint32_t minimumSize;
    const char* noDataText;  // null: the event text
};

using enum SupportTraceClass;
using enum Gate;
using enum Data;

// Row N - 1 describes event code N.
constexpr std::array<EventRow, kLastEvent> kEvents = {{
    {"Connection successful.", kSuccess, kUngated, "Connection successful", Data::kNone, 0, nullptr},
    {"Connection failed.", kFailure, kUngated, "Connection failed", Data::kNone, 0, nullptr},
    {"Logon successful.", kSuccess, kUngated, "Logon successful", Data::kNone, 0, nullptr},
    {"Logon failed.", kFailure, kZone, "Logon failed", Data::kNone, 0, nullptr},
    {"Disconnect successful.", kSuccess, kUngated, "Disconnect successful", Data::kNone, 0, nullptr},
    {"Published application ran successfully.", kSuccess, kZone, "Published application ran successfully", Data::kNone,
     0, nullptr},
    {"Published application failed to run.", kFailure, kZoneAndSafety, "Published application failed to run",
     Data::kNone, 0, nullptr},
    {"QEL file found.", kSuccess, kUngated, "QEL file found", Data::kNone, 0, nullptr},
    {"Failure to find QEL file, session launch may fail.", kFailure, kUngated, "Failure to find QEL file", Data::kNone,
     0, nullptr},
    {"Initializing", kSuccess, kUngated, "Initializing", Data::kNone, 0, nullptr},
    {"Attempting to connect.", kSuccess, kUngated, "Attempting to connect", Data::kNone, 0, nullptr},
    {"Initializing properties", kSuccess, kUngated, "Initializing properties", Data::kNone, 0, nullptr},
    {"Failed to disconnect", kRefusal, kZoneAndSafety, "Failed to disconnect", Data::kNone, 0, nullptr},
    {"Failed to logoff", kRefusal, kZoneAndSafety, "Logoff failed", Data::kNone, 0, nullptr},
    {nullptr, kRefusal, kZoneAndSafety, "Data received", kChannelName, 20, nullptr},
    {nullptr, kRefusal, kUngated, "Window successfully re-sized", kThreeLongs, 20, nullptr},
    {nullptr, kRefusal, kUngated, "Window 'Window successfully moved", kThreeLongs, 20, nullptr},
    {"Window successfully created.", kSuccess, kUngated, "Window 'Window successfully created", kWindowCreated, 32,
     nullptr},
    {"Window successfully destroyed.", kSuccess, kUngated, "Window 'Window successfully destroyed", kOneLong, 12,
     nullptr},
    {nullptr, kRefusal, kZoneAndSafety, "Window successfully docked", Data::kNone, 0, nullptr},
    {nullptr, kRefusal, kZoneAndSafety, "Window successfully un-docked", Data::kNone, 0, nullptr},
    {nullptr, kRefusal, kZoneAndSafety, "Window successfully minimized", Data::kNone, 0, nullptr},
    {nullptr, kRefusal, kZoneAndSafety, "Window successfully maximized", Data::kNone, 0, nullptr},
    {nullptr, kRefusal, kUngated, "Window restored", Data::kNone, 0, nullptr},
    {nullptr, kRefusal, kZoneAndSafety, "Window made fullscreen", Data::kNone, 0, nullptr},
    {nullptr, kRefusal, kUngated, "Window 'Window hidden", kOneLong, 12, nullptr},
    {nullptr, kRefusal, kUngated, "Window 'Window successfully displayed", kOneLong, 12, nullptr},
    {nullptr, kRefusal, kZoneAndSafety, "Received window close request", Data::kNone, 0, nullptr},
    {"Sessions successfully disconnected.", kSuccess, kZoneAndSafety, "Sessions successfully disconnected", kHandle, 16,
     "Window 'Sessions successfully disconnected"},
    {"Session disconnect failed.", kRefusal, kZoneAndSafety, "Session disconnect failed", kHandle, 16,
     "Window 'Session disconnect failed"},
    {"Sessions successfully logged off.", kSuccess, kZoneAndSafety, "Sessions successfully logged off", kHandle, 16,
     "Window 'Sessions successfully logged off"},
    {"Sessions failed to log off.", kRefusal, kUngated, "Sessions failed to log off", kUnsignedHandle, 16, nullptr},
    {nullptr, kRefusal, kUngated, "Switching sessions", kTwoHandles, 24, nullptr},
    {nullptr, kRefusal, kZoneAndSafety, "Pending QCO events", kHandleAndLong, 24, nullptr},
    {"Session successfully attached.", kSuccess, kUngated, "Session successfully attached", kHandle, 16, nullptr},
    {"Session successfully detached.", kSuccess, kZoneAndSafety, "Session successfully detached", kHandle, 16, nullptr},
    {"Session Reliability (SR) warning state, possibly entering suspend state.", kWarning, kUngated,
     "Session Reliability warning", Data::kNone, 0, nullptr},
    {"QCO SDK event: Session Reliability (SR) unwarn state, possibly exiting suspend state.", kSuccess, kUngated,
     "Session Reliability unwarn", Data::kNone, 0, nullptr},
    {"QCO SDK event: Session Reliability (SR) disconnected.", kSuccess, kUngated, "Session Reliability disconnected",
     Data::kNone, 0, nullptr},
    {"Session Reliability (SR) reconnect successful.", kSuccess, kUngated, "Session Reliability reconnect", Data::kNone,
     0, nullptr},
    {"Auto Client Reconnect (ACR) reconnect successful.", kSuccess, kUngated, "Auto Client Reconnect reconnected",
     Data::kNone, 0, nullptr},
    {"Auto Client Reconnect (ACR) attempt failed", kRefusal, kUngated, "Auto Client Reconnect failed", Data::kNone, 0,
     nullptr},
    {nullptr, kRefusal, kUngated, "New desktop info", Data::kNone, 0, nullptr},
    {"Auto Client Reconnect (ACR) trying to reconnect...", kSuccess, kUngated, "Auto Client Reconnect reconnecting",
     Data::kNone, 0, nullptr},
    {"Lease launch succeeded.", kSuccess, kUngated, "Lease launch succeeded", kTwoUnsigned, 16, nullptr},
    {"Lease launch failed.", kFailure, kUngated, "Lease launch failed", Data::kNone, 0, nullptr},
    {nullptr, kRefusal, kUngated, "Visually ready", Data::kNone, 0, nullptr},
    {"Disconnect by broker successful.", kSuccess, kUngated, "Disconnect by broker successful", Data::kNone, 0,
     nullptr},
}};

// A VARIANT of `type` whose value `set` writes into its member for that type.
template <typename Set>
VARIANT MakeVariant(VARTYPE type, Set&& set) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = type;
    set(v);
    return v;
}
VARIANT Long(std::int32_t value) {
    return MakeVariant(VT_I4, [&](VARIANT& v) { v.lVal = value; });
}
VARIANT UnsignedLong(std::uint32_t value) {
    return MakeVariant(VT_UI4, [&](VARIANT& v) { v.ulVal = value; });
}
VARIANT Handle(std::int64_t value) {
    return MakeVariant(VT_I8, [&](VARIANT& v) { v.llVal = value; });
}
VARIANT UnsignedHandle(std::uint64_t value) {
    return MakeVariant(VT_UI8, [&](VARIANT& v) { v.ullVal = value; });
}

template <typename T>
T At(const ByteReader& reader, std::size_t offset) {
    T value{};
    reader.ReadAt(offset, value);
    return value;
}

// The arguments of an event from its record, which the caller has found long enough; false when none can be made.
bool ArgumentsOf(Data kind, const ByteReader& record, std::vector<VARIANT>& arguments) {
    switch (kind) {
        case Data::kNone: return true;
        case kChannelName: {
            std::string name;
            for (std::size_t offset = 6; offset < record.Size(); ++offset) {
                const char c = At<char>(record, offset);
                if (c == '\0') break;
                name.push_back(c);
            }
            VARIANT v;
            ::VariantInit(&v);
            v.vt = VT_BSTR;
            v.bstrVal = BstrFromAnsi(name.c_str());
            if (v.bstrVal == nullptr) return false;
            arguments.push_back(v);
            return true;
        }
        case kThreeLongs:
            for (std::size_t offset : {8, 12, 16}) arguments.push_back(Long(At<std::int32_t>(record, offset)));
            return true;
        case kWindowCreated:
            for (std::size_t offset : {8, 16, 20, 24, 28}) arguments.push_back(Long(At<std::int32_t>(record, offset)));
            return true;
        case kOneLong: arguments.push_back(Long(At<std::int32_t>(record, 8))); return true;
        case kHandle: arguments.push_back(Handle(At<std::int64_t>(record, 8))); return true;
        case kUnsignedHandle: arguments.push_back(UnsignedHandle(At<std::uint64_t>(record, 8))); return true;
        case kTwoHandles:
            arguments.push_back(Handle(At<std::int64_t>(record, 8)));
            arguments.push_back(Handle(At<std::int64_t>(record, 16)));
            return true;
        case kHandleAndLong:
            arguments.push_back(Handle(At<std::int64_t>(record, 8)));
            arguments.push_back(Long(At<std::int32_t>(record, 16)));
            return true;
        case kTwoUnsigned:
            arguments.push_back(UnsignedLong(At<std::uint32_t>(record, 8)));
            arguments.push_back(UnsignedLong(At<std::uint32_t>(record, 12)));
            return true;
    }
    return false;
}

// The trace line of an event whose handlers do not run, and why.
void WriteNotRun(const char* eventText, const char* reason) {
    SupportTrace_Write(kRefusal,
                       "%s%s For event '%s', the user provided code functionality will not be executed and user "
                       "application may misbehave. Reason: %s",
                       kTracePrefix, kTraceSource, eventText, reason);
}

void WriteRefusal(const char* eventText) { WriteNotRun(eventText, "Wrong Security Zone."); }

void WriteNoData(const char* text) { WriteNotRun(text, "No event data received."); }

}  // namespace

CProxy_IQELClientEvents::CProxy_IQELClientEvents(IUnknown* owner, IConnectionPointContainer* container)
    : events_(owner, container, DIID__IQELClientEvents, true) {}

void CProxy_IQELClientEvents::Fire(DISPID id, std::span<VARIANT> arguments) {
    // Automation takes the last argument first.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    events_.Fire(id, &params);
}

void CProxy_IQELClientEvents::Fire_OnReadyStateChange(LONG state) {
    VARIANT argument = Long(state);
    Fire(DISPID_READYSTATECHANGE, {&argument, 1});
}

void CProxy_IQELClientEvents::Fire_OnClick(LONG button, LONG x, LONG y, LONG keys) {
    std::array<VARIANT, 4> arguments = {Long(button), Long(x), Long(y), Long(keys)};
    Fire(kOnClick, arguments);
}

QcoStatus CQELClient::DispatchSessionEvent(std::uint32_t code, const void* data, std::uint32_t size) {
    const bool ignoreZones = IsIgnoreZones() == 1;
    // A host that asked for safe scripting before its page was known hears nothing.
    if (safetyMark_ != 0 && !ignoreZones) return QcoCode::kOk;
    if (code < kFirstEvent || code > kLastEvent) {
        QCO_TRACE_WARNING("event code %lu is out of range", static_cast<unsigned long>(code));
        return QcoCode::kOk;
    }
    const EventRow& row = kEvents[code - 1];
    if (row.message != nullptr) SupportTrace_Write(row.traceClass, "%s%s %s", kTracePrefix, kTraceSource, row.message);

    const bool zoneAllows = IsZoneTrusted() == 1;
    if (row.gate == kZone && !zoneAllows) {
        WriteRefusal(row.eventText);
        return QcoCode::kOk;
    }
    if (row.gate == kZoneAndSafety && !(zoneAllows && (safetyMark_ == 0 || ignoreZones))) {
        QcoInst_SetLastError(instance_, QcoCode::kRefusedByZone);
        WriteRefusal(row.eventText);
        return QcoCode::kRefusedByZone;
    }

    std::vector<VARIANT> arguments;
    if (row.data != Data::kNone) {
        if (data == nullptr || size < row.minimumSize) {
            WriteNoData(row.noDataText != nullptr ? row.noDataText : row.eventText);
            return QcoCode::kOk;
        }
        const ByteReader record(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size));
        if (!ArgumentsOf(row.data, record, arguments)) return QcoCode::kOk;
    }

    if (code == qco::EventConnect) connected_ = 1;
    if (code == qco::EventDisconnect || code == qco::EventDisconnectByBroker) {
        if (session_ != nullptr) {
            session_->Release();
            session_ = nullptr;
        }
    }
    // An allowed host may drive the headless session: its first two security bits are set before the page hears
    // of the connection or the attach. A failure is traced and the event still fires.
    constexpr std::uint32_t kHostDrivesSession = 0x3;
    if ((code == qco::EventConnect || code == qco::kEventSessionReattached) && hostAllowed_ == 1) {
        std::uint32_t flags = 0;
        QcoStatus status = QcoGetHeadlessSecurityFlags(instance_, &flags);
        if (status == QcoCode::kOk) status = QcoSetHeadlessSecurityFlags(instance_, flags | kHostDrivesSession);
        if (status != QcoCode::kOk) QCO_TRACE_ERROR("headless security flags not set: %u", status);
    }

    Fire(static_cast<DISPID>(code) + kEventDispidOffset, arguments);
    if (code == qco::EventDisconnectByBroker) Fire(kOnDisconnect, {});
    if (code == qco::EventDisconnect || code == qco::EventDisconnectByBroker) connected_ = 0;
    for (VARIANT& argument : arguments) ::VariantClear(&argument);
    return QcoCode::kOk;
}
