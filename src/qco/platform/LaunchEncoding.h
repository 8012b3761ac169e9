// Re-encoding of launch files for the engine, which reads them in the ANSI code page or in Shift-JIS: an EUC-JP
// file is rewritten as Shift-JIS, a UTF-8 file in the ANSI code page. Each rewrite goes to a new temporary launch
// file that says it is temporary and names its new encoding; the old file is deleted. The module also holds the
// UTF-8 and UTF-16 converters and the Japanese code conversions that the rewrites use.
//
// Called on the host's apartment thread during a file-mode launch; no shared state.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qco/QcoInstance.h"

inline constexpr std::uint32_t kUpToTerminator = 0xFFFFFFFF;

// The Japanese codes that DetectJapaneseCode tells apart.
enum JapaneseCode : int {
    kJapaneseNewJis = 1,
    kJapaneseOldJis = 2,
    kJapaneseNecJis = 3,
    kJapaneseEucJp = 4,
    kJapaneseShiftJis = 5,
    kJapaneseEucOrShiftJis = 6,
    kJapaneseNone = 7,
};

// A byte input with room to push back the two bytes of an EUC-JP sound mark.
struct ByteStream {
    std::FILE* file;
    int pushed[2];
    int pushedCount;
};

// 1 when a re-encoded copy was made: *newPath then holds its path (QcoMem_StrDup, freed by the caller); else 0.
std::uint32_t ConvertLaunchFileEncoding(QcoInstance instance, const char* path, char** newPath);
std::uint32_t ConvertEucJpLaunchFile(QcoInstance instance, const char* path, char** newPath);
std::uint32_t ConvertUtf8LaunchFile(const char* path, char** newPath, const char* launchFileUrl);

// 1 when the target was written with the source's UTF-8 text in the ANSI code page, else 0.
std::uint32_t File_RecodeUtf8ToAnsi(const char* source, const char* target);

// The characters of a UTF-8 text (kUpToTerminator: up to its terminator); with a buffer it decodes instead.
std::uint32_t Utf8CharCount(const char* text, std::uint32_t size, wchar_t* buffer, std::uint32_t bufferSize);
// Units written (one per sequence; malformed sequences and those above U+FFFF become U+FFFD). The output is
// terminated when there is room; the source is not changed.
std::uint32_t Utf8ToUtf16(const char* text, std::uint32_t size, wchar_t* buffer, std::uint32_t bufferSize);
// Bytes written, each unit on its own; without a buffer the bytes needed.
std::uint32_t Utf16ToUtf8(const wchar_t* text, std::uint32_t size, char* buffer, std::uint32_t bufferSize);

int DetectJapaneseCode(ByteStream& stream);
// Converts the whole input; `sourceCode` is kJapaneseEucJp or kJapaneseShiftJis, `fullWidth` widens half-width
// katakana.
void EucToSjisStream(ByteStream& input, std::FILE* output, int sourceCode, bool fullWidth);
// Converts one JIS X 0208 pair in place.
void JisToSjis(unsigned char* first, unsigned char* second);
// Widens the half-width katakana in *first to the Shift-JIS pair in *first and *second, merging a sound mark that
// follows in the input.
void HalfToFullWidthKana(ByteStream& stream, unsigned char* first, unsigned char* second, int sourceCode);
