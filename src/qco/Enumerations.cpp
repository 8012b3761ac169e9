#include "qco/Enumerations.h"

// PENDING: the enumerations come with the enumeration code; until then an instance has no enumeration list.
QcoEnumList* QcoEnum_CreateList(QcoInstance) { return nullptr; }
std::uint32_t QcoEnum_DestroyList(QcoInstance) { return 0; }
