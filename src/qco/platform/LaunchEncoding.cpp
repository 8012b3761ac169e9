/*
 * Turns a launch file into a re-encoded temporary copy by a chain of small steps.
 * ConvertLaunchFileEncoding tries the EUC-JP rewrite, then the UTF-8 one; each looks at the file's
 * declared encoding first and returns 0 when it does not apply. EUC-JP is converted byte by byte
 * through a ByteStream with push-back, while UTF-8 is read whole, widened to UTF-16 and narrowed
 * to the ANSI code page. The old file is deleted after its copy is complete and closed, so a
 * failed rewrite leaves it in place and removes the copy. Buffers that held file text are wiped
 * along the way.
 */
#include "qco/platform/LaunchEncoding.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qco/QcoMem.h"
#include "qco/platform/SecretText.h"
#include "runtime/FileUtil.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr std::size_t kEncodingChars = 40;
constexpr std::size_t kLineBytes = 1024;
constexpr std::size_t kStreamBufferBytes = 4096;
constexpr unsigned char kSingleShift2 = 0x8E;
constexpr unsigned char kVoicedMark = 0xDE;
constexpr unsigned char kSemiVoicedMark = 0xDF;

// Half-width katakana 0xA1-0xDF as full-width Shift-JIS: plain, with the voiced mark, with the semi-voiced mark
// (0 where the mark does not merge). Made from the Unicode compatibility mapping and the Shift-JIS table.
struct KanaRow {
    std::uint16_t plain;
    std::uint16_t voiced;
    std::uint16_t semiVoiced;
};
// Rows are found by position, at byte - 0xA1, so their order must follow the byte values without a
// gap. Byte 0xB6 is row 21: 0x834A plain, 0x834B with the voiced mark.
constexpr KanaRow kKana[] = {
    {0x8142, 0, 0},           {0x8175, 0, 0},           {0x8176, 0, 0},           {0x8141, 0, 0},
    {0x8145, 0, 0},           {0x8392, 0, 0},           {0x8340, 0, 0},           {0x8342, 0, 0},
    {0x8344, 0, 0},           {0x8346, 0, 0},           {0x8348, 0, 0},           {0x8383, 0, 0},
    {0x8385, 0, 0},           {0x8387, 0, 0},           {0x8362, 0, 0},           {0x815B, 0, 0},
    {0x8341, 0, 0},           {0x8343, 0, 0},           {0x8345, 0x8394, 0},      {0x8347, 0, 0},
    {0x8349, 0, 0},           {0x834A, 0x834B, 0},      {0x834C, 0x834D, 0},      {0x834E, 0x834F, 0},
    {0x8350, 0x8351, 0},      {0x8352, 0x8353, 0},      {0x8354, 0x8355, 0},      {0x8356, 0x8357, 0},
    {0x8358, 0x8359, 0},      {0x835A, 0x835B, 0},      {0x835C, 0x835D, 0},      {0x835E, 0x835F, 0},
    {0x8360, 0x8361, 0},      {0x8363, 0x8364, 0},      {0x8365, 0x8366, 0},      {0x8367, 0x8368, 0},
    {0x8369, 0, 0},           {0x836A, 0, 0},           {0x836B, 0, 0},           {0x836C, 0, 0},
    {0x836D, 0, 0},           {0x836E, 0x836F, 0x8370}, {0x8371, 0x8372, 0x8373}, {0x8374, 0x8375, 0x8376},
    {0x8377, 0x8378, 0x8379}, {0x837A, 0x837B, 0x837C}, {0x837D, 0, 0},           {0x837E, 0, 0},
    {0x8380, 0, 0},           {0x8381, 0, 0},           {0x8382, 0, 0},           {0x8384, 0, 0},
    {0x8386, 0, 0},           {0x8388, 0, 0},           {0x8389, 0, 0},           {0x838A, 0, 0},
    {0x838B, 0, 0},           {0x838C, 0, 0},           {0x838D, 0, 0},           {0x838F, 0, 0},
    {0x8393, 0, 0},           {0x814A, 0, 0},           {0x814B, 0, 0},
};
// 63 rows, one for each byte from 0xA1 to 0xDF; with fewer, a lookup for the last bytes would read
// past the table.
static_assert(std::size(kKana) == 0xDF - 0xA1 + 1);

// An open file of the C library whose stream buffer is our own, so that the launch-file bytes it held (passwords
// among them) are wiped after the close instead of being freed with the library's buffer.
struct UniqueStdFile {
    UniqueStdFile(const char* path, const char* mode) : file(std::fopen(path, mode)) {
        // setvbuf is allowed only before the first read or write on the stream, so it belongs
        // directly after the open.
        if (file != nullptr) std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    }
    // The close comes before the wipe, because fclose still writes out what an output stream holds
    // in the buffer; wiped first, those bytes would reach the file as zeros.
    ~UniqueStdFile() {
        if (file != nullptr) std::fclose(file);
        WipeMemory(buffer, sizeof buffer);
    }
    // A copy would close the same FILE twice, and the stream would go on using the buffer inside
    // the first object.
    UniqueStdFile(const UniqueStdFile&) = delete;
    UniqueStdFile& operator=(const UniqueStdFile&) = delete;

    std::FILE* file;
    char buffer[kStreamBufferBytes];
};

// Pushed-back bytes come out before the file's next byte, the last one pushed first.
int ReadByte(ByteStream& stream) {
    if (stream.pushedCount > 0) return stream.pushed[--stream.pushedCount];
    return std::fgetc(stream.file);
}

// EOF is dropped, so a caller may push back whatever it read without testing it. A third byte
// would be dropped as well; two is the most that one sound mark needs.
void PushBack(ByteStream& stream, int byte) {
    if (byte != EOF && stream.pushedCount < 2) stream.pushed[stream.pushedCount++] = byte;
}

// EOF is negative and fails both range tests, so a pair cut off by the end of the file takes the
// malformed branch of the caller.
bool IsJisByte(int byte) { return byte >= 0xA1 && byte <= 0xFE; }
bool IsHalfKana(int byte) { return byte >= 0xA1 && byte <= 0xDF; }

void WritePair(std::FILE* output, unsigned char first, unsigned char second) {
    std::fputc(first, output);
    std::fputc(second, output);
}

// Writes the two lines that say the new file is temporary and in what it is encoded.
void MarkTemporary(const char* path, const char* encoding) {
    ::WritePrivateProfileStringA("QDClient", "TempQelFile", "Yes", path);
    ::WritePrivateProfileStringA("Encoding", "InputEncoding", encoding, path);
}

// The re-encoded copy is named like every temporary launch file of the launch.
constexpr char kTempPrefix[] = "qel";

// Null when no name could be made. The caller owns the copy and releases it with QcoMem_Free.
char* NewTempLaunchFileName(const char* launchFileUrl) {
    char name[MAX_PATH] = {};
    if (File_MakeUniqueTempName(name, sizeof name, kTempPrefix, launchFileUrl) != QcoCode::kOk) return nullptr;
    return QcoMem_StrDup(name);
}

std::string Upper(std::string text) {
    // toupper is undefined for negative values, which bytes from 0x80 up would be as plain char;
    // hence the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// True when the line below the first "[Encoding]" line declares UTF-8 ("InputEncoding" as written).
bool DeclaresUtf8(const char* path) {
    UniqueStdFile source(path, "r");
    if (source.file == nullptr) return false;
    // The lines above "[Encoding]" may hold passwords.
    char line[kLineBytes + 1];
    // Each return after the first read goes through this lambda, so that the last line read does
    // not stay on the stack.
    const auto answer = [&line](bool utf8) {
        WipeMemory(line, sizeof line);
        return utf8;
    };
    // fgets hands out at most 1024 characters a call, so a longer line arrives in pieces and each
    // piece is searched by itself.
    while (std::fgets(line, sizeof line, source.file) != nullptr) {
        if (std::strstr(line, "[Encoding]") == nullptr) continue;
        // Just the one line below the section header is looked at. If the file ends there or the
        // line names another key, the answer is no, even if the declaration stands further down.
        if (std::fgets(line, sizeof line, source.file) == nullptr) return answer(false);
        if (std::strstr(line, "InputEncoding") == nullptr) return answer(false);
        const std::string upper = Upper(line);
        return answer(upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos);
    }
    return answer(false);
}

// Counts the leading one bits of the lead byte: 0x41 gives 1, 0xC3 gives 2, 0xE3 gives 3. A stray
// continuation byte such as 0x80 also gives 1, and callers that care must tell it from ASCII
// themselves.
std::uint32_t SequenceLength(unsigned char lead) {
    std::uint32_t ones = 0;
    while (ones < 8 && (lead & (0x80u >> ones)) != 0) ++ones;
    return ones == 0 ? 1 : ones;
}

}  // namespace

// Decodes until the source ends, a zero byte comes or the buffer is full. The result equals
// bufferSize when the buffer was filled, and then there is no terminator, so callers must go by
// the returned length.
std::uint32_t Utf8ToUtf16(const char* text, std::uint32_t size, wchar_t* buffer, std::uint32_t bufferSize) {
    if (text == nullptr || buffer == nullptr || bufferSize == 0) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::uint32_t at = 0;
    std::uint32_t written = 0;
    while (written < bufferSize && (size == kUpToTerminator || at < size) && bytes[at] != 0) {
        const std::uint32_t length = SequenceLength(bytes[at]);
        // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three. E3 81
        // 82 starts as 3, becomes 0xC1 after the second byte and 0x3042 after the third.
        std::uint32_t value = length == 1 ? bytes[at] : bytes[at] & (0x7Fu >> length);
        // A continuation byte without its lead counts as one malformed sequence.
        bool valid = length <= 3 && !(length == 1 && bytes[at] >= 0x80);
        std::uint32_t used = 1;
        // Stops at the first byte that is not a continuation, without consuming it, so decoding
        // resumes there. The terminator is no continuation byte either, which keeps an incomplete
        // sequence from running past the end of the text.
        for (; used < length; ++used) {
            if ((size != kUpToTerminator && at + used >= size) || (bytes[at + used] & 0xC0) != 0x80) break;
            value = (value << 6) | (bytes[at + used] & 0x3Fu);
        }
        // A four-byte sequence is consumed whole and gives one replacement character, not a
        // surrogate pair.
        if (used < length || value > 0xFFFF) valid = false;
        buffer[written++] = valid ? static_cast<wchar_t>(value) : kReplacement;
        at += used;
    }
    if (written < bufferSize) buffer[written] = L'\0';
    return written;
}

// Steps through the text by the same rule as Utf8ToUtf16, so the count equals the units that
// function writes given enough room. RecodeWholeFile sizes its wide buffer by this; the two loops
// must change together.
std::uint32_t Utf8CharCount(const char* text, std::uint32_t size, wchar_t* buffer, std::uint32_t bufferSize) {
    if (text == nullptr) return 0;
    if (buffer != nullptr) return Utf8ToUtf16(text, size, buffer, bufferSize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::uint32_t count = 0;
    for (std::uint32_t at = 0; (size == kUpToTerminator || at < size) && bytes[at] != 0; ++count) {
        std::uint32_t used = 1;
        const std::uint32_t length = SequenceLength(bytes[at]);
        while (used < length && (size == kUpToTerminator || at + used < size) && (bytes[at + used] & 0xC0) == 0x80) {
            ++used;
        }
        at += used;
    }
    return count;
}

// Writes no terminator. The size query and the real call differ only in the buffer, so the first
// result is the room that the second needs. 0x3042 becomes E3 81 82.
std::uint32_t Utf16ToUtf8(const wchar_t* text, std::uint32_t size, char* buffer, std::uint32_t bufferSize) {
    if (text == nullptr) return 0;
    std::uint32_t written = 0;
    for (std::uint32_t i = 0; (size == kUpToTerminator || i < size) && text[i] != L'\0'; ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        unsigned char encoded[3];
        std::uint32_t length = 0;
        if (unit < 0x80) {
            encoded[length++] = static_cast<unsigned char>(unit);
        } else if (unit < 0x800) {
            encoded[length++] = static_cast<unsigned char>(0xC0 | (unit >> 6));
            encoded[length++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        } else {
            encoded[length++] = static_cast<unsigned char>(0xE0 | (unit >> 12));
            encoded[length++] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            encoded[length++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        }
        if (buffer != nullptr) {
            // A character that does not fit whole ends the conversion, so the output is never cut
            // inside a sequence.
            if (written + length > bufferSize) break;
            std::memcpy(buffer + written, encoded, length);
        }
        written += length;
    }
    return written;
}

void JisToSjis(unsigned char* first, unsigned char* second) {
    // Both inputs are saved first because they are overwritten in place. Two rows share one lead
    // byte: rows 0x21 and 0x22 both give 0x81. From row 95 on the larger offset skips 0xA0-0xDF:
    // row 94 gives 0x9F, row 95 gives 0xE0.
    const int row = *first;
    const int cell = *second;
    *first = static_cast<unsigned char>((row + 1) / 2 + (row < 95 ? 112 : 176));
    // Odd rows fill the lower half of the trail bytes, even rows the upper. The step at cell 96
    // jumps over 0x7F: cell 95 gives 0x7E, cell 96 gives 0x80. For an even row, 0x24 0x22 becomes
    // 0x82 0xA0.
    if (row % 2 == 1) {
        *second = static_cast<unsigned char>(cell + (cell < 96 ? 31 : 32));
    } else {
        *second = static_cast<unsigned char>(cell + 126);
    }
}

// *first must be within 0xA1-0xDF on entry, as it indexes the table without a test. With 0xCA in
// *first, a following 0xDE gives 0x836F, 0xDF gives 0x8370, and anything else 0x836E.
void HalfToFullWidthKana(ByteStream& stream, unsigned char* first, unsigned char* second, int sourceCode) {
    const KanaRow& row = kKana[*first - 0xA1];
    std::uint16_t result = row.plain;
    if (row.voiced != 0 || row.semiVoiced != 0) {
        // In EUC-JP the mark has its own 0x8E in front, so two bytes are read ahead; in Shift-JIS
        // the mark stands alone and the lead is taken as given.
        const int lead = sourceCode == kJapaneseEucJp ? ReadByte(stream) : kSingleShift2;
        const int mark = lead == kSingleShift2 ? ReadByte(stream) : EOF;
        if (mark == kVoicedMark && row.voiced != 0) {
            result = row.voiced;
        } else if (mark == kSemiVoicedMark && row.semiVoiced != 0) {
            result = row.semiVoiced;
        } else {
            // The mark goes back before the lead, since the last byte pushed is read first; the
            // other order would swap them for the next read.
            PushBack(stream, mark);
            if (sourceCode == kJapaneseEucJp) PushBack(stream, lead);
        }
    }
    *first = static_cast<unsigned char>(result >> 8);
    *second = static_cast<unsigned char>(result & 0xFF);
}

// Bytes outside the two EUC-JP forms pass through unchanged, which keeps ASCII section names, keys
// and line ends as they were.
void EucToSjisStream(ByteStream& input, std::FILE* output, int sourceCode, bool fullWidth) {
    for (int byte; (byte = ReadByte(input)) != EOF;) {
        if (IsJisByte(byte)) {
            const int next = ReadByte(input);
            // Without a valid second byte nothing can be converted, so both bytes are written as
            // they came.
            if (!IsJisByte(next)) {
                std::fputc(byte, output);
                if (next != EOF) std::fputc(next, output);
                continue;
            }
            // Clearing the high bit gives the JIS row and cell: A4 A2 becomes 24 22, which
            // JisToSjis turns into 82 A0.
            auto first = static_cast<unsigned char>(byte - 128);
            auto second = static_cast<unsigned char>(next - 128);
            JisToSjis(&first, &second);
            WritePair(output, first, second);
        } else if (byte == kSingleShift2) {
            const int next = ReadByte(input);
            if (!IsHalfKana(next)) {
                std::fputc(byte, output);
                if (next != EOF) std::fputc(next, output);
                continue;
            }
            auto first = static_cast<unsigned char>(next);
            // Shift-JIS holds half-width katakana as the single byte itself, so dropping the 0x8E
            // lead is the whole conversion.
            if (!fullWidth) {
                std::fputc(first, output);
                continue;
            }
            unsigned char second = 0;
            HalfToFullWidthKana(input, &first, &second, sourceCode);
            WritePair(output, first, second);
        } else {
            std::fputc(byte, output);
        }
    }
}

// Reads until some byte settles the code and leaves the stream where it stopped; a caller that
// wants to convert the same input must go back to its start.
int DetectJapaneseCode(ByteStream& stream) {
    // An ambiguous pair raises the verdict to kJapaneseEucOrShiftJis and the scan goes on, as a
    // later byte may still decide. A4 A2 is valid in both codes, whereas 0x82 decides for
    // Shift-JIS at once.
    int verdict = kJapaneseNone;
    for (int byte; (byte = ReadByte(stream)) != EOF;) {
        if (byte == 0x1B) {
            const int next = ReadByte(stream);
            if (next == 0x24) {
                const int last = ReadByte(stream);
                if (last == 0x42) return kJapaneseNewJis;
                if (last == 0x40) return kJapaneseOldJis;
            } else if (next == 0x4B) {
                return kJapaneseNecJis;
            }
            continue;
        }
        // Lead bytes 0x81-0x8D and 0x8F-0x9F are Shift-JIS only; 0xFD-0xFE only EUC-JP.
        if ((byte >= 0x81 && byte <= 0x8D) || (byte >= 0x8F && byte <= 0x9F)) return kJapaneseShiftJis;
        if (byte == 0xFD || byte == 0xFE) return kJapaneseEucJp;
        if (byte == kSingleShift2) {
            const int next = ReadByte(stream);
            if (next == EOF) break;
            // A Shift-JIS pair may trail with 0x40-0xFC; EUC-JP's half-width kana only with 0xA1-0xDF.
            if (next < 0xA1 || next > 0xDF) return kJapaneseShiftJis;
            verdict = kJapaneseEucOrShiftJis;
        } else if (byte >= 0xA1 && byte <= 0xDF) {
            const int next = ReadByte(stream);
            if (next == EOF) break;
            if (next >= 0xE0 && next <= 0xFE) return kJapaneseEucJp;
            // EUC-JP pairs this lead only with 0xA1-0xFE; anything else follows a Shift-JIS half-width katakana.
            if (next < 0xA1) return kJapaneseShiftJis;
            verdict = kJapaneseEucOrShiftJis;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            const int next = ReadByte(stream);
            if (next == EOF) break;
            // 0x7F is left out because it is not a valid Shift-JIS trail byte. Trails 0xA1-0xFC
            // fit both codes and leave the question open.
            if (next >= 0x40 && next <= 0xA0 && next != 0x7F) return kJapaneseShiftJis;
            if (next >= 0xFD) return kJapaneseEucJp;
            verdict = kJapaneseEucOrShiftJis;
        } else if (byte >= 0xF0 && byte <= 0xFC) {
            const int next = ReadByte(stream);
            if (next == EOF) break;
            if (next >= 0xA1 && next <= 0xFE) return kJapaneseEucJp;
            verdict = kJapaneseEucOrShiftJis;
        }
    }
    return verdict;
}

namespace {

std::uint32_t RecodeWholeFile(const char* source, const char* target) {
    // The file may hold passwords: every copy of its text is wiped before it is let go.
    SecretText text;
    {
        // The inner block closes the source and wipes its stream buffer before the conversion
        // starts.
        UniqueStdFile input(source, "rb");
        if (input.file == nullptr) return 0;
        char chunk[kStreamBufferBytes];
        for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, input.file)) > 0;) text.append(chunk, read);
        WipeMemory(chunk, sizeof chunk);
    }
    // A byte-order mark would become a stray character in front of the first line.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    // Counts as a failure, so that the caller keeps the old file.
    if (text.empty()) return 0;

    const auto size = static_cast<std::uint32_t>(text.size());
    // One unit more than the count leaves Utf8ToUtf16 room for its terminator.
    SecretWideText wide(std::size_t{Utf8CharCount(text.c_str(), size, nullptr, 0)} + 1, L'\0');
    const std::uint32_t units = Utf8ToUtf16(text.c_str(), size, wide.data(), static_cast<std::uint32_t>(wide.size()));
    // The length is passed without the terminator, so the size asked for here is exactly the bytes
    // that go to the file.
    const int needed =
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return 0;
    SecretText ansi(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(units), ansi.data(), needed, nullptr, nullptr);

    UniqueStdFile output(target, "wb");
    if (output.file == nullptr) return 0;
    for (std::size_t done = 0; done < ansi.size();) {
        const std::size_t put = std::fwrite(ansi.data() + done, 1, ansi.size() - done, output.file);
        if (put == 0) return 0;
        done += put;
    }
    // The last bytes may still sit in the stream buffer; flushing here brings a write error into
    // the result, while the destructor ignores what fclose returns.
    return std::fflush(output.file) == 0 ? 1 : 0;
}

}  // namespace

std::uint32_t File_RecodeUtf8ToAnsi(const char* source, const char* target) {
    if (source == nullptr || target == nullptr) return 0;
    // The text is held whole three times over; memory that runs out is a failed rewrite, and the launch goes on
    // with the old file.
    try {
        return RecodeWholeFile(source, target);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::uint32_t ConvertEucJpLaunchFile(QcoInstance instance, const char* path, char** newPath) {
    if (path == nullptr || *path == '\0' || newPath == nullptr) return 0;
    char encoding[kEncodingChars] = {};
    ::GetPrivateProfileStringA("Encoding", "InputEncoding", "ISO8859_1", encoding, sizeof encoding, path);
    // A file without the key reads as ISO8859_1 and is left alone. The comparison ignores case but
    // wants the whole name.
    if (::lstrcmpiA(encoding, "EUC-JP") != 0) return 0;

    char* target = NewTempLaunchFileName(QcoInst_GetLaunchFileUrl(instance));
    if (target == nullptr) return 0;
    bool converted = false;
    {
        // The block closes both files before the profile functions write to the copy by its path
        // and before the old file is deleted.
        UniqueStdFile output(target, "wb");
        UniqueStdFile input(path, "rb");
        if (output.file != nullptr && input.file != nullptr) {
            ByteStream stream{input.file, {}, 0};
            EucToSjisStream(stream, output.file, kJapaneseEucJp, false);
            converted = std::ferror(output.file) == 0 && std::fflush(output.file) == 0;
        }
    }
    if (!converted) {
        File_Delete(target);
        QcoMem_Free(target);
        return 0;
    }
    // Replaces the EUC-JP declaration that was copied over with the text; otherwise a second pass
    // would convert the Shift-JIS bytes again.
    MarkTemporary(target, "SJIS");
    File_Delete(path);
    *newPath = target;
    return 1;
}

std::uint32_t ConvertUtf8LaunchFile(const char* path, char** newPath, const char* launchFileUrl) {
    if (path == nullptr || *path == '\0' || newPath == nullptr || !DeclaresUtf8(path)) return 0;
    char* target = NewTempLaunchFileName(launchFileUrl);
    if (target == nullptr) return 0;
    const std::uint32_t result = File_RecodeUtf8ToAnsi(path, target);
    // The target is removed here because a failed write may have left part of the text in it.
    if (result != 1) {
        File_Delete(target);
        QcoMem_Free(target);
        return result;
    }
    MarkTemporary(target, "ISO8859_1");
    File_Delete(path);
    *newPath = target;
    return 1;
}

std::uint32_t ConvertLaunchFileEncoding(QcoInstance instance, const char* path, char** newPath) {
    // After a success the old path no longer exists, so the UTF-8 attempt must not follow.
    if (ConvertEucJpLaunchFile(instance, path, newPath) == 1) return 1;
    return ConvertUtf8LaunchFile(path, newPath, QcoInst_GetLaunchFileUrl(instance));
}
