// Out of memory at a C entry: the C++ inside may throw std::bad_alloc, which must not cross into a caller written for
// C results. AnswerOutOfMemory runs the body and gives the entry's own answer when an allocation failed; owner types
// inside the body have released (and wiped) what they held by then.
#pragma once

#include <new>
#include <utility>

template <typename Result, typename Body>
Result AnswerOutOfMemory(Result outOfMemory, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    }
}

// For an entry without a result.
template <typename Body>
void IgnoreOutOfMemory(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
    }
}
