// The instance's enumeration list: lists of names the host walks by handle.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"

QcoEnumList* QcoEnum_CreateList(QcoInstance instance);
std::uint32_t QcoEnum_DestroyList(QcoInstance instance);
