// The invokers through which the client object and the window side call back into the control. Each fetches the
// callback and the owner from the instance, calls it when both are there and answers 10 when not. They keep no
// state, take no lock and run on the caller's thread (the host's apartment thread).
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

QcoStatus QcoHost_FireEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size);
QcoStatus QcoHost_Click(QcoInstance instance, std::uint16_t button, std::uint16_t x, std::uint16_t y,
                        std::uint32_t keys);
QcoStatus QcoHost_RequestLaunchFileLoad(QcoInstance instance, const char* text);
QcoStatus QcoHost_SendMessageText(QcoInstance instance);
QcoStatus QcoHost_SendString(QcoInstance instance, const char* text, std::uint32_t value1, std::uint32_t value2);
