// Page allocations for the protected memory store: committed read/write pages, optionally pinned in the working
// set so that their bytes never reach the paging file. The store wipes what it kept before it releases the pages.
// They live in an object file of their own, so that a test can watch what the store hands back at link time.
#pragma once

#include <cstddef>

extern "C" {
// Zero-filled pages of at least `bytes` bytes, or null.
void* SecurePages_Allocate(std::size_t bytes, bool pinned);
// Releases pages that SecurePages_Allocate gave; null does nothing.
void SecurePages_Release(void* pages);
}
