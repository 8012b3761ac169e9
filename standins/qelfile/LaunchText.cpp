#include "qelfile/LaunchText.h"

#include <windows.h>

#include <array>

#include "qelfile/SecretKeys.h"

namespace qelfile {
namespace {

constexpr UINT kShiftJisCodePage = 932;
constexpr UINT kEucJpCodePage = 20932;

template <typename Char>
std::basic_string_view<Char> Trim(std::basic_string_view<Char> text) {
    const auto isBlank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Calls `visit` with every line of the text, without its line break; stops when `visit` returns false.
template <typename Char, typename Visit>
void ForEachLine(std::basic_string_view<Char> text, Visit visit) {
    while (!text.empty()) {
        std::size_t end = 0;
        while (end < text.size() && text[end] != Char('\r') && text[end] != Char('\n')) ++end;
        if (!visit(text.substr(0, end))) return;
        if (end < text.size() && text[end] == Char('\r')) ++end;
        if (end < text.size() && text[end] == Char('\n')) ++end;
        text.remove_prefix(end);
    }
}

bool EncodingFromName(std::string_view name, LaunchEncoding& encoding) {
    struct Name {
        std::string_view text;
        LaunchEncoding encoding;
    };
    static constexpr std::array<Name, 6> kNames = {{{"ASCII", LaunchEncoding::kAscii},
                                                    {"ISO8859_1", LaunchEncoding::kLatin1},
                                                    {"SJIS", LaunchEncoding::kShiftJis},
                                                    {"EUC-JP", LaunchEncoding::kEucJp},
                                                    {"UTF-8", LaunchEncoding::kUtf8},
                                                    {"UTF8", LaunchEncoding::kUtf8}}};
    for (const Name& known : kNames) {
        if (EqualsIgnoringCaseAscii(name, known.text)) {
            encoding = known.encoding;
            return true;
        }
    }
    return false;
}

bool DecodeWithCodePage(UINT codePage, std::string_view bytes, std::wstring& text) {
    text.clear();
    if (bytes.empty()) return true;
    const int size = static_cast<int>(bytes.size());
    const int count = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (count <= 0) return false;
    text.resize(static_cast<std::size_t>(count));
    return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, text.data(), count) == count;
}

}  // namespace

bool FindDeclaredEncoding(std::string_view bytes, LaunchEncoding& encoding) {
    encoding = LaunchEncoding::kLatin1;
    bool inEncoding = false;
    bool known = true;
    ForEachLine(bytes, [&](std::string_view line) {
        line = Trim(line);
        if (!line.empty() && line.front() == '[') {
            inEncoding = EqualsIgnoringCaseAscii(line, "[Encoding]");
            return true;
        }
        const std::size_t equals = line.find('=');
        if (!inEncoding || equals == std::string_view::npos) return true;
        if (!EqualsIgnoringCaseAscii(Trim(line.substr(0, equals)), "InputEncoding")) return true;
        known = EncodingFromName(Trim(line.substr(equals + 1)), encoding);
        return false;
    });
    return known;
}

bool DecodeLaunchText(std::string_view bytes, LaunchEncoding encoding, std::wstring& text) {
    text.clear();
    switch (encoding) {
        case LaunchEncoding::kAscii:
            for (const char c : bytes) {
                if (static_cast<unsigned char>(c) >= 0x80) return false;
                text.push_back(static_cast<wchar_t>(c));
            }
            return true;
        case LaunchEncoding::kLatin1:
            for (const char c : bytes) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
            return true;
        case LaunchEncoding::kShiftJis: return DecodeWithCodePage(kShiftJisCodePage, bytes, text);
        case LaunchEncoding::kEucJp: return DecodeWithCodePage(kEucJpCodePage, bytes, text);
        case LaunchEncoding::kUtf8: {
            constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
            if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
            return DecodeWithCodePage(CP_UTF8, bytes, text);
        }
    }
    return false;
}

bool ParseLaunchText(std::wstring_view text, std::vector<TextSection>& sections) {
    sections.clear();
    TextSection* current = nullptr;
    bool wellFormed = true;
    ForEachLine(text, [&](std::wstring_view line) {
        line = Trim(line);
        if (line.empty() || line.front() == L';') return true;
        if (line.front() == L'[') {
            if (line.size() < 3 || line.back() != L']') return wellFormed = false;
            const std::wstring_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty()) return wellFormed = false;
            current = nullptr;
            for (TextSection& section : sections) {
                if (EqualsIgnoringCase(section.name, name)) current = &section;
            }
            if (current == nullptr) current = &sections.emplace_back(TextSection{std::wstring(name), {}});
            return true;
        }
        const std::size_t equals = line.find(L'=');
        if (current == nullptr || equals == std::wstring_view::npos) return wellFormed = false;
        const std::wstring_view key = Trim(line.substr(0, equals));
        if (key.empty()) return wellFormed = false;
        for (const TextLine& known : current->lines) {
            if (EqualsIgnoringCase(known.key, key)) return true;
        }
        current->lines.push_back(TextLine{std::wstring(key), std::wstring(Trim(line.substr(equals + 1)))});
        return true;
    });
    return wellFormed;
}

}  // namespace qelfile
