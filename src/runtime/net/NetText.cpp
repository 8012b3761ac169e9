#include "runtime/net/NetText.h"

#include <cctype>

bool Net_IsHostNameText(const char* text) {
    if (text == nullptr) return false;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (!std::isalnum(byte) && byte != '-' && byte != '.') return false;
    }
    return true;
}

bool Net_IsBlankText(const char* text) {
    if (text == nullptr) return true;
    for (const char* c = text; *c != '\0'; ++c) {
        if (!std::isspace(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}
