#include "qco/platform/LaunchText.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qco/QcoMem.h"
#include "qco/platform/OverrideList.h"
#include "qco/platform/SecretText.h"
#include "qco/platform/TokenTable.h"

namespace {

constexpr char kClientSection[] = "QDClient";
constexpr char kClientNameKey[] = "ClientName";
// A decoy key in another section must not absorb these: they are set at every match and in the target section.
constexpr const char* kSwitchKeys[] = {"EnableSSOnThruQELFile", "UseLocalUserAndPassword"};
constexpr const char* kUnchangedHosts[] = {"Vistrell", "Velmora.Panovex.App"};

SecretText Lowered(std::string_view text) {
    SecretText lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

std::string SeparatorOf(std::string_view text) { return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

// Stores a zero-filled heap copy of `text` through `out`; false without memory (the old text then stays).
bool StoreCopy(char** out, std::string_view text) {
    auto* copy = static_cast<char*>(QcoMem_Calloc(text.size() + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, text.data(), text.size());
    *out = copy;
    return true;
}

// ANSI text of the process code page, with wide-text tokens, as UTF-8; none when it does not convert.
std::optional<SecretText> ToUtf8(const char* text) {
    const std::uint32_t wideSize = AnsiTokenToWide(text, nullptr, 0);
    if (wideSize == 0) return std::nullopt;
    SecretWideText wide(wideSize, L'\0');
    const std::uint32_t wideLength = AnsiTokenToWide(text, wide.data(), wideSize);
    wide.resize(wideLength);
    if (wide.empty()) return SecretText();
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    SecretText utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// One line of the text: where it starts, where its content ends (before the separator or at the text's end),
// and the section it lies in.
struct TextLine {
    std::size_t start;
    std::size_t end;
    std::string section;
};

template <typename Visit>
void ForEachLine(std::string_view text, std::string_view separator, Visit visit) {
    std::string section;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        if (end > start && text[start] == '[') {
            const std::size_t close = text.find(']', start);
            if (close != std::string_view::npos && close < end) section = text.substr(start + 1, close - start - 1);
        }
        if (!visit(TextLine{start, end, section})) return;
        if (last) return;
        start = end + separator.size();
    }
}

bool LineHasKey(std::string_view text, const TextLine& line, std::string_view key) {
    if (line.end - line.start <= key.size() || text[line.start + key.size()] != '=') return false;
    return EqualNoCase(text.substr(line.start, key.size()), key);
}

// Replaces the value of the first line (or, with `everyLine`, of every line) whose key is `key`; the sections in
// which a replacement was made are added to `sections`. True when any line had the key.
bool ReplaceKeyValues(SecretText& text, std::string_view separator, std::string_view key, std::string_view value,
                      bool everyLine, std::vector<std::string>* sections) {
    std::vector<TextLine> hits;
    ForEachLine(text, separator, [&](const TextLine& line) {
        if (LineHasKey(text, line, key)) hits.push_back(line);
        return everyLine || hits.empty();
    });
    // From the last to the first, so that earlier positions stay valid.
    for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit) {
        const std::size_t valueStart = hit->start + key.size() + 1;
        text.replace(valueStart, hit->end - valueStart, value);
        if (sections != nullptr) sections->push_back(hit->section);
    }
    return !hits.empty();
}

bool IsSwitchKey(const char* name) {
    return std::any_of(std::begin(kSwitchKeys), std::end(kSwitchKeys),
                       [name](const char* key) { return EqualNoCase(name, key); });
}

bool ListIsClean(const OverrideList* overrides) {
    for (std::uint32_t i = 0; i < OverrideList_GetCount(overrides); ++i) {
        const char* name = OverrideList_GetName(overrides, i);
        const char* value = OverrideList_GetValueAt(overrides, i);
        if (name == nullptr || value == nullptr) break;
        if (HasLineBreak(name) || HasLineBreak(value)) return false;
    }
    return true;
}

// The working copies grow in memory that may run out: the edit then answers `failed`, having stored nothing through
// the caller's pointer, and the copies it made are wiped as they go.
template <typename Edit>
auto NoMemoryLeavesTheText(decltype(std::declval<Edit>()()) failed, Edit&& edit) {
    try {
        return edit();
    } catch (const std::bad_alloc&) {
        return failed;
    }
}

}  // namespace

std::size_t LaunchText_Find(const LaunchTextEdit& edit, std::string_view needle, bool ignoreCase) {
    if (!ignoreCase) return edit.text.find(needle);
    return Lowered(edit.text).find(Lowered(needle));
}

void LaunchText_InsertIntoSection(LaunchTextEdit& edit, std::string_view section, std::string_view lines) {
    if (lines.empty()) return;
    std::optional<TextLine> header;
    ForEachLine(edit.text, edit.separator, [&](const TextLine& line) {
        const std::string_view content = std::string_view(edit.text).substr(line.start, line.end - line.start);
        if (content.size() >= section.size() + 2 && content.front() == '[' &&
            EqualNoCase(content.substr(1, section.size()), section) && content[section.size() + 1] == ']') {
            header = line;
            return false;
        }
        return true;
    });
    if (!header) {
        edit.text.append(edit.separator).append("[").append(section).append("]").append(edit.separator);
        edit.text.append(lines).append(edit.separator);
        return;
    }
    if (header->end == edit.text.size()) {
        // The header ends the text: the block needs a line of its own.
        edit.text.append(edit.separator).append(lines);
        return;
    }
    edit.text.insert(header->end + edit.separator.size(), lines);
}

std::string GetHostExeStem() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, std::min<DWORD>(length, MAX_PATH));
    const std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::size_t extension = name.find(".exe");
    if (extension != std::string::npos) name.erase(extension);
    return name;
}

namespace {

QcoStatus ApplyOverrides(char** text, const char* section, const OverrideList* overrides) {
    LaunchTextEdit edit{SecretText(*text), SeparatorOf(*text)};
    const bool clientSection = EqualNoCase(section, kClientSection);
    const std::optional<SecretText> sectionUtf8 = ToUtf8(section);
    const std::string targetSection =
        sectionUtf8 ? std::string(sectionUtf8->data(), sectionUtf8->size()) : std::string(section);
    SecretMap<std::string, SecretText> missing;

    for (std::uint32_t i = 0;; ++i) {
        const char* name = OverrideList_GetName(overrides, i);
        const char* value = OverrideList_GetValueAt(overrides, i);
        if (name == nullptr || value == nullptr) break;
        const std::optional<SecretText> utf8 = ToUtf8(value);
        const bool isSwitch = IsSwitchKey(name);
        std::vector<std::string> sections;
        bool found = false;
        if (clientSection && EqualNoCase(name, kClientNameKey)) {
            ForEachLine(edit.text, edit.separator, [&](const TextLine& line) {
                found = LineHasKey(edit.text, line, name);
                return !found;
            });
        } else if (utf8) {
            found = ReplaceKeyValues(edit.text, edit.separator, name, *utf8, isSwitch, &sections);
        }
        const bool inTarget = std::any_of(sections.begin(), sections.end(),
                                          [&](const std::string& s) { return EqualNoCase(s, targetSection); });
        if ((!found || (isSwitch && !inTarget)) && utf8) {
            const auto entry = missing.try_emplace(name).first;
            entry->second = *utf8;
        }
    }

    SecretText lines;
    for (const auto& [name, value] : missing) lines.append(name).append("=").append(value).append(edit.separator);
    LaunchText_InsertIntoSection(edit, targetSection, lines);
    if (!StoreCopy(text, edit.text)) return QcoCode::kNoMemory;
    return QcoCode::kOk;
}

bool RewriteLauncher(char** text) {
    SecretText edited(*text);
    const std::string separator = SeparatorOf(edited);
    const std::size_t key = edited.find("Launcher");
    if (key == std::string::npos) return false;
    const std::size_t equals = edited.find('=', key);
    if (equals == std::string::npos) return false;
    const std::size_t end = edited.find(separator, equals);
    if (end == std::string::npos) return false;
    if (!EqualNoCase(std::string_view(edited).substr(equals + 1, end - equals - 1), "PX")) return false;

    const std::string stem = GetHostExeStem();
    if (stem.empty() || std::any_of(std::begin(kUnchangedHosts), std::end(kUnchangedHosts),
                                    [&](const char* host) { return EqualNoCase(stem, host); })) {
        return false;
    }
    edited.replace(equals + 1, end - equals - 1, "qco_" + Lowered(stem));
    return StoreCopy(text, edited);
}

std::uint32_t EncodeLineBreaks(char** text) {
    const std::string_view source(*text);
    const bool pairs = source.find("\r\n") != std::string_view::npos;
    const std::string_view from = pairs ? "\r\n" : "\n";
    const std::string_view to = pairs ? "&#13&#10" : "&#10";
    SecretText encoded("\"");
    std::size_t start = 0;
    for (std::size_t hit; (hit = source.find(from, start)) != std::string_view::npos; start = hit + from.size()) {
        encoded.append(source, start, hit - start).append(to);
    }
    encoded.append(source, start).append("\"");
    return StoreCopy(text, encoded) ? 1 : 0;
}

}  // namespace

QcoStatus ApplyOverridesToLaunchText(char** text, const char* section, const OverrideList* overrides) {
    if (text == nullptr || *text == nullptr || section == nullptr || overrides == nullptr) return 1;
    if (HasLineBreak(section) || !ListIsClean(overrides)) return QcoCode::kBadArgument;
    return NoMemoryLeavesTheText(QcoCode::kNoMemory, [&] { return ApplyOverrides(text, section, overrides); });
}

void LaunchText_RewriteLauncher(char** text) {
    if (text == nullptr || *text == nullptr) return;
    NoMemoryLeavesTheText(false, [text] { return RewriteLauncher(text); });
}

std::uint32_t LaunchText_EncodeLineBreaks(char** text) {
    if (text == nullptr || *text == nullptr) return 0;
    return NoMemoryLeavesTheText(0u, [text] { return EncodeLineBreaks(text); });
}
