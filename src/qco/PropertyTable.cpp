#include "qco/PropertyTable.h"

#include <algorithm>
#include <cstring>

#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "runtime/Format.h"

namespace qco {
namespace {

constexpr std::uint32_t CountAnyZoneRows() {
    std::uint32_t count = 0;
    for (const PropertyRow& row : kPropertyTable) count += row.anyZone ? 1 : 0;
    return count;
}
static_assert(CountAnyZoneRows() == 11);

constexpr std::uint32_t kWideNameChars = 256;

const PropertyRow* FindRow(const char* name) {
    if (name == nullptr) return nullptr;
    for (const PropertyRow& row : kPropertyTable)
        if (_stricmp(row.name, name) == 0) return &row;
    return nullptr;
}

bool NameToAnsi(const wchar_t* name, char (&out)[kWideNameChars]) {
    if (name == nullptr) return false;
    const int written = ::WideCharToMultiByte(CP_ACP, 0, name, -1, out, sizeof out, nullptr, nullptr);
    return written > 0;
}

bool IsText(const PropertyRow& row) { return row.type == PropType::kText; }

}  // namespace

const PropertyRow* FindPropertyRow(const char* name) { return FindRow(name); }

}  // namespace qco

using qco::kPropertyCount;
using qco::kPropertyTable;
using qco::PropertyRow;

QcoStatus QcoPropTab_GetCount(std::uint32_t* count) {
    if (count == nullptr) return QcoCode::kNullOutput;
    *count = kPropertyCount;
    return QcoCode::kOk;
}

QcoStatus QcoPropTab_LookupByName(const char* name, std::uint32_t* typeWord) {
    if (typeWord == nullptr) return QcoCode::kNullOutput;
    const PropertyRow* row = qco::FindPropertyRow(name);
    if (row == nullptr) return QcoCode::kNotFound;
    *typeWord = row->TypeWord();
    return QcoCode::kOk;
}

QcoStatus QcoPropTab_LookupByNameW(const wchar_t* name, std::uint32_t* typeWord) {
    if (typeWord == nullptr) return QcoCode::kNullOutput;
    char ansi[qco::kWideNameChars];
    if (!qco::NameToAnsi(name, ansi)) return QcoCode::kNotFound;
    return QcoPropTab_LookupByName(ansi, typeWord);
}

QcoStatus QcoPropTab_GetTypeById(std::uint32_t id, std::uint32_t* typeWord) {
    if (id >= kPropertyCount) return QcoCode::kBadPropertyId;
    if (typeWord == nullptr) return QcoCode::kNullOutput;
    *typeWord = kPropertyTable[id].TypeWord();
    return QcoCode::kOk;
}

namespace {

QcoStatus CheckListedRow(std::uint32_t id) {
    if (id >= kPropertyCount) return QcoCode::kBadPropertyId;
    if ((kPropertyTable[id].flags & qco::kPropHidden) != 0) return QcoCode::kReadOnlyProperty;
    return QcoCode::kOk;
}

}  // namespace

QcoStatus QcoPropTab_GetNameById(std::uint32_t id, char* buffer, std::uint32_t size) {
    if (const QcoStatus listed = CheckListedRow(id); listed != QcoCode::kOk) return listed;
    if (buffer == nullptr || size == 0) return QcoCode::kBadArgument;
    const char* name = kPropertyTable[id].name;
    const std::size_t length = std::min<std::size_t>(std::strlen(name), size - 1);
    std::memcpy(buffer, name, length);
    buffer[length] = 0;
    return QcoCode::kOk;
}

QcoStatus QcoPropTab_GetNameLengthById(std::uint32_t id, std::uint32_t* length) {
    if (const QcoStatus listed = CheckListedRow(id); listed != QcoCode::kOk) return listed;
    if (length == nullptr) return QcoCode::kNullOutput;
    *length = static_cast<std::uint32_t>(std::strlen(kPropertyTable[id].name) + 1);
    return QcoCode::kOk;
}

QcoStatus QcoPropTab_GetNameByIdW(std::uint32_t id, wchar_t* buffer, std::uint32_t length) {
    if (const QcoStatus listed = CheckListedRow(id); listed != QcoCode::kOk) return listed;
    if (buffer == nullptr || length == 0) return QcoCode::kBadArgument;
    // Row names are plain ASCII.
    const char* name = kPropertyTable[id].name;
    std::uint32_t i = 0;
    for (; name[i] != 0 && i + 1 < length; ++i) buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    buffer[i] = 0;
    return QcoCode::kOk;
}

QcoStatus QcoPropTab_GetNameLengthByIdW(std::uint32_t id, std::uint32_t* length) {
    return QcoPropTab_GetNameLengthById(id, length);
}

namespace {

QcoStatus CopyDefault(const PropertyRow& row, std::uint32_t* type, void* buffer, std::uint32_t size) {
    *type = row.TypeWord() & qco::kTagMask;
    if (qco::IsText(row)) {
        const char* text = row.defaultValue.text != nullptr ? row.defaultValue.text : "";
        const std::size_t needed = std::strlen(text) + 1;
        if (needed > size) return QcoCode::kBufferTooSmall;
        std::memcpy(buffer, text, needed);
        return QcoCode::kOk;
    }
    const std::int64_t number = row.defaultValue.number;
    std::memcpy(buffer, &number, sizeof number);
    return QcoCode::kOk;
}

}  // namespace

QcoStatus QcoPropTab_GetDefault(QcoInstance instance, std::uint32_t id, std::uint32_t* type, void* buffer,
                                std::uint32_t size) {
    QcoStatus result = QcoCode::kOk;
    if (id >= kPropertyCount)
        result = QcoCode::kBadPropertyId;
    else if (type == nullptr || buffer == nullptr || size < 8)
        result = QcoCode::kBadArgument;
    else
        result = CopyDefault(kPropertyTable[id], type, buffer, size);
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropTab_GetDefaultByName(QcoInstance instance, const char* name, std::uint32_t* type, void* buffer,
                                      std::uint32_t size) {
    const PropertyRow* row = qco::FindPropertyRow(name);
    QcoStatus result = QcoCode::kOk;
    if (row == nullptr)
        result = QcoCode::kNotFound;
    else if (type == nullptr || buffer == nullptr)
        result = QcoCode::kBadArgument;
    else if (!qco::IsText(*row) && size < 8)
        result = QcoCode::kBufferTooSmall;
    else
        result = CopyDefault(*row, type, buffer, size);
    return QcoInst_Record(instance, result);
}

QcoStatus QcoPropTab_GetDefaultSize(QcoInstance /*instance*/, std::uint32_t id, std::uint32_t* type,
                                    std::uint32_t* size) {
    if (id >= kPropertyCount) return QcoCode::kBadPropertyId;
    if (type == nullptr || size == nullptr) return QcoCode::kBadArgument;
    const PropertyRow& row = kPropertyTable[id];
    *type = row.TypeWord() & qco::kTagMask;
    if (qco::IsText(row))
        *size =
            row.defaultValue.text != nullptr ? static_cast<std::uint32_t>(std::strlen(row.defaultValue.text) + 1) : 0;
    else
        *size = 8;
    return QcoCode::kOk;
}

QcoStatus QcoPropTab_GetMaxLenById(std::uint32_t id, std::uint32_t* limit) {
    if (id >= kPropertyCount || kPropertyTable[id].maxLength == 0) return QcoCode::kNotFound;
    if (limit == nullptr) return QcoCode::kNullOutput;
    *limit = kPropertyTable[id].maxLength;
    return QcoCode::kOk;
}

QcoStatus QcoPropTab_GetMaxLenByNameW(const wchar_t* name, std::uint32_t* limit) {
    if (name == nullptr || limit == nullptr) return QcoCode::kBadArgument;
    for (const PropertyRow& row : kPropertyTable) {
        wchar_t wide[260];
        std::uint32_t i = 0;
        for (; row.name[i] != 0 && i + 1 < 260; ++i)
            wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(row.name[i]));
        wide[i] = 0;
        if (_wcsicmp(wide, name) != 0) continue;
        if (row.maxLength == 0) return QcoCode::kNotFound;
        *limit = row.maxLength;
        return QcoCode::kOk;
    }
    return QcoCode::kNotFound;
}

QcoStatus QcoPropTab_IsAnyZone(std::uint32_t id) {
    return id < kPropertyCount && kPropertyTable[id].anyZone ? QcoCode::kOk : QcoCode::kRefusedByZone;
}
