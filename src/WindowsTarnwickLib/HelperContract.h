// What the client and the auth-manager helper library "WindowsTarnwickHelper.dll" agree on: its two exports, the
// identifiers of its nine versioned interfaces, and their layout. Interface version n is a table of operations
// on a helper object: first the operations that version introduced, then n - 1 getters without arguments that
// return the interface of each older version, version 1 first. The helper owns the objects; they are never
// released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Velmora::Pellucor {

inline constexpr wchar_t kHelperLibraryName[] = L"WindowsTarnwickHelper.dll";

// Optional: tells the helper where the client lies.
using SetQWLocationFunction = std::int32_t (*)(const wchar_t* location);
inline constexpr char kSetQWLocationExport[] = "SetQWLocation";

// Stores the interface of the version named by `id` in *iface when the helper offers it.
using QueryInterfaceFunction = std::int32_t (*)(const wchar_t* id, void** iface);
inline constexpr char kQueryInterfaceExport[] = "QueryInterface";

inline constexpr int kHelperVersions = 9;

// Identifier texts of versions 1 to 9.
inline constexpr std::array<const wchar_t*, kHelperVersions> kHelperInterfaceIds = {
    L"214f8232-e463-4a65-ad53-e2af59b9a1d5", L"ef9c0ce0-5b25-469d-9fb6-84f25f3a0e91",
    L"f154a781-33d2-4e97-97ea-1e8ea1d852c9", L"e955074a-c84a-48ac-9e5a-b716052f3413",
    L"77af9a3e-f5ce-4e3e-9194-1c7bf33781df", L"da7dbbb6-956e-4f1d-ac2c-86a1902b5555",
    L"59ed1bab-6435-444b-a555-65c276d6b5c3", L"74b0d88e-be39-4689-b7c8-6e6f1564e17a",
    L"707c9aa3-3093-4345-9b9a-069d91136546",
};

// How many operations each version introduced, versions 1 to 9.
inline constexpr std::array<std::size_t, kHelperVersions> kHelperOwnOperations = {29, 1, 3, 2, 17, 5, 19, 10, 3};

// The slot of version `older`'s getter inside version `version`.
constexpr std::size_t HelperGetterSlot(int version, int older) {
    return kHelperOwnOperations[static_cast<std::size_t>(version - 1)] + static_cast<std::size_t>(older) - 1;
}

// Versions 3 and above accept any nonzero answer of QueryInterface; 1 and 2 only the answer 1.
constexpr bool HelperQuerySucceeded(int version, std::int32_t answer) {
    return version >= 3 ? answer != 0 : answer == 1;
}

}  // namespace Velmora::Pellucor
