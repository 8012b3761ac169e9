#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "qco/HexText.h"
#include "qco/PropStoreApi.h"
#include "qco/PropertyTable.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/QcoPropApi.h"
#include "qco/window/HostCallbacks.h"
#include "qco/window/QcoWnd.h"
#include "runtime/Format.h"
#include "runtime/Trace.h"
#include "runtime/services/RecordLogger.h"

namespace {

using qco::PropertyId;
using qco::PropHandler;
using qco::PropName;

constexpr std::uint32_t kNameBytes = 256;
constexpr std::uint32_t kValueBytes = 2084;

// The classes of the client-object log that the "Log..." properties switch.
constexpr std::uint32_t kLogClassConnect = 0x1;
constexpr std::uint32_t kLogClassErrors = 0x2;
constexpr std::uint32_t kLogClassTransmit = 0x4;
constexpr std::uint32_t kLogClassReceive = 0x8;
constexpr std::uint32_t kLogClassKeyboard = 0x10;

// The number a handler acts on. A text is read through the value words, else as a number with the current value
// as its fall-back; the other tags carry the number itself; a null value keeps the current value.
std::int64_t HandlerNumber(const void* value, std::uint32_t tag, std::int64_t current) {
    if (value == nullptr) return current;
    if (tag != qco::kTagText) {
        std::int64_t number = 0;
        std::memcpy(&number, value, sizeof number);
        return number;
    }
    const char* text = static_cast<const char*>(value);
    static constexpr const char* kOn[] = {"ON", "TRUE", "Yes", "Auto"};
    static constexpr const char* kOff[] = {"OFF", "FALSE", "No", "Manual"};
    for (const char* word : kOn)
        if (_stricmp(text, word) == 0) return 1;
    for (const char* word : kOff)
        if (_stricmp(text, word) == 0) return 0;
    return QcoUtil_ParseNumber(text, static_cast<std::uint32_t>(current));
}

const char* HandlerText(const void* value, std::uint32_t tag) {
    return tag == qco::kTagText ? static_cast<const char*>(value) : nullptr;
}

std::uint32_t Bit(std::uint32_t word, std::uint32_t bit, std::int64_t on) { return on != 0 ? word | bit : word & ~bit; }

void SetLogOption(QcoInstance instance, std::uint32_t bit, const void* value, std::uint32_t tag) {
    const std::uint32_t options = QcoInst_GetLogOptions(instance);
    QcoSetLogOptions(instance, Bit(options, bit, HandlerNumber(value, tag, (options & bit) != 0 ? 1 : 0)));
}

void SetLogClass(QcoInstance instance, std::uint32_t bit, const void* value, std::uint32_t tag) {
    const std::uint32_t mask = QcoInst_GetLogClassMask(instance);
    QcoSetLogClassMask(instance, Bit(mask, bit, HandlerNumber(value, tag, (mask & bit) != 0 ? 1 : 0)));
}

void HandleApplication(QcoInstance instance, const void* value, std::uint32_t tag) {
    CQcoProp* store = QcoInst_GetProps(instance);
    const char* address = PropName(PropertyId::Address);
    const char* program = PropName(PropertyId::InitialProgram);
    if (value == nullptr) {
        QcoProp_Remove(store, address);
        QcoProp_Remove(store, program);
        return;
    }
    const char* text = HandlerText(value, tag);
    if (text == nullptr) return;
    QcoProp_SetString(store, address, text, qco::Row(PropertyId::Address).TypeWord(), kPropChecked);
    const std::string initial = text[0] == '#' ? std::string(text) : "#" + std::string(text);
    QcoProp_SetString(store, program, initial.c_str(), qco::Row(PropertyId::InitialProgram).TypeWord(), kPropChecked);
}

void HandleTransportDriver(QcoInstance instance, const void* value, std::uint32_t tag) {
    const char* text = HandlerText(value, tag);
    if (text == nullptr) return;
    CQcoProp* store = QcoInst_GetProps(instance);
    const char* protocol = PropName(PropertyId::BrowserProtocol);
    if (std::strcmp(text, "TCP/IP") == 0)
        QcoProp_SetString(store, protocol, "HTTPonTCP", qco::Row(PropertyId::BrowserProtocol).TypeWord(), kPropChecked);
    else
        QcoProp_Remove(store, protocol);
}

void HandleScalingMode(QcoInstance instance, const void* value, std::uint32_t tag) {
    if (HandlerNumber(value, tag, 0) == 0) return;
    if (QcoInst_IsPassThrough(instance) != 0 || QcoDisp_GetAutoAppResize(instance) != 0)
        QcoProp_SetString(QcoInst_GetProps(instance), PropName(PropertyId::ScalingMode), "0",
                          qco::Row(PropertyId::ScalingMode).TypeWord(), kPropChecked);
}

void HandleUIActive(QcoInstance instance, const void* value, std::uint32_t tag) {
    const auto active = static_cast<std::uint32_t>(HandlerNumber(value, tag, QcoDisp_GetUIActive(instance)));
    QcoDisp_SetUIActive(instance, active);
    if (active != 1) return;
    char message[kValueBytes];
    if (QcoProp_GetString(QcoInst_GetProps(instance), PropName(PropertyId::CustomMessage), message, sizeof message,
                          kPropChecked) > 0)
        QcoDisp_SetCustomMessage(instance, message);
}

void RunHandler(PropHandler handler, QcoInstance instance, const void* value, std::uint32_t tag) {
    const char* text = HandlerText(value, tag);
    auto number = [&](std::int64_t current) { return HandlerNumber(value, tag, current); };
    switch (handler) {
        case PropHandler::kNone: break;
        case PropHandler::kStart: {
            const std::int64_t start = number(QcoInst_GetRestartState(instance));
            QcoInst_SetRestartState(instance, static_cast<std::uint32_t>(start));
            if (start == 1)
                QcoInst_ClearStateFlags(instance, qco::kBlockLaunched);
            else
                QcoSetConnectBlocker(instance, qco::kBlockLaunched);
            break;
        }
        case PropHandler::kBorder:
            QcoDisp_SetBorderWidth(instance, static_cast<std::uint16_t>(number(QcoDisp_GetBorderWidth(instance))));
            break;
        case PropHandler::kUIActive: HandleUIActive(instance, value, tag); break;
        case PropHandler::kCustomMessage: QcoDisp_SetCustomMessage(instance, text != nullptr ? text : ""); break;
        case PropHandler::kSessionEndAction:
            QcoInst_SetSessionEndAction(instance,
                                        static_cast<std::uint32_t>(number(QcoInst_GetSessionEndAction(instance))));
            break;
        case PropHandler::kQELFile:
            if (text == nullptr) break;
            QcoInst_SetLaunchFileUrl(instance, text);
            QcoInst_SetState(instance, qco::kStateNoLoadPending, 1);
            QcoHost_RequestLaunchFileLoad(instance, text);
            break;
        case PropHandler::kSRC:
            if (text != nullptr) QcoInst_SetLaunchFileUrl(instance, text);
            break;
        case PropHandler::kClientName: QcoInst_SetClientName(instance, text); break;
        case PropHandler::kAPPSRVINI: QcoInst_SetAppsrvIniPath(instance, text); break;
        case PropHandler::kMODULEINI: QcoSetModuleIniPath(instance, text); break;
        case PropHandler::kQDCLIENTINI: QcoSetQdclientIniPath(instance, text); break;
        case PropHandler::kTitle: QcoDisp_SetTitle(instance, text); break;
        case PropHandler::kConnectionEntry: QcoInst_SetConnectionEntry(instance, text); break;
        case PropHandler::kIconPath: QcoSetIconPath(instance, text); break;
        case PropHandler::kIconIndex:
            QcoSetIconIndex(instance, static_cast<std::uint16_t>(number(QcoInst_GetIconIndex(instance))));
            break;
        case PropHandler::kApplication: HandleApplication(instance, value, tag); break;
        case PropHandler::kLogAppend: SetLogOption(instance, kLogOptionAppend, value, tag); break;
        case PropHandler::kLogFlush: SetLogOption(instance, kLogOptionFlush, value, tag); break;
        case PropHandler::kLogConnect: SetLogClass(instance, kLogClassConnect, value, tag); break;
        case PropHandler::kLogErrors: SetLogClass(instance, kLogClassErrors, value, tag); break;
        case PropHandler::kLogTransmit: SetLogClass(instance, kLogClassTransmit, value, tag); break;
        case PropHandler::kLogReceive: SetLogClass(instance, kLogClassReceive, value, tag); break;
        case PropHandler::kLogKeyboard: SetLogClass(instance, kLogClassKeyboard, value, tag); break;
        case PropHandler::kLogFile:
            if (text != nullptr) QcoSetLogFileName(instance, text);
            break;
        case PropHandler::kLaunch:
            QcoInst_SetLaunchMode(instance, static_cast<std::uint32_t>(number(QcoInst_GetLaunchMode(instance))));
            break;
        case PropHandler::kBackgroundColor:
            QcoDisp_SetBackgroundColor(instance,
                                       static_cast<std::uint32_t>(number(QcoDisp_GetBackgroundColor(instance))));
            break;
        case PropHandler::kBorderColor:
            QcoDisp_SetBorderColor(instance, static_cast<std::uint32_t>(number(QcoDisp_GetBorderColor(instance))));
            break;
        case PropHandler::kTextColor:
            QcoDisp_SetTextColor(instance, static_cast<std::uint32_t>(number(QcoDisp_GetTextColor(instance))));
            break;
        case PropHandler::kTransportDriver: HandleTransportDriver(instance, value, tag); break;
        case PropHandler::kScrollbars:
            QcoDisp_SetScrollbars(instance, static_cast<std::uint32_t>(number(QcoDisp_GetScrollbars(instance))));
            break;
        case PropHandler::kAutoScale:
            QcoDisp_SetAutoScale(instance, static_cast<std::uint32_t>(number(QcoDisp_GetAutoScale(instance))));
            break;
        case PropHandler::kAutoAppResize:
            QcoDisp_SetAutoAppResize(instance, static_cast<std::uint32_t>(number(QcoDisp_GetAutoAppResize(instance))));
            break;
        case PropHandler::kControlWindowText:
            if (QcoDisp_GetUIActive(instance) != 0) QcoWnd_Invalidate(instance);
            break;
        case PropHandler::kCacheQELFile:
            QcoInst_SetCacheLaunchFile(instance,
                                       static_cast<std::uint32_t>(number(QcoInst_GetCacheLaunchFile(instance))));
            break;
        case PropHandler::kScalingMode: HandleScalingMode(instance, value, tag); break;
        case PropHandler::kIPCLaunch:
            QcoInst_SetIpcLaunch(instance, static_cast<std::uint32_t>(number(QcoInst_GetIpcLaunch(instance))));
            break;
    }
}

// Runs the handler of a row, guarding the callers (COM methods and callbacks) against any exception.
void Notify(const qco::PropertyRow* row, QcoInstance instance, const void* value, std::uint32_t tag) {
    if (row == nullptr || row->handler == PropHandler::kNone) return;
    try {
        RunHandler(row->handler, instance, value, tag);
    } catch (...) {
        QCO_TRACE_ERROR("handler of %s failed", row->name);
    }
}

CQcoProp* UserStore(QcoInstance instance) { return QcoInst_GetProps(instance); }

QcoStatus SetByName(QcoInstance instance, const char* name, const char* text, std::uint32_t ownTag,
                    const void* handlerValue, std::uint32_t handlerTag) {
    QcoInst_SetLastClientError(instance, 0);
    CQcoProp* store = UserStore(instance);
    if (instance == nullptr || store == nullptr) return QcoInst_Record(instance, QcoCode::kNoInstance);
    if (name == nullptr) return QcoInst_Record(instance, QcoCode::kBadArgument);
    const qco::PropertyRow* row = qco::FindPropertyRow(name);
    const std::uint32_t word = row != nullptr ? row->TypeWord() : ownTag;
    if (text == nullptr) {
        if (QcoProp_Exists(store, name) != 0 && QcoProp_Remove(store, name) != 0)
            return QcoInst_Record(instance, QcoCode::kNoSuchItem);
        Notify(row, instance, nullptr, qco::kTagText);
        return QcoInst_Record(instance, QcoCode::kOk);
    }
    // A read-only row may be set once while it is not stored; afterwards only the object writes it.
    if (store->IsReadOnlyByName(name)) return QcoInst_Record(instance, QcoCode::kReadOnlyProperty);
    if (QcoProp_SetString(store, name, text, word, kPropForced) < 0)
        return QcoInst_Record(instance, QcoCode::kStoreWriteFailed);
    Notify(row, instance, handlerValue, handlerTag);
    return QcoInst_Record(instance, QcoCode::kOk);
}

QcoStatus SetTyped(QcoInstance instance, const char* name, const char* text, std::uint32_t tag, std::int64_t number) {
    return SetByName(instance, name, text, tag, &number, tag);
}

QcoStatus DeleteByName(QcoInstance instance, const char* name) {
    CQcoProp* store = UserStore(instance);
    if (store == nullptr) return QcoCode::kNoInstance;
    if (QcoProp_Remove(store, name) != 0) return QcoCode::kNoSuchItem;
    QcoPropApi_NotifyDefault(instance, name);
    return QcoCode::kOk;
}

}  // namespace

namespace {

template <PropHandler Handler>
void HandlerEntry(QcoInstance instance, const void* value, std::uint32_t tag) {
    try {
        RunHandler(Handler, instance, value, tag);
    } catch (...) {
        QCO_TRACE_ERROR("a property handler failed");
    }
}

template <std::size_t... Index>
constexpr auto MakeHandlerEntries(std::index_sequence<Index...>) {
    return std::array<QcoPropHandler, sizeof...(Index)>{&HandlerEntry<static_cast<PropHandler>(Index)>...};
}

constexpr auto kHandlerEntries =
    MakeHandlerEntries(std::make_index_sequence<static_cast<std::size_t>(PropHandler::kIPCLaunch) + 1>());

}  // namespace

QcoPropHandler QcoPropTab_GetHandlerByName(const char* name) {
    const qco::PropertyRow* row = qco::FindPropertyRow(name);
    if (row == nullptr || row->handler == PropHandler::kNone) return nullptr;
    return kHandlerEntries[static_cast<std::size_t>(row->handler)];
}

std::uint32_t QcoPropApi_NotifyDefault(QcoInstance instance, const char* name) {
    std::uint32_t word = 0;
    if (const QcoStatus found = QcoPropTab_LookupByName(name, &word); found != QcoCode::kOk) return found;
    const qco::PropertyRow* row = qco::FindPropertyRow(name);
    // The handler is handed the real default: a text default as text, a number in its 8-byte slot, so that a
    // deleted property's effect ends with it.
    if (row->type == qco::PropType::kText) {
        Notify(row, instance, row->defaultValue.text, qco::kTagText);
        return QcoCode::kOk;
    }
    const std::int64_t number = row->defaultValue.number;
    Notify(row, instance, &number, row->TypeWord() & qco::kTagMask);
    return QcoCode::kOk;
}

std::uint32_t QcoPropApi_NotifyDefaultByIndex(QcoInstance instance, int position) {
    std::uint32_t length = 0;
    if (const QcoStatus got = QcoPropApi_GetPropNameLengthByIndex(instance, position, &length); got != QcoCode::kOk)
        return got;
    auto* name = static_cast<char*>(QcoMem_Alloc(length));
    if (name == nullptr) return QcoCode::kNoMemory;
    std::uint32_t result = QcoPropApi_GetPropNameByIndex(instance, position, name, length);
    if (result == QcoCode::kOk) result = QcoPropApi_NotifyDefault(instance, name);
    QcoMem_Free(name);
    return result;
}

QcoStatus QcoPropApi_SetProp(QcoInstance instance, const char* name, const char* value) {
    return SetByName(instance, name, value, qco::kTagText, value, qco::kTagText);
}

QcoStatus QcoPropApi_SetPropBool(QcoInstance instance, const char* name, BOOL value) {
    return SetTyped(instance, name, value != 0 ? "TRUE" : "FALSE", qco::kTagBool, value != 0 ? 1 : 0);
}

QcoStatus QcoPropApi_SetPropLong(QcoInstance instance, const char* name, std::int32_t value) {
    char text[16];
    FormatBounded(text, "%ld", static_cast<long>(value));
    return SetTyped(instance, name, text, qco::kTagLong, value);
}

QcoStatus QcoPropApi_SetPropULong(QcoInstance instance, const char* name, std::uint32_t value) {
    char text[16];
    FormatBounded(text, "%lu", static_cast<unsigned long>(value));
    return SetTyped(instance, name, text, qco::kTagNumber, value);
}

QcoStatus QcoPropApi_SetPropInt64(QcoInstance instance, const char* name, std::int64_t value) {
    char text[24];
    FormatBounded(text, "%lld", static_cast<long long>(value));
    return SetTyped(instance, name, text, qco::kTagNumber, value);
}

QcoStatus QcoPropApi_GetPropValue(QcoInstance instance, const char* name, char* buffer, std::uint32_t size) {
    QcoStatus result = QcoCode::kOk;
    if (UserStore(instance) == nullptr)
        result = QcoCode::kNoInstance;
    else if (name == nullptr)
        result = QcoCode::kBadArgument;
    else if (buffer == nullptr || size == 0)
        result = QcoCode::kNullOutput;
    else if (QcoProp_GetString(UserStore(instance), name, buffer, size, kPropChecked) < 0)
        result = QcoCode::kStoreReadFailed;
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropValueSize(QcoInstance instance, const char* name, std::uint32_t* size) {
    QcoStatus result = QcoCode::kOk;
    if (UserStore(instance) == nullptr)
        result = QcoCode::kNoInstance;
    else if (name == nullptr || size == nullptr)
        result = QcoCode::kBadArgument;
    else if (UserStore(instance)->IsHiddenByName(name) || QcoProp_GetValueLength(UserStore(instance), name, size) != 0)
        result = QcoCode::kStoreReadFailed;
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropBool(QcoInstance instance, const char* name, BOOL* value) {
    QcoStatus result = QcoCode::kOk;
    if (instance == nullptr || UserStore(instance) == nullptr)
        result = QcoCode::kNoInstance;
    else if (name == nullptr)
        result = QcoCode::kBadArgument;
    else if (value == nullptr)
        result = QcoCode::kNullOutput;
    else if (QcoProp_Exists(UserStore(instance), name) != 0 &&
             QcoProp_GetBool(UserStore(instance), name, value, kPropChecked) != 0)
        result = QcoCode::kStoreReadFailed;
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropCount(QcoInstance instance, std::uint32_t* count) {
    QcoStatus result = QcoCode::kOk;
    if (UserStore(instance) == nullptr)
        result = QcoCode::kNoInstance;
    else if (count == nullptr)
        result = QcoCode::kNullOutput;
    else
        *count = static_cast<std::uint32_t>(QcoProp_GetCount(UserStore(instance)));
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropNameByIndex(QcoInstance instance, int index, char* buffer, std::uint32_t size) {
    QcoStatus result = QcoCode::kOk;
    if (UserStore(instance) == nullptr)
        result = QcoCode::kNoInstance;
    else if (buffer == nullptr || size == 0)
        result = QcoCode::kNullOutput;
    else if (QcoProp_GetNameByIndex(UserStore(instance), index, buffer, size) < 0)
        result = QcoCode::kStoreReadFailed;
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropValueByIndex(QcoInstance instance, int index, char* buffer, std::uint32_t size) {
    QcoStatus result = QcoCode::kOk;
    if (UserStore(instance) == nullptr)
        result = QcoCode::kNoInstance;
    else if (buffer == nullptr || size == 0)
        result = QcoCode::kNullOutput;
    else if (QcoProp_GetStringByIndex(UserStore(instance), index, buffer, size, kPropChecked) < 0)
        result = QcoCode::kStoreReadFailed;
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropNameLengthByIndex(QcoInstance instance, int index, std::uint32_t* length) {
    if (UserStore(instance) == nullptr) return QcoInst_Record(instance, QcoCode::kNoInstance);
    if (length == nullptr) return QcoInst_Record(instance, QcoCode::kNullOutput);
    return QcoInst_Record(instance, QcoProp_GetNameLength(UserStore(instance), index, length));
}

QcoStatus QcoPropApi_GetPropValueLengthByIndex(QcoInstance instance, int index, std::uint32_t* length) {
    if (UserStore(instance) == nullptr) return QcoInst_Record(instance, QcoCode::kNoInstance);
    if (length == nullptr) return QcoInst_Record(instance, QcoCode::kNullOutput);
    if (UserStore(instance)->IsHiddenAt(index)) return QcoInst_Record(instance, QcoCode::kStoreReadFailed);
    return QcoInst_Record(instance, QcoProp_GetValueLengthByIndex(UserStore(instance), index, length));
}

QcoStatus QcoPropApi_DeleteProp(QcoInstance instance, const char* name) {
    if (name == nullptr) return QcoInst_Record(instance, QcoCode::kBadArgument);
    return QcoInst_Record(instance, DeleteByName(instance, name));
}

QcoStatus QcoPropApi_DeletePropByIndex(QcoInstance instance, int index) {
    CQcoProp* store = UserStore(instance);
    if (store == nullptr) return QcoInst_Record(instance, QcoCode::kNoInstance);
    // The name is taken before the removal, so that the removed property's handler is the one told.
    char name[kNameBytes];
    if (QcoProp_GetNameByIndex(store, index, name, sizeof name) < 0 || QcoProp_RemoveAt(store, index) != 0)
        return QcoInst_Record(instance, QcoCode::kNoSuchItem);
    QcoPropApi_NotifyDefault(instance, name);
    return QcoInst_Record(instance, QcoCode::kOk);
}

QcoStatus QcoPropApi_ClearProps(QcoInstance instance) {
    CQcoProp* store = UserStore(instance);
    if (store == nullptr) return QcoInst_Record(instance, QcoCode::kNoInstance);
    QcoProp_RemoveWritable(store);
    return QcoInst_Record(instance, QcoCode::kOk);
}

QcoStatus QcoPropApi_ResetProps(QcoInstance instance) {
    CQcoProp* store = UserStore(instance);
    if (store == nullptr) return QcoInst_Record(instance, QcoCode::kNoInstance);
    return QcoInst_Record(instance, QcoProp_Reset(store) >= 0 ? QcoCode::kOk : QcoCode::kStoreResetFailed);
}
