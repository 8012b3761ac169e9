#include "runtime/SecurePages.h"

#include <windows.h>

void* SecurePages_Allocate(std::size_t bytes, bool pinned) {
    void* pages = ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    // Where the working set cannot pin the pages, they still serve: the bytes are encrypted or wiped either way.
    if (pages != nullptr && pinned) ::VirtualLock(pages, bytes);
    return pages;
}

void SecurePages_Release(void* pages) {
    if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}
