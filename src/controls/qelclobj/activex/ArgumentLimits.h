// The length checks of the text arguments that the control's members take before they hand them to the client
// object: a text in the ANSI or the UTF-16 form must be shorter than its limit, given by the caller or by the
// property table's row. A text that is too long records 141 as the instance's last error.
//
// Host apartment thread, as the members; no state, no locks.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

// Limits of the text arguments that the control checks before it hands them on.
inline constexpr std::uint32_t kArgAnsi = 1;
inline constexpr std::uint32_t kArgWide = 2;
inline constexpr std::uint32_t kLaunchFileNameLimit = 2084;
inline constexpr std::uint32_t kPropertyNameLimit = 256;

// 1 when `text` (kind kArgAnsi or kArgWide) is shorter than `limit` characters; a null text or a zero limit gives 0.
std::uint32_t IsArgWithinLimit(const void* text, std::uint32_t kind, std::uint32_t limit);
// 0 when the text is within the limit, else records and answers 141.
QcoStatus ValidateArg(QcoInstance instance, const void* text, std::uint32_t kind, std::uint32_t limit);
// The same with the limit of the property table's row; a row without a limit passes.
QcoStatus ValidateArgById(QcoInstance instance, std::uint32_t id, const void* text, std::uint32_t kind);
QcoStatus ValidateArgByName(QcoInstance instance, const wchar_t* name, const void* text, std::uint32_t kind);
