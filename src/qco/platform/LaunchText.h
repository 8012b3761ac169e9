// Edits of a launch text: the INI-form text that an in-memory launch hands to the engine as one parameter value.
//
// Lines end with a carriage-return line-feed pair, or with a line feed when the text holds no such pair at all.
// Each edit stores a new zero-filled copy (QcoMem_Calloc) through the caller's text pointer; the caller wipes and
// frees both the old and the new text, and the old text stays valid on every failure, running out of memory
// included: that is the edit's failure value, never an exception. The texts may hold passwords: the edits' own
// working copies are wiped before they are freed. Any thread may call; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qco/platform/SecretText.h"
#include "runtime/Status.h"

struct OverrideList;

// The working copy of a text under edit, with the separator of its lines. The text may hold passwords: every copy
// of it is a SecretText.
struct LaunchTextEdit {
    SecretText text;
    std::string separator;
};

// Writes the overrides into the text: an override whose key has a line replaces that line's value; the rest are
// inserted into `section`, in ascending byte order of their names. Values go in as UTF-8, tokens expanded.
// 0 when rewritten; 1 when the text, the section or the list is missing; 10 when a name, value or the section
// holds a line break (the text is left as it was).
QcoStatus ApplyOverridesToLaunchText(char** text, const char* section, const OverrideList* overrides);

// Replaces a "Launcher" value of "PX" (case ignored) by "qco_" and the host program's lower-cased name.
void LaunchText_RewriteLauncher(char** text);

// Encodes the line breaks as "&#13&#10" (or "&#10") and quotes the whole text: 1, or 0 on a null pointer or text
// or without memory.
std::uint32_t LaunchText_EncodeLineBreaks(char** text);

// The host program's file name without its folder, cut before the first ".exe" (case as written).
std::string GetHostExeStem();

// Position of the first occurrence of `needle`, or npos; with `ignoreCase` both are compared in lower case.
std::size_t LaunchText_Find(const LaunchTextEdit& edit, std::string_view needle, bool ignoreCase);

// Inserts the key lines below the header of `section` (case ignored), or appends the section with them.
void LaunchText_InsertIntoSection(LaunchTextEdit& edit, std::string_view section, std::string_view lines);
