// The other program of the host-facts test: in a fresh process, several threads ask at the same moment whether the
// process runs at low integrity, as the first controls of a page on several threads do. The exit code is the number
// of threads whose answer differs from the process token's own integrity level, read here apart from the cache.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "qco/platform/HostEnv.h"

namespace {

constexpr int kCallers = 8;

// 1 when the token's integrity is below medium, 0 when not, -1 when it cannot be read.
int TokenSaysLow() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return -1;
    std::vector<unsigned char> label(256);
    DWORD needed = 0;
    const BOOL read =
        ::GetTokenInformation(token, TokenIntegrityLevel, label.data(), static_cast<DWORD>(label.size()), &needed);
    ::CloseHandle(token);
    if (!read) return -1;
    const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
    const DWORD rid = *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1u);
    return rid < SECURITY_MANDATORY_MEDIUM_RID ? 1 : 0;
}

}  // namespace

int main() {
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::uint32_t> answers(kCallers, 0xFFFFFFFF);
    std::vector<std::thread> callers;
    std::atomic<int> waiting{0};
    for (int index = 0; index < kCallers; ++index) {
        callers.emplace_back([&, index] {
            ++waiting;
            ::WaitForSingleObject(go, INFINITE);
            answers[static_cast<std::size_t>(index)] = IsLowIntegrityProcess();
        });
    }
    while (waiting < kCallers) std::this_thread::yield();
    ::SetEvent(go);
    for (std::thread& caller : callers) caller.join();
    ::CloseHandle(go);

    const int truth = TokenSaysLow();
    if (truth < 0) return 100;
    int wrong = 0;
    for (const std::uint32_t answer : answers) wrong += answer == static_cast<std::uint32_t>(truth) ? 0 : 1;
    return wrong;
}
