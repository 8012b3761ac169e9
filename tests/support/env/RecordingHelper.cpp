// An auth-manager helper library that records every call into its versioned interfaces. It offers the versions
// up to HELPER_VERSION; HELPER_ANSWER is what its QueryInterface answers for an offered version, and
// HELPER_NO_QUERY leaves QueryInterface out. Each operation answers 100 * version + slot unless the test sets
// another answer; the getters return the older interfaces.
#include <windows.h>

#include <array>
#include <cstdint>
#include <cwchar>
#include <utility>

#include "WindowsTarnwickLib/HelperContract.h"

#ifndef HELPER_VERSION
#define HELPER_VERSION 9
#endif
#ifndef HELPER_ANSWER
#define HELPER_ANSWER 1
#endif

using Velmora::Pellucor::kHelperVersions;

struct HelperRecord {
    int calls;
    int version;
    int slot;
    std::uintptr_t arguments[3];
    wchar_t firstText[128];  // the two texts of a breadcrumb, when it has them
    wchar_t secondText[128];
    int locationCalls;
    wchar_t location[MAX_PATH];
    std::uint32_t answers[kHelperVersions + 1][32];
    bool answerSet[kHelperVersions + 1][32];
};

namespace {

HelperRecord g_record{};

#if !defined(HELPER_NO_QUERY)
using Velmora::Pellucor::HelperGetterSlot;
using Velmora::Pellucor::kHelperOwnOperations;

struct Interface {
    void* const* table;
};
std::array<Interface, kHelperVersions> g_interfaces{};

void CopyText(wchar_t (&to)[128], std::uintptr_t from) {
    to[0] = L'\0';
    if (from != 0) std::wcsncpy(to, reinterpret_cast<const wchar_t*>(from), 127);
    to[127] = L'\0';
}

template <int Version, int Slot>
std::uint32_t Operation(void*, std::uintptr_t first, std::uintptr_t second, std::uintptr_t third) {
    ++g_record.calls;
    g_record.version = Version;
    g_record.slot = Slot;
    g_record.arguments[0] = first;
    g_record.arguments[1] = second;
    g_record.arguments[2] = third;
    if (Version == 1 && Slot == 23) {  // the breadcrumb: two texts
        CopyText(g_record.firstText, first);
        CopyText(g_record.secondText, second);
    }
    if (g_record.answerSet[Version][Slot]) return g_record.answers[Version][Slot];
    return static_cast<std::uint32_t>(100 * Version + Slot);
}

template <int Older>
void* Getter(void*) {
    return &g_interfaces[Older - 1];
}

// Version V's table: its own operations, then the getters of versions 1 to V - 1.
template <int Version, std::size_t... Own, std::size_t... Older>
constexpr auto MakeTable(std::index_sequence<Own...>, std::index_sequence<Older...>) {
    return std::array<void*, sizeof...(Own) + sizeof...(Older)>{
        reinterpret_cast<void*>(&Operation<Version, static_cast<int>(Own)>)...,
        reinterpret_cast<void*>(&Getter<static_cast<int>(Older) + 1>)...};
}

template <int Version>
const auto& Table() {
    static const auto table = MakeTable<Version>(std::make_index_sequence<kHelperOwnOperations[Version - 1]>{},
                                                 std::make_index_sequence<Version - 1>{});
    static_assert(table.size() == kHelperOwnOperations[Version - 1] + Version - 1);
    return table;
}

template <std::size_t... Versions>
void BuildInterfaces(std::index_sequence<Versions...>) {
    ((g_interfaces[Versions].table = Table<static_cast<int>(Versions) + 1>().data()), ...);
}

static_assert(HelperGetterSlot(7, 1) == 19 && HelperGetterSlot(9, 8) == 10);
#endif

}  // namespace

extern "C" {
__declspec(dllexport) HelperRecord* Recorder_State() { return &g_record; }

__declspec(dllexport) std::int32_t SetQWLocation(const wchar_t* location) {
    ++g_record.locationCalls;
    std::wcsncpy(g_record.location, location != nullptr ? location : L"(null)", MAX_PATH - 1);
    return 0;
}

#if !defined(HELPER_NO_QUERY)
__declspec(dllexport) std::int32_t QueryInterface(const wchar_t* id, void** iface) {
    BuildInterfaces(std::make_index_sequence<kHelperVersions>{});
    for (int version = 1; version <= HELPER_VERSION; ++version) {
        if (std::wcscmp(id, Velmora::Pellucor::kHelperInterfaceIds[version - 1]) != 0) continue;
        *iface = &g_interfaces[version - 1];
        return HELPER_ANSWER;
    }
    return 0;
}
#endif
}
