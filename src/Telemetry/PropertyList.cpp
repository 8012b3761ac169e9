/*
 * Keeps growable lists of key/value texts and sends events with such lists through a replaceable
 * callback. A list owns copies of its texts, made with calloc and released with free, so callers
 * keep their own. Adding replaces the value of a known key or appends a pair, growing the array
 * through the reserve step. An event source joins a name, common pairs and a callback; a send
 * passes either the common list itself or a temporary merge with the event's pairs. Functions that
 * return int give 1 for success and 0 for failure. Nothing here locks, so a list or source needs
 * one user at a time.
 */
#include "Telemetry/PropertyList.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Case counts, and a null text matches nothing, not even another null.
bool SameText(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// An empty list is usable even without an array. A pair that lacks a text, as a failed copy leaves
// it, makes the whole list unusable. The list itself must not be null.
bool PairsUsable(const PropertyList* list) {
    if (list->count == 0) return true;
    if (list->entries == nullptr) return false;
    for (std::size_t i = 0; i < list->count; ++i) {
        if (list->entries[i].key == nullptr || list->entries[i].value == nullptr) return false;
    }
    return true;
}

// Replaces the slot's texts with fresh copies; 1 only when both copies exist.
int StoreTexts(PropertyPair& slot, const char* key, const char* value) {
    // The old texts are gone before the new ones are copied, so key and value must not point to
    // them.
    std::free(std::exchange(slot.key, nullptr));
    std::free(std::exchange(slot.value, nullptr));
    slot.key = PropertyList_CopyText(key);
    slot.value = PropertyList_CopyText(value);
    return slot.key != nullptr && slot.value != nullptr ? 1 : 0;
}

// Appends at `count`, doubling a full list first.
int Append(PropertyList** list, const char* key, const char* value) {
    PropertyList* target = *list;
    if (target->count == target->capacity) {
        // Starting from one slot, the capacity grows 1, 2, 4, 8, so five pairs need three
        // reallocations.
        const std::size_t grown = target->capacity == 0 ? 1 : target->capacity * 2;
        if (PropertyList_Reserve(list, grown) == 0) return 0;
        target = *list;
    }
    // Slots past the count are zero, so there are no old texts to free.
    PropertyPair& slot = target->entries[target->count];
    // Counted before the copies are made, so PropertyList_Free also reaches a pair of which only
    // one text could be copied.
    ++target->count;
    slot.key = PropertyList_CopyText(key);
    slot.value = PropertyList_CopyText(value);
    return slot.key != nullptr && slot.value != nullptr ? 1 : 0;
}

// Hands the callback the source's own common list, not a copy, and returns the callback's result.
// The descriptor borrows both names and lives only for this call, so a callback must copy what it
// wants to keep.
std::uint32_t SendDescribed(EventSource* source, const char* eventName, std::uint8_t flag) {
    if (source == nullptr || eventName == nullptr) return 0;
    const EventDescriptor descriptor{source->name, eventName, flag};
    return source->callback(&descriptor, source->commonProperties);
}

}  // namespace

// Stands in until a real callback is set: it reports success and delivers nothing.
std::uint32_t DefaultSendCallback(const EventDescriptor*, PropertyList*) { return 1; }

// Returns null both for a null text and for a failed allocation. The result must be released with
// std::free, as PropertyList_FreeText does.
char* PropertyList_CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::calloc(size, 1));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void PropertyList_FreeText(char** text) {
    if (text == nullptr) return;
    std::free(*text);
    *text = nullptr;
}

// Clears the half-open range from `from` up to but not including `to`; an empty or reversed range
// is left alone.
void PropertyList_ZeroRange(PropertyPair* entries, std::size_t from, std::size_t to) {
    if (entries == nullptr || from >= to) return;
    std::memset(static_cast<void*>(entries + from), 0, (to - from) * sizeof(PropertyPair));
}

// The pointer must be null on entry to get a new list. A non-null one is taken as an existing
// list, which is then resized to one slot, or refused if it holds more pairs.
int PropertyList_Create(PropertyList** list) { return PropertyList_Reserve(list, 1); }

// Creates a list when the pointer is null and resizes the existing one otherwise. The caller's
// pointer is written only on success, and a list created here is freed again on failure. The
// capacity may also shrink, down to the pairs in use.
int PropertyList_Reserve(PropertyList** list, std::size_t capacity) {
    if (list == nullptr) return 0;
    PropertyList* target = *list;
    const bool created = target == nullptr;
    if (created) {
        target = static_cast<PropertyList*>(std::calloc(1, sizeof(PropertyList)));
        if (target == nullptr) return 0;
    }
    // A capacity below the pairs in use would drop them, and a list without slots cannot take a pair.
    if (capacity < target->count || capacity == 0 || capacity > SIZE_MAX / sizeof(PropertyPair)) {
        if (created) std::free(target);
        return 0;
    }
    if (target->capacity == 0 || target->entries == nullptr) {
        auto* entries = static_cast<PropertyPair*>(std::calloc(capacity, sizeof(PropertyPair)));
        if (entries == nullptr) {
            if (created) std::free(target);
            return 0;
        }
        target->entries = entries;
    } else {
        auto* entries = static_cast<PropertyPair*>(std::realloc(target->entries, capacity * sizeof(PropertyPair)));
        // A failed realloc leaves the old block valid, so the list stays as it was.
        if (entries == nullptr) return 0;
        target->entries = entries;
        // realloc does not clear new memory, and Append relies on zeroed slots. Growing a full
        // list from 2 to 4 clears slots 2 and 3.
        PropertyList_ZeroRange(entries, target->count, capacity);
    }
    target->capacity = capacity;
    *list = target;
    return 1;
}

int PropertyList_Add(PropertyList** list, const char* key, const char* value) {
    if (list == nullptr || *list == nullptr || key == nullptr || value == nullptr) return 0;
    // A known key keeps its position and gets the new value, so lists built through this function
    // hold each key once.
    const std::size_t found = PropertyList_Find(*list, key);
    if (found == kPropertyNotFound) return Append(list, key, value);
    return StoreTexts((*list)->entries[found], key, value);
}

// An index equal to the count appends, and a larger one is refused, so no gap can arise. Other
// slots are not searched for the key, so a duplicate is possible; PropertyList_Find then returns
// the first.
int PropertyList_SetAt(PropertyList** list, std::size_t index, const char* key, const char* value) {
    if (list == nullptr || *list == nullptr || key == nullptr || value == nullptr) return 0;
    if (index > (*list)->count) return 0;
    if (index == (*list)->count) return Append(list, key, value);
    return StoreTexts((*list)->entries[index], key, value);
}

std::size_t PropertyList_Find(const PropertyList* list, const char* key) {
    if (list == nullptr || key == nullptr || list->entries == nullptr) return kPropertyNotFound;
    for (std::size_t i = 0; i < list->count; ++i) {
        if (SameText(list->entries[i].key, key)) return i;
    }
    return kPropertyNotFound;
}

// Stops at the first pair that cannot be added; the pairs before it stay in the target.
int PropertyList_AddAll(PropertyList** target, const PropertyList* source) {
    if (target == nullptr || *target == nullptr || source == nullptr) return 0;
    if (source->count == 0) return 1;
    if (source->entries == nullptr) return 0;
    for (std::size_t i = 0; i < source->count; ++i) {
        if (PropertyList_Add(target, source->entries[i].key, source->entries[i].value) == 0) return 0;
    }
    return 1;
}

// Unlike PropertyList_AddAll, passes over a pair that cannot be added and goes on with the next.
void PropertyList_MergeInto(PropertyList** target, const PropertyList* source) {
    if (source == nullptr || source->entries == nullptr) return;
    for (std::size_t i = 0; i < source->count; ++i) {
        PropertyList_Add(target, source->entries[i].key, source->entries[i].value);
    }
}

bool PropertyList_IsValid(const PropertyList* list) { return list != nullptr && PairsUsable(list); }

PropertyPair* PropertyList_Entries(const PropertyList* list) { return list ? list->entries : nullptr; }

// Null when there is no array, just as PropertyList_Entries then gives null, so a loop between the
// two runs zero times.
PropertyPair* PropertyList_End(const PropertyList* list) {
    return list && list->entries ? list->entries + list->count : nullptr;
}

// Walks only the pairs in use, since slots past the count hold no texts. The caller's pointer is
// cleared, so a second call does nothing.
void PropertyList_Free(PropertyList** list) {
    if (list == nullptr || *list == nullptr) return;
    PropertyList* target = *list;
    if (target->entries != nullptr) {
        for (std::size_t i = 0; i < target->count; ++i) {
            PropertyList_FreeText(&target->entries[i].key);
            PropertyList_FreeText(&target->entries[i].value);
        }
    }
    std::free(target->entries);
    std::free(target);
    *list = nullptr;
}

int EventSource_Create(const char* name, EventSource** source) {
    if (name == nullptr || source == nullptr) return 0;
    auto* created = static_cast<EventSource*>(std::calloc(1, sizeof(EventSource)));
    if (created == nullptr) return 0;
    created->name = PropertyList_CopyText(name);
    if (created->name == nullptr || PropertyList_Create(&created->commonProperties) == 0) {
        // calloc left the unset members null, so the ordinary destroy can release a half-built
        // source.
        EventSource_Destroy(created);
        return 0;
    }
    created->callback = &DefaultSendCallback;
    *source = created;
    return 1;
}

int EventSource_SetCallback(EventSource* source, SendCallback callback) {
    // Refusing null keeps the callback set by EventSource_Create in place, so the sends can call
    // it without a test.
    if (source == nullptr || callback == nullptr) return 0;
    source->callback = callback;
    return 1;
}

int EventSource_AddProperties(EventSource* source, const PropertyList* list) {
    if (source == nullptr || list == nullptr) return 0;
    if (list->count == 0) return 1;
    // Checks the whole list first, so an unusable pair adds nothing. A failed allocation further
    // on leaves the earlier pairs added.
    if (!PairsUsable(list)) return 0;
    for (std::size_t i = 0; i < list->count; ++i) {
        const int result = PropertyList_Add(&source->commonProperties, list->entries[i].key, list->entries[i].value);
        if (result != 1) return result;
    }
    return 1;
}

std::uint32_t EventSource_Send(EventSource* source, const char* eventName) {
    return SendDescribed(source, eventName, 1);
}

std::uint32_t EventSource_SendUnflagged(EventSource* source, const char* eventName) {
    return SendDescribed(source, eventName, 0);
}

std::uint32_t EventSource_SendWithFlag(EventSource* source, const char* eventName, std::uint8_t flag) {
    // The callbacks take the flag from the descriptor.
    return SendDescribed(source, eventName, flag);
}

// Merges into a temporary list, so the event's pairs do not stay in the source. A result of 1
// means that the callback was called; what it returned is dropped.
int EventSource_SendWithProperties(EventSource* source, const char* eventName, const PropertyList* list) {
    if (source == nullptr || list == nullptr || eventName == nullptr) return 0;
    if (!PairsUsable(list)) return 0;
    PropertyList* merged = nullptr;
    if (PropertyList_Create(&merged) == 0) return 0;
    PropertyList_MergeInto(&merged, source->commonProperties);
    // Merged second, so the event's own value wins: common "a" = "1" and event "a" = "2" reach the
    // callback as "2".
    PropertyList_MergeInto(&merged, list);
    const EventDescriptor descriptor{source->name, eventName, 1};
    source->callback(&descriptor, merged);
    PropertyList_Free(&merged);
    return 1;
}

// Takes the pointer by value, so the caller's copy is not cleared and must not be used again.
void EventSource_Destroy(EventSource* source) {
    if (source == nullptr) return;
    PropertyList_FreeText(&source->name);
    PropertyList_Free(&source->commonProperties);
    std::free(source);
}
