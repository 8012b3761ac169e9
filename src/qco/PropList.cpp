#include <algorithm>
#include <cstring>
#include <new>

#include "qco/PropItem.h"
#include "qco/QcoMem.h"
#include "qco/platform/QcoMutex.h"

namespace {

int CompareText(const char* a, const char* b, bool caseInsensitive) {
    return caseInsensitive ? _stricmp(a, b) : std::strcmp(a, b);
}

bool Nameless(const CPropItem* item) { return item == nullptr || item->GetName() == nullptr; }

}  // namespace

CPropList::CPropList() : mutex_(QcoMutexCreate()) {}

CPropList::CPropList(const CPropList& other) : QcoCountedObject(), growBy_(other.growBy_), mutex_(QcoMutexCreate()) {
    Assign(const_cast<CPropList&>(other));
}

CPropList::~CPropList() {
    {
        CMutexGuard guard = Guard();
        if (items_ != nullptr) QcoMem_Free(items_);
        items_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }
    if (mutex_ != nullptr) QcoMutexClose(mutex_);
}

void CPropList::SetGrowBy(std::uint32_t step) { growBy_ = step; }

void CPropList::SetCaseInsensitive(std::uint32_t flag) { caseInsensitive_ = flag; }

std::uint32_t CPropList::GetCount() const { return count_; }

int CPropList::Add(const char* name, const char* value, std::uint32_t word, int sort) {
    auto* item = new (std::nothrow) CPropItem(name, value, word);
    if (item == nullptr) return -1;
    const int position = AddItem(item, sort);
    if (position < 0) delete item;
    return position;
}

int CPropList::AddItem(CPropItem* item, int sort) {
    if (item == nullptr) return -1;
    CMutexGuard guard = Guard();
    return AppendHeld(item, sort);
}

int CPropList::AddCopy(CPropItem* item, int sort) {
    if (item == nullptr) return -1;
    auto* copy = new (std::nothrow) CPropItem(*item);
    if (copy == nullptr) return -1;
    const int position = AddItem(copy, sort);
    if (position < 0) delete copy;
    return position;
}

int CPropList::AppendHeld(CPropItem* item, int sort) {
    if (count_ >= capacity_ && Grow(growBy_) < 0) return -1;
    if (count_ >= capacity_) return -1;
    const int position = static_cast<int>(count_);
    items_[count_++] = item;
    if (sort != 0)
        SortHeld();
    else
        sorted_ = false;
    return position;
}

void CPropList::ReleaseArray() {
    CMutexGuard guard = Guard();
    if (items_ != nullptr) QcoMem_Free(items_);
    items_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

CPropItem* CPropList::DetachByName(const char* name) {
    CMutexGuard guard = Guard();
    return DetachAtHeld(FindIndexHeld(name));
}

CPropItem* CPropList::DetachAt(int position) {
    CMutexGuard guard = Guard();
    return DetachAtHeld(position);
}

CPropItem* CPropList::DetachAtHeld(int position) {
    if (!ValidPosition(position)) return nullptr;
    CPropItem* item = items_[position];
    std::copy(items_ + position + 1, items_ + count_, items_ + position);
    items_[--count_] = nullptr;
    return item;
}

CPropItem* CPropList::FindByName(const char* name) {
    CMutexGuard guard = Guard();
    return ItemAtHeld(FindIndexHeld(name));
}

CPropItem* CPropList::GetAt(int position) {
    CMutexGuard guard = Guard();
    return ItemAtHeld(position);
}

CPropItem* CPropList::ItemAtHeld(int position) const { return ValidPosition(position) ? items_[position] : nullptr; }

int CPropList::FindIndex(const char* name) {
    CMutexGuard guard = Guard();
    return FindIndexHeld(name);
}

int CPropList::CompareNames(const char* a, const char* b) const { return CompareText(a, b, caseInsensitive_ != 0); }

int CPropList::FindIndexHeld(const char* name) const {
    if (name == nullptr) return -1;
    if (!sorted_) {
        for (std::uint32_t i = 0; i < count_; ++i)
            if (!Nameless(items_[i]) && CompareNames(items_[i]->GetName(), name) == 0) return static_cast<int>(i);
        return -1;
    }
    // The first position whose name does not come before the key in the list's order.
    const bool ascending = sortOrder_ > 0;
    std::uint32_t low = 0;
    std::uint32_t high = count_;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const CPropItem* item = items_[middle];
        int order = Nameless(item) ? -1 : CompareNames(item->GetName(), name);
        if (!ascending) order = -order;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < count_ && !Nameless(items_[low]) && CompareNames(items_[low]->GetName(), name) == 0)
        return static_cast<int>(low);
    return -1;
}

int CPropList::CompareItems(CPropItem* a, CPropItem* b, bool caseInsensitive) {
    if (Nameless(a)) return Nameless(b) ? 0 : -1;
    if (Nameless(b)) return 1;
    const int names = CompareText(a->GetName(), b->GetName(), caseInsensitive);
    if (names != 0) return names;
    PropValueRead va(a);
    PropValueRead vb(b);
    if (va.Text() == nullptr) return vb.Text() != nullptr ? -1 : 0;
    if (vb.Text() == nullptr) return 1;
    return CompareText(va.Text(), vb.Text(), caseInsensitive);
}

int CPropList::CompareAsc(CPropItem* const* a, CPropItem* const* b) { return CompareItems(*a, *b, false); }
int CPropList::CompareAscNoCase(CPropItem* const* a, CPropItem* const* b) { return CompareItems(*a, *b, true); }
int CPropList::CompareDesc(CPropItem* const* a, CPropItem* const* b) { return -CompareItems(*a, *b, false); }
int CPropList::CompareDescNoCase(CPropItem* const* a, CPropItem* const* b) { return -CompareItems(*a, *b, true); }

CPropList* CPropList::CopyConstruct(const CPropList& other) { return new (std::nothrow) CPropList(other); }

CPropList::Ordering CPropList::MakeComparator(bool caseInsensitive, bool ascending) {
    if (caseInsensitive)
        return ascending ? [](CPropItem* a, CPropItem* b) { return CompareItems(a, b, true) < 0; }
                         : [](CPropItem* a, CPropItem* b) { return -CompareItems(a, b, true) < 0; };
    return ascending ? [](CPropItem* a, CPropItem* b) { return CompareItems(a, b, false) < 0; }
                     : [](CPropItem* a, CPropItem* b) { return -CompareItems(a, b, false) < 0; };
}

void CPropList::Sort() {
    CMutexGuard guard = Guard();
    SortHeld();
}

void CPropList::SortHeld() {
    if (sortOrder_ != 0 && count_ > 1) {
        std::sort(items_, items_ + count_, MakeComparator(caseInsensitive_ != 0, sortOrder_ >= 1));
    }
    sorted_ = sortOrder_ != 0;
}

void CPropList::SetSortOrder(int order) {
    CMutexGuard guard = Guard();
    sortOrder_ = order;
    SortHeld();
}

void CPropList::ReverseSortOrder() {
    CMutexGuard guard = Guard();
    sortOrder_ = -sortOrder_;
    SortHeld();
}

bool CPropList::IsSorted() const { return sorted_; }

void CPropList::Assign(CPropList& other) {
    if (&other == this) return;
    CMutexGuard guard = Guard();
    DeleteAll();
    CMutexGuard otherGuard = other.Guard();
    for (std::uint32_t i = 0; i < other.count_; ++i) {
        if (other.items_[i] == nullptr) continue;
        auto* copy = new (std::nothrow) CPropItem(*other.items_[i]);
        if (copy != nullptr && AppendHeld(copy, 0) < 0) delete copy;
    }
}

int CPropList::Grow(std::uint32_t step) {
    const std::uint64_t capacity = static_cast<std::uint64_t>(capacity_) + step;
    if (capacity > 0x7FFFFFFF) return -1;
    auto* grown = static_cast<CPropItem**>(QcoMem_Calloc(capacity * sizeof(void*)));
    if (grown == nullptr) return -1;
    if (items_ != nullptr) std::copy(items_, items_ + count_, grown);
    if (items_ != nullptr) QcoMem_Free(items_);
    items_ = grown;
    capacity_ = static_cast<std::uint32_t>(capacity);
    return static_cast<int>(capacity_);
}

CPropItem* CPropList::SetAt(int position, CPropItem* item) {
    CMutexGuard guard = Guard();
    if (!ValidPosition(position)) return nullptr;
    CPropItem* former = items_[position];
    items_[position] = item;
    sorted_ = false;
    return former;
}

std::uint32_t CPropList::DeleteAll() {
    CMutexGuard guard = Guard();
    const std::uint32_t former = count_;
    while (count_ > 0) delete DetachAtHeld(static_cast<int>(count_ - 1));
    if (items_ != nullptr) QcoMem_Free(items_);
    items_ = nullptr;
    capacity_ = 0;
    return former;
}
