#include "qco/platform/LaunchRequest.h"

#include <cstring>
#include <new>

#include "qco/QcoMem.h"
#include "runtime/Owners.h"

namespace {

void WipeAndFree(char* text) {
    if (text == nullptr) return;
    WipeMemory(text, std::strlen(text));
    QcoMem_Free(text);
}

}  // namespace

bool LaunchRequest::Add(const char* name, const char* value) { return Take(name, QcoMem_StrDup(value)); }

bool LaunchRequest::Take(const char* name, char* value) {
    char* nameCopy = QcoMem_StrDup(name);
    if (nameCopy == nullptr || value == nullptr) {
        QcoMem_Free(nameCopy);
        WipeAndFree(value);
        complete_ = false;
        return false;
    }
    try {
        pairs_.push_back({nameCopy, value});
    } catch (const std::bad_alloc&) {
        QcoMem_Free(nameCopy);
        WipeAndFree(value);
        complete_ = false;
        return false;
    }
    return true;
}

void LaunchRequest::Clear() {
    for (JcmNameValuePair& pair : pairs_) {
        WipeAndFree(pair.name);
        WipeAndFree(pair.value);
    }
    pairs_.clear();
}
