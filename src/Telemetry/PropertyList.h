// The procedural event interface: (key, value) texts collected in a PropertyList, an EventSource naming the sender
// with a send callback and common properties, and sends by event name. Plain heap data through raw pointers; every
// operation answers 1 or 0 and never raises. A list or source belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct PropertyPair {
    char* key;
    char* value;
};

struct PropertyList {
    std::size_t capacity;
    std::size_t count;
    PropertyPair* entries;
};

inline constexpr std::size_t kPropertyNotFound = static_cast<std::size_t>(-1);

struct EventDescriptor {
    const char* sourceName;
    const char* eventName;
    std::uint8_t flag;
};

using SendCallback = std::uint32_t (*)(const EventDescriptor* descriptor, PropertyList* list);

struct EventSource {
    char* name;
    PropertyList* commonProperties;
    SendCallback callback;
};

std::uint32_t DefaultSendCallback(const EventDescriptor* descriptor, PropertyList* list);

int PropertyList_Create(PropertyList** list);
// Refuses a capacity below the count in use; a list without slots grows to at least one.
int PropertyList_Reserve(PropertyList** list, std::size_t capacity);
int PropertyList_Add(PropertyList** list, const char* key, const char* value);
int PropertyList_SetAt(PropertyList** list, std::size_t index, const char* key, const char* value);
std::size_t PropertyList_Find(const PropertyList* list, const char* key);
int PropertyList_AddAll(PropertyList** target, const PropertyList* source);
void PropertyList_MergeInto(PropertyList** target, const PropertyList* source);
bool PropertyList_IsValid(const PropertyList* list);
PropertyPair* PropertyList_Entries(const PropertyList* list);
PropertyPair* PropertyList_End(const PropertyList* list);
void PropertyList_Free(PropertyList** list);
char* PropertyList_CopyText(const char* text);
void PropertyList_FreeText(char** text);
void PropertyList_ZeroRange(PropertyPair* entries, std::size_t from, std::size_t to);

int EventSource_Create(const char* name, EventSource** source);
int EventSource_SetCallback(EventSource* source, SendCallback callback);
int EventSource_AddProperties(EventSource* source, const PropertyList* list);
std::uint32_t EventSource_Send(EventSource* source, const char* eventName);
std::uint32_t EventSource_SendUnflagged(EventSource* source, const char* eventName);
std::uint32_t EventSource_SendWithFlag(EventSource* source, const char* eventName, std::uint8_t flag);
int EventSource_SendWithProperties(EventSource* source, const char* eventName, const PropertyList* list);
void EventSource_Destroy(EventSource* source);
