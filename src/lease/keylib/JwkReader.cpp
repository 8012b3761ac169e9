#include "lease/keylib/JwkReader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lease {
namespace {

[[noreturn]] void Refuse(const char* what) { throw std::runtime_error(std::string("key document: ") + what); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One pass over the caller's text; strings go to `out` as they are read.
class Scanner {
public:
    Scanner(const char* text, std::size_t length, std::uint8_t* out) : at_(text), end_(text + length), out_(out) {}

    // A zero byte ends the text, as the end of the caller's buffer does.
    bool AtEnd() const { return at_ == end_ || *at_ == '\0'; }

    // A byte-order mark may open the text.
    void SkipByteOrderMark() {
        constexpr char kMark[] = "\xEF\xBB\xBF";
        if (end_ - at_ >= 3 && std::memcmp(at_, kMark, 3) == 0) at_ += 3;
    }

    char Peek() {
        if (at_ == end_) Refuse("the text ends inside the object");
        return *at_;
    }

    char Next() {
        const char c = Peek();
        ++at_;
        return c;
    }

    void SkipSpace() {
        while (at_ != end_ && IsSpace(*at_)) ++at_;
    }

    void Expect(char wanted, const char* what) {
        if (Next() != wanted) Refuse(what);
    }

    // Reads a string whose opening quote is next. Without an escape its bytes go to the output at `written`, which
    // moves on; with one nothing of it is kept. Returns whether it had an escape.
    bool ReadString(std::size_t& written) {
        Expect('"', "a name or a string was expected");
        const std::size_t start = written;
        bool escaped = false;
        for (;;) {
            const char c = Next();
            if (c == '"') break;
            if (static_cast<unsigned char>(c) < 0x20) Refuse("a control character inside a string");
            if (c == '\\') {
                escaped = true;
                SkipEscape();
                continue;
            }
            if (!escaped) out_[written++] = static_cast<std::uint8_t>(c);
        }
        if (escaped) {
            WipeMemory(out_ + start, written - start);
            written = start;
        }
        return escaped;
    }

    // Numbers, true, false and null are checked and passed over: no key member is one of them.
    void SkipScalar() {
        const char c = Peek();
        if (c == '{' || c == '[') Refuse("a nested value");
        if (c == 't') return SkipWord("true");
        if (c == 'f') return SkipWord("false");
        if (c == 'n') return SkipWord("null");
        SkipNumber();
    }

private:
    void SkipEscape() {
        const char c = Next();
        if (std::strchr("\"\\/bfnrt", c) != nullptr && c != '\0') return;
        if (c != 'u') Refuse("an unknown escape");
        for (int i = 0; i < 4; ++i) {
            if (!IsHex(Next())) Refuse("an unknown escape");
        }
    }

    void SkipWord(const char* word) {
        for (const char* w = word; *w != '\0'; ++w) {
            if (Next() != *w) Refuse("an unknown value");
        }
    }

    void SkipDigits() {
        if (!IsDigit(Next())) Refuse("a malformed number");
        while (at_ != end_ && IsDigit(*at_)) ++at_;
    }

    void SkipNumber() {
        if (Peek() == '-') ++at_;
        if (Peek() == '0') {
            ++at_;
        } else {
            SkipDigits();
        }
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            SkipDigits();
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (Peek() == '+' || Peek() == '-') ++at_;
            SkipDigits();
        }
    }

    const char* at_;
    const char* end_;
    std::uint8_t* out_;
};

}  // namespace

JwkReader::JwkReader(const char* text, std::size_t length) : copies_(length) {
    if (text == nullptr) Refuse("no text");
    Scanner scan(text, length, copies_.Data());
    std::size_t written = 0;
    // The text is read as the JSON library reads one: a byte-order mark may open it and a zero byte ends it.
    scan.SkipByteOrderMark();
    scan.SkipSpace();
    scan.Expect('{', "the text is not an object");
    scan.SkipSpace();
    if (scan.Peek() == '}') {
        scan.Next();
    } else {
        for (;;) {
            Member member{written, 0, 0, 0, Kind::Other};
            if (scan.ReadString(written)) Refuse("an escape in a member's name");
            member.nameLength = written - member.name;
            scan.SkipSpace();
            scan.Expect(':', "a colon was expected");
            scan.SkipSpace();
            if (scan.Peek() == '"') {
                member.value = written;
                member.kind = scan.ReadString(written) ? Kind::EscapedString : Kind::String;
                member.valueLength = written - member.value;
            } else {
                scan.SkipScalar();
            }
            members_.push_back(member);
            scan.SkipSpace();
            const char c = scan.Next();
            if (c == '}') break;
            if (c != ',') Refuse("a comma or the object's end was expected");
            scan.SkipSpace();
        }
    }
    scan.SkipSpace();
    if (!scan.AtEnd()) Refuse("text after the object");
    RefuseRepeatedNames();
}

// One sort of the names, each a view into the buffer: a search per member would take time that grows with the
// square of the member count.
void JwkReader::RefuseRepeatedNames() const {
    std::vector<std::string_view> names;
    names.reserve(members_.size());
    for (const Member& member : members_) names.push_back(At(member.name, member.nameLength));
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) Refuse("a member given twice");
}

std::string_view JwkReader::String(std::string_view name) const {
    const Member* member = Find(name);
    if (member == nullptr) Refuse("a member is missing");
    if (member->kind == Kind::EscapedString) Refuse("an escape inside a key value");
    if (member->kind != Kind::String) Refuse("a member is not a string");
    return At(member->value, member->valueLength);
}

const JwkReader::Member* JwkReader::Find(std::string_view name) const {
    for (const Member& member : members_) {
        if (At(member.name, member.nameLength) == name) return &member;
    }
    return nullptr;
}

std::string_view JwkReader::At(std::size_t offset, std::size_t length) const {
    if (length == 0) return {};
    return {reinterpret_cast<const char*>(copies_.Data()) + offset, length};
}

}  // namespace lease
