// The field accessors of the per-instance lists (notifications, timers): a list that the instance does not have
// reads as the field's empty value and refuses a write.
#pragma once

#include <cstdint>

namespace qco {

// The value of `field` in `list`, or `absent` when there is no list.
template <typename List, typename Field>
Field ReadListField(const List* list, Field List::*field, Field absent = {}) {
    return list != nullptr ? list->*field : absent;
}

// Writes `value` into `field` of `list`: 1 when written, 0 when there is no list.
template <typename List, typename Field, typename Value>
std::uint32_t WriteListField(List* list, Field List::*field, Value value) {
    if (list == nullptr) return 0;
    list->*field = value;
    return 1;
}

}  // namespace qco
