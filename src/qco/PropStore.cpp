#include <cstring>
#include <new>

#include "qco/PropItem.h"
#include "qco/PropertyTable.h"

namespace {

bool EmptyName(const char* name) { return name == nullptr || name[0] == 0; }

int CopyValue(CPropItem* item, char* buffer, std::uint32_t size) {
    PropValueRead read(item);
    if (read.Text() == nullptr) return -1;
    return QcoCopyText(read.Text(), buffer, size);
}

}  // namespace

CQcoProp::CQcoProp(CQcoProp& other) : tagQcoProp(other) {
    live_.Assign(other.live_);
    saved_.Assign(other.saved_);
}

CQcoProp::~CQcoProp() {
    ClearLive();
    ClearSaved();
}

CQcoProp* CQcoProp::CopyConstruct(CQcoProp& other) { return new (std::nothrow) CQcoProp(other); }

void CQcoProp::DestructBody() {
    ClearLive();
    ClearSaved();
}

void CQcoProp::Reserved1() {}

void CQcoProp::ClearAll() {
    ClearLive();
    ClearSaved();
}

std::uint32_t CQcoProp::ClearLive() { return live_.DeleteAll(); }

std::uint32_t CQcoProp::ClearSaved() { return saved_.DeleteAll(); }

std::uint32_t CQcoProp::RevertToSaved() {
    CMutexGuard liveGuard = live_.Guard();
    live_.Assign(saved_);
    return live_.GetCount();
}

std::uint32_t CQcoProp::SaveSnapshot() {
    CMutexGuard liveGuard = live_.Guard();
    saved_.Assign(live_);
    return saved_.GetCount();
}

std::uint32_t CQcoProp::GetCount() const { return live_.GetCount(); }

template <typename Apply, typename Make>
int CQcoProp::FindOrAdd(const char* name, Apply apply, Make make) {
    if (EmptyName(name)) return -1;
    CMutexGuard guard = live_.Guard();
    const int position = live_.FindIndexHeld(name);
    if (position >= 0) {
        apply(live_.ItemAtHeld(position));
        return position;
    }
    CPropItem* item = make();
    if (item == nullptr) return -1;
    const int appended = live_.AppendHeld(item, 1);
    if (appended < 0) delete item;
    return appended;
}

int CQcoProp::SetULong(const char* name, std::uint32_t value) {
    return FindOrAdd(
        name, [value](CPropItem* item) { item->SetULong(value); },
        [name, value] { return CPropItem::ConstructULong(name, value); });
}

int CQcoProp::SetInt64(const char* name, std::int64_t value) {
    return FindOrAdd(
        name, [value](CPropItem* item) { item->SetInt64(value); },
        [name, value] {
            CPropItem* item = CPropItem::ConstructInt64(name, value);
            if (item != nullptr) item->SetFlags(0);  // no type tag and no attributes
            return item;
        });
}

int CQcoProp::SetLong(const char* name, std::int32_t value) {
    return FindOrAdd(
        name, [value](CPropItem* item) { item->SetLong(value); },
        [name, value] { return CPropItem::ConstructLong(name, value); });
}

int CQcoProp::SetBool(const char* name, BOOL value) {
    return FindOrAdd(
        name, [value](CPropItem* item) { item->SetBool(value); },
        [name, value] { return CPropItem::ConstructBool(name, value); });
}

int CQcoProp::SetString(const char* name, const char* value, std::uint32_t word) {
    if (value == nullptr) return -1;
    return FindOrAdd(
        name, [value, word](CPropItem* item) { item->SetValue(value, word); },
        [name, value, word]() -> CPropItem* { return new (std::nothrow) CPropItem(name, value, word); });
}

std::uint32_t CQcoProp::MergeFrom(CQcoProp& other) {
    CMutexGuard otherGuard = other.live_.Guard();
    for (std::uint32_t i = 0; i < other.live_.GetCount(); ++i) {
        CPropItem* item = other.live_.ItemAtHeld(static_cast<int>(i));
        if (item == nullptr) continue;
        PropValueRead read(item);
        if (read.Text() != nullptr) SetString(item->GetName(), read.Text(), item->GetFlags());
    }
    return GetCount();
}

int CQcoProp::GetNameAt(int position, char* buffer, std::uint32_t size) {
    CMutexGuard guard = live_.Guard();
    CPropItem* item = live_.ItemAtHeld(position);
    if (item == nullptr || item->GetName() == nullptr) return -1;
    return QcoCopyText(item->GetName(), buffer, size);
}

int CQcoProp::RemoveByName(const char* name) {
    CPropItem* item = live_.DetachByName(name);
    if (item == nullptr) return -1;
    delete item;
    return 0;
}

int CQcoProp::RemoveAt(int position) {
    CPropItem* item = live_.DetachAt(position);
    if (item == nullptr) return -1;
    delete item;
    return 0;
}

namespace {

template <typename Read>
int ReadNamed(CPropList& list, const char* name, Read read) {
    CMutexGuard guard = list.Guard();
    CPropItem* item = list.ItemAtHeld(list.FindIndexHeld(name));
    return item != nullptr && read(item) ? 0 : -1;
}

template <typename Read>
int ReadAt(CPropList& list, int position, Read read) {
    CMutexGuard guard = list.Guard();
    CPropItem* item = list.ItemAtHeld(position);
    return item != nullptr && read(item) ? 0 : -1;
}

}  // namespace

int CQcoProp::GetULongByName(const char* name, std::uint32_t* out) {
    return ReadNamed(live_, name, [out](CPropItem* item) { return item->GetULong(out) != 0; });
}
int CQcoProp::GetInt64ByName(const char* name, std::int64_t* out) {
    return ReadNamed(live_, name, [out](CPropItem* item) { return item->GetInt64(out) != 0; });
}
int CQcoProp::GetLongByName(const char* name, std::int32_t* out) {
    return ReadNamed(live_, name, [out](CPropItem* item) { return item->GetLong(out) != 0; });
}
int CQcoProp::GetBoolByName(const char* name, BOOL* out) {
    return ReadNamed(live_, name, [out](CPropItem* item) { return item->GetBool(out) != 0; });
}

int CQcoProp::GetStringByName(const char* name, char* buffer, std::uint32_t size) {
    CMutexGuard guard = live_.Guard();
    CPropItem* item = live_.ItemAtHeld(live_.FindIndexHeld(name));
    return item != nullptr ? CopyValue(item, buffer, size) : -1;
}

int CQcoProp::GetULongAt(int position, std::uint32_t* out) {
    return ReadAt(live_, position, [out](CPropItem* item) { return item->GetULong(out) != 0; });
}
int CQcoProp::GetInt64At(int position, std::int64_t* out) {
    return ReadAt(live_, position, [out](CPropItem* item) { return item->GetInt64(out) != 0; });
}
int CQcoProp::GetLongAt(int position, std::int32_t* out) {
    return ReadAt(live_, position, [out](CPropItem* item) { return item->GetLong(out) != 0; });
}
int CQcoProp::GetBoolAt(int position, BOOL* out) {
    return ReadAt(live_, position, [out](CPropItem* item) { return item->GetBool(out) != 0; });
}

int CQcoProp::GetStringAt(int position, char* buffer, std::uint32_t size) {
    CMutexGuard guard = live_.Guard();
    CPropItem* item = live_.ItemAtHeld(position);
    return item != nullptr ? CopyValue(item, buffer, size) : -1;
}

namespace {

constexpr std::uint32_t kLengthUnreadable = 43;

std::uint32_t ValueLength(CPropItem* item, std::uint32_t* out) {
    if (item == nullptr || out == nullptr) return kLengthUnreadable;
    PropValueRead read(item);
    if (read.Text() == nullptr) return kLengthUnreadable;
    *out = static_cast<std::uint32_t>(std::strlen(read.Text()) + 1);
    return 0;
}

}  // namespace

std::uint32_t CQcoProp::GetValueLengthAt(int position, std::uint32_t* out) {
    CMutexGuard guard = live_.Guard();
    return ValueLength(live_.ItemAtHeld(position), out);
}

std::uint32_t CQcoProp::GetValueLengthByName(const char* name, std::uint32_t* out) {
    CMutexGuard guard = live_.Guard();
    return ValueLength(live_.ItemAtHeld(live_.FindIndexHeld(name)), out);
}

std::uint32_t CQcoProp::GetNameLengthAt(int position, std::uint32_t* out) {
    CMutexGuard guard = live_.Guard();
    CPropItem* item = live_.ItemAtHeld(position);
    if (item == nullptr || item->GetName() == nullptr || out == nullptr) return kLengthUnreadable;
    *out = static_cast<std::uint32_t>(item->GetNameLength() + 1);
    return 0;
}

int CQcoProp::GetFlagsByName(const char* name, std::uint32_t* out) {
    if (out == nullptr) return -1;
    return ReadNamed(live_, name, [out](CPropItem* item) {
        *out = item->GetFlags();
        return true;
    });
}

int CQcoProp::GetFlagsAt(int position, std::uint32_t* out) {
    if (out == nullptr) return -1;
    return ReadAt(live_, position, [out](CPropItem* item) {
        *out = item->GetFlags();
        return true;
    });
}

namespace {

// Whether an item carries an attribute; a missing item carries none.
BOOL HasAttribute(const CPropItem* item, std::uint32_t attribute) {
    return item != nullptr ? item->HasFlag(attribute) : FALSE;
}

}  // namespace

BOOL CQcoProp::IsReadOnlyAt(int position) {
    CMutexGuard guard = live_.Guard();
    return HasAttribute(live_.ItemAtHeld(position), qco::kPropReadOnly);
}

BOOL CQcoProp::IsReadOnlyByName(const char* name) {
    CMutexGuard guard = live_.Guard();
    return HasAttribute(live_.ItemAtHeld(live_.FindIndexHeld(name)), qco::kPropReadOnly);
}

BOOL CQcoProp::IsHiddenAt(int position) {
    CMutexGuard guard = live_.Guard();
    return HasAttribute(live_.ItemAtHeld(position), qco::kPropHidden);
}

BOOL CQcoProp::IsHiddenByName(const char* name) {
    CMutexGuard guard = live_.Guard();
    return HasAttribute(live_.ItemAtHeld(live_.FindIndexHeld(name)), qco::kPropHidden);
}
