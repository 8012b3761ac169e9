// The text of a JSON document that holds secrets (a decrypted lease, a signed result), written into one block of
// its final size. The library's own dump() appends to a string that grows as it writes, and every smaller block it
// outgrows is freed with the text so far still in it; here the document is measured first and then written in
// place, so that the only copy is the returned one, which is wiped when it ends. Any thread; no shared state.
#pragma once

#include <cstddef>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include "runtime/Owners.h"

namespace lease {

namespace wiped_json_detail {

// A stream buffer that counts what is written, or copies it into a block of fixed size.
class FixedSink : public std::streambuf {
public:
    FixedSink(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
    std::size_t Written() const { return written_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (count <= 0) return 0;
        const auto size = static_cast<std::size_t>(count);
        if (out_ != nullptr) {
            if (size > capacity_ - written_) return 0;
            std::memcpy(out_ + written_, data, size);
        }
        written_ += size;
        return count;
    }

private:
    char* out_;
    std::size_t capacity_;
    std::size_t written_ = 0;
};

template <typename Json>
std::size_t WriteInto(const Json& document, char* out, std::size_t capacity) {
    FixedSink sink(out, capacity);
    std::ostream stream(&sink);
    stream.exceptions(std::ios::badbit);
    stream << document;  // as dump() writes it: compact, non-ASCII kept, invalid UTF-8 refused with type_error
    return sink.Written();
}

}  // namespace wiped_json_detail

// The compact text of `document`, as its dump() gives it. Throws what dump() throws, and std::bad_alloc.
template <typename Json>
WipedString DumpWiped(const Json& document) {
    const std::size_t size = wiped_json_detail::WriteInto(document, nullptr, 0);
    WipedString text(size);
    if (wiped_json_detail::WriteInto(document, text.Data(), size) != size)
        throw std::length_error("JSON text changed its length while written");
    return text;
}

}  // namespace lease
