// The reader of JSON web keys: a text that holds key material never goes through the JSON library, whose token
// buffers and partly built trees keep the last strings they read and are freed unwiped.
//
// A key document is one flat object of members whose values are strings, numbers, true, false or null. The reader
// scans the caller's text once and copies each string straight into one buffer, sized to the whole text before the
// first byte is read and wiped when the reader goes, so nothing it read is ever reallocated or dropped. What a key
// document never holds is refused: an object or an array as a value, an escape in a member's name, and the same name
// twice. A string value with an escape is kept out of the buffer; asking for it fails. As with the JSON library, a
// byte-order mark may open the text and a zero byte ends it. Failures are
// std::runtime_error texts that name the fault and never quote the document.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "runtime/Owners.h"

namespace lease {

class JwkReader {
public:
    JwkReader(const char* text, std::size_t length);
    JwkReader(const JwkReader&) = delete;
    JwkReader& operator=(const JwkReader&) = delete;

    // The value of a member that must be a string without escapes; throws when it is missing or is not.
    std::string_view String(std::string_view name) const;

private:
    enum class Kind { String, EscapedString, Other };
    struct Member {
        std::size_t name;  // offset of the name in `copies_`
        std::size_t nameLength;
        std::size_t value;  // offset of a string value in `copies_`
        std::size_t valueLength;
        Kind kind;
    };

    void RefuseRepeatedNames() const;
    const Member* Find(std::string_view name) const;
    std::string_view At(std::size_t offset, std::size_t length) const;

    WipedBuffer copies_;
    std::vector<Member> members_;  // offsets only: growing it copies nothing of the key
};

}  // namespace lease
