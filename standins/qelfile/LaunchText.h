// Launch text: from bytes in the encoding that its "[Encoding]" section names to UTF-16, and from UTF-16 to
// ordered sections of key=value lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelfile {

struct TextLine {
    std::wstring key;
    std::wstring value;
};

struct TextSection {
    std::wstring name;
    std::vector<TextLine> lines;
};

// The encodings a launch file may declare in "InputEncoding"; ISO8859_1 when it declares none.
enum class LaunchEncoding { kAscii, kLatin1, kShiftJis, kEucJp, kUtf8 };

// Finds the declared encoding in the raw bytes (all the encodings agree on the ASCII lines that declare it).
// Returns false for a name the library does not know.
bool FindDeclaredEncoding(std::string_view bytes, LaunchEncoding& encoding);

// Decodes the bytes; false when a byte sequence is not valid in the encoding.
bool DecodeLaunchText(std::string_view bytes, LaunchEncoding encoding, std::wstring& text);

// Splits the text into sections. A line is blank, a comment (";" first), "[name]", or key=value (blanks and
// tabs around names and values are dropped); anything else, or a key=value line before the first section, makes
// the text malformed (false). A repeated section continues the first one; a repeated key keeps its first value.
bool ParseLaunchText(std::wstring_view text, std::vector<TextSection>& sections);

}  // namespace qelfile
