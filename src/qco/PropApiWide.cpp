// The UTF-16 face of the property API: names and values pass the token scheme, so that text the code page cannot
// hold comes back whole.
#include "qco/PropStoreApi.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "qco/platform/TokenTable.h"

namespace {

constexpr std::uint32_t kNameBytes = 256;
constexpr std::uint32_t kValueBytes = 2084;

CQcoProp* UserStore(QcoInstance instance) { return QcoInst_GetProps(instance); }

bool ToAnsi(const wchar_t* text, char* buffer, std::uint32_t size) {
    return text != nullptr && WideToAnsiToken(text, buffer, size) != 0;
}

// Reads the value at an index (unforced) into a 2084-byte buffer.
QcoStatus ReadValueAt(QcoInstance instance, int index, char (&value)[kValueBytes]) {
    CQcoProp* store = UserStore(instance);
    if (store == nullptr) return QcoCode::kNoInstance;
    return QcoProp_GetStringByIndex(store, index, value, sizeof value, kPropChecked) >= 0 ? QcoCode::kOk
                                                                                          : QcoCode::kStoreReadFailed;
}

QcoStatus ReadValueW(QcoInstance instance, const wchar_t* name, char (&value)[kValueBytes]) {
    char ansi[kNameBytes];
    if (!ToAnsi(name, ansi, sizeof ansi)) return QcoCode::kNoInstance;
    CQcoProp* store = UserStore(instance);
    if (store == nullptr) return QcoCode::kNoInstance;
    return QcoProp_GetString(store, ansi, value, sizeof value, kPropChecked) >= 0 ? QcoCode::kOk
                                                                                  : QcoCode::kStoreReadFailed;
}

QcoStatus WideOut(const char* text, wchar_t* buffer, std::uint32_t length) {
    if (buffer == nullptr || length == 0) return QcoCode::kBadArgument;
    if (AnsiTokenToWide(text, nullptr, 0) > length) return QcoCode::kBufferTooSmall;
    AnsiTokenToWide(text, buffer, length);
    return QcoCode::kOk;
}

QcoStatus WideLength(const char* text, std::uint32_t* length) {
    if (length == nullptr) return QcoCode::kNullOutput;
    const std::uint32_t needed = AnsiTokenToWide(text, nullptr, 0);
    if (needed == 0) return 1;
    *length = needed;
    return QcoCode::kOk;
}

}  // namespace

QcoStatus QcoPropApi_SetPropW(QcoInstance instance, const wchar_t* name, const wchar_t* value) {
    char ansiName[kNameBytes];
    if (!ToAnsi(name, ansiName, sizeof ansiName)) return QcoInst_Record(instance, QcoCode::kNoInstance);
    if (value == nullptr) return QcoPropApi_SetProp(instance, ansiName, nullptr);
    char ansiValue[kValueBytes];
    if (!ToAnsi(value, ansiValue, sizeof ansiValue)) return QcoInst_Record(instance, QcoCode::kNoInstance);
    return QcoPropApi_SetProp(instance, ansiName, ansiValue);
}

QcoStatus QcoPropApi_SetPropBoolW(QcoInstance instance, const wchar_t* name, BOOL value) {
    char ansi[kNameBytes];
    if (!ToAnsi(name, ansi, sizeof ansi)) return QcoInst_Record(instance, QcoCode::kNoInstance);
    return QcoPropApi_SetPropBool(instance, ansi, value);
}

QcoStatus QcoPropApi_SetPropLongW(QcoInstance instance, const wchar_t* name, std::int32_t value) {
    char ansi[kNameBytes];
    if (!ToAnsi(name, ansi, sizeof ansi)) return QcoInst_Record(instance, QcoCode::kNoInstance);
    return QcoPropApi_SetPropLong(instance, ansi, value);
}

QcoStatus QcoPropApi_SetPropInt64W(QcoInstance instance, const wchar_t* name, std::int64_t value) {
    char ansi[kNameBytes];
    if (!ToAnsi(name, ansi, sizeof ansi)) return QcoInst_Record(instance, QcoCode::kNoInstance);
    return QcoPropApi_SetPropInt64(instance, ansi, value);
}

QcoStatus QcoPropApi_GetPropNameByIndexW(QcoInstance instance, int index, wchar_t* buffer, std::uint32_t length) {
    char name[kNameBytes];
    QcoStatus result = QcoPropApi_GetPropNameByIndex(instance, index, name, sizeof name);
    if (result == QcoCode::kOk) result = WideOut(name, buffer, length);
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropValueByIndexW(QcoInstance instance, int index, wchar_t* buffer, std::uint32_t length) {
    char value[kValueBytes];
    QcoStatus result = ReadValueAt(instance, index, value);
    if (result == QcoCode::kOk) result = WideOut(value, buffer, length);
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropValueW(QcoInstance instance, const wchar_t* name, wchar_t* buffer, std::uint32_t length) {
    char value[kValueBytes];
    QcoStatus result = ReadValueW(instance, name, value);
    if (result == QcoCode::kOk) result = WideOut(value, buffer, length);
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropNameLengthByIndexW(QcoInstance instance, int index, std::uint32_t* length) {
    char name[kNameBytes];
    CQcoProp* store = UserStore(instance);
    QcoStatus result = QcoCode::kOk;
    if (store == nullptr)
        result = QcoCode::kNoInstance;
    else if (QcoProp_GetNameByIndex(store, index, name, sizeof name) < 0)
        result = QcoCode::kStoreReadFailed;
    else
        result = WideLength(name, length);
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropValueLengthByIndexW(QcoInstance instance, int index, std::uint32_t* length) {
    char value[kValueBytes];
    QcoStatus result = ReadValueAt(instance, index, value);
    if (result == QcoCode::kOk) result = WideLength(value, length);
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_GetPropValueLengthW(QcoInstance instance, const wchar_t* name, std::uint32_t* length) {
    char value[kValueBytes];
    QcoStatus result = ReadValueW(instance, name, value);
    if (result == QcoCode::kOk) result = WideLength(value, length);
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropApi_DeletePropW(QcoInstance instance, const wchar_t* name) {
    char ansi[kNameBytes];
    if (!ToAnsi(name, ansi, sizeof ansi)) return QcoInst_Record(instance, QcoCode::kNoInstance);
    return QcoPropApi_DeleteProp(instance, ansi);
}
