// Readable texts for the two codes an instance records: the last error (a status code) and the last client error
// (an engine code). The texts are strings of the resource module; every text is terminated within its buffer.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

QcoStatus QcoErr_GetErrorText(QcoInstance instance, std::uint32_t code, char* buffer, std::uint32_t size);
QcoStatus QcoErr_GetClientErrorText(QcoInstance instance, std::uint32_t code, char* buffer, std::uint32_t size);
QcoStatus QcoErr_ShowLastError(QcoInstance instance);
QcoStatus QcoErr_ShowErrorText(QcoInstance instance, std::uint32_t code);
QcoStatus QcoErr_ShowClientErrorText(QcoInstance instance, std::uint32_t code);
// The client error code whose text the engine gives itself.
inline constexpr std::uint32_t kEngineTextCode = 1030;

// The string id of a client error code, or 0 when no row names one.
std::uint32_t QcoErr_ClientErrorStringId(std::uint32_t code);
// The same for an engine's error text, which the client's own range (1000-1404) does not serve.
std::uint32_t QcoErr_EngineErrorStringId(std::uint32_t code);
