#include "qco/PropertyTable.h"

namespace qco {
namespace {

constexpr std::uint32_t CountAnyZoneRows() {
    std::uint32_t count = 0;
    for (const PropertyRow& row : kPropertyTable) count += row.anyZone ? 1 : 0;
    return count;
}
static_assert(CountAnyZoneRows() == 11);

}  // namespace
}  // namespace qco
