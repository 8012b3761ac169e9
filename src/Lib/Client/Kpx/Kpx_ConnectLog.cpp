// The launch transaction of the KPX client: its id, and the breadcrumbs that carry it.
#include <cstdlib>
#include <cstring>

#include "Lib/Client/Kpx/Kpx_Connect.h"
#include "WindowsTarnwickLib/TarnwickApi.h"
#include "runtime/net/NetStub.h"

// Keeps one process-wide launch transaction id and writes breadcrumbs tagged with it. The setter
// owns a heap copy of the text, and the pointer the getter lends out is good only until the next
// set.
KpxLaunchState g_kpxLaunchState = {};

namespace {
constexpr const char* kTraceModule = "QEL_ENG";
}  // namespace

const char* Kpx_GetTransactionId() {
    const char* text = g_kpxLaunchState.kpxTransactionId.text;
    return text != nullptr ? text : "";
}

void Kpx_BreadCrumb(const char* firstPrefix, const char* secondPrefix, const char* text) {
    if (text == nullptr) return;
    WQAddBreadCrumbA(Kpx_GetTransactionId(), text);
    NET_TRACE(kTraceModule, "(Transaction: %s) %s%s %s", Kpx_GetTransactionId(), firstPrefix, secondPrefix, text);
}

void Kpx_SetTransactionId(const char* text, std::uint32_t length) {
    std::free(g_kpxLaunchState.kpxTransactionId.text);
    g_kpxLaunchState.kpxTransactionId = {};
    if (length == 0) return;
    // The extra zeroed byte ends the copy whether or not the text carries a terminator: a length
    // of 36 allocates 37 bytes.
    auto* copy = static_cast<char*>(std::calloc(static_cast<std::size_t>(length) + 1, 1));
    if (copy == nullptr) return;
    if (text != nullptr) std::memcpy(copy, text, length);
    g_kpxLaunchState.kpxTransactionId = {copy, length};
}
