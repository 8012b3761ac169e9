// Which of the control's named properties travel when the control is saved or loaded: through a property bag, in
// its stream and storage, and on the property page.
#pragma once

#include <cstdint>

// Read-only run-time values, hidden (secret and session-id) rows and rows kept only for compatibility never travel.
inline constexpr std::uint32_t kNotPersistedBits = 0x10000013;

// True when the property table knows the name and its row may travel.
bool IsPersistedProperty(const wchar_t* name);
// True when the row with this id exists and may travel.
bool IsPersistedRow(std::uint32_t id);
