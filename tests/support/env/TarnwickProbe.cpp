// Calls every operation of the helper client once, the way a process of the installed client would, and writes
// one line per operation to the file named by its argument: "slot result version helperSlot", where version and
// helperSlot say which helper slot saw the call (0 0 when none did). Then the breadcrumb and handler checks,
// then every debugger-output line the process wrote.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "WindowsTarnwickLib/LibImp.h"
#include "WindowsTarnwickLib/TarnwickApi.h"
#include "support/FailingAllocations.h"

namespace {

using Velmora::Pellucor::LibImp;

struct HelperRecord {
    int calls;
    int version;
    int slot;
    std::uintptr_t arguments[3];
    wchar_t firstText[128];
    wchar_t secondText[128];
    int locationCalls;
    wchar_t location[MAX_PATH];
    std::uint32_t answers[10][32];
    bool answerSet[10][32];
};

HelperRecord* Helper() {
    HMODULE module = ::GetModuleHandleW(L"WindowsTarnwickHelper.dll");
    if (module == nullptr) return nullptr;
    auto state =
        reinterpret_cast<HelperRecord* (*)()>(reinterpret_cast<void*>(::GetProcAddress(module, "Recorder_State")));
    return state != nullptr ? state() : nullptr;
}

std::vector<std::wstring> g_debugLines;

LONG CALLBACK CaptureDebugOutput(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode == 0x4001000A && record->NumberParameters >= 2) {
        g_debugLines.emplace_back(reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record->ExceptionCode == 0x40010006 && record->NumberParameters >= 2) {
        const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        wchar_t wide[4096] = {};
        ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 4095);
        g_debugLines.emplace_back(wide);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// A value of each argument type: texts are "text", everything else is zero or empty.
template <typename T>
std::decay_t<T> Sample() {
    if constexpr (std::is_same_v<std::decay_t<T>, const wchar_t*>) {
        return L"text";
    } else {
        return std::decay_t<T>{};
    }
}

template <typename Result, typename... Parameters>
std::uint32_t CallWithSamples(LibImp& lib, Result (Velmora::Pellucor::Win32TarnwickLib::*operation)(Parameters...)) {
    std::tuple<std::decay_t<Parameters>...> arguments{Sample<Parameters>()...};
    return static_cast<std::uint32_t>(
        std::apply([&](auto&... values) { return (lib.*operation)(values...); }, arguments));
}

std::uint32_t Recorded(int& version, int& slot, int callsBefore) {
    HelperRecord* record = Helper();
    version = slot = 0;
    if (record == nullptr || record->calls == callsBefore) return 0;
    version = record->version;
    slot = record->slot;
    return 1;
}

int CallsSoFar() {
    HelperRecord* record = Helper();
    return record != nullptr ? record->calls : 0;
}

std::int32_t RecordControl(std::uint32_t code, std::uint32_t* result, void* context) {
    *result = code + 1;
    *static_cast<int*>(context) += 1;
    return 5;
}

void RecordConfiguration(const wchar_t* configuration, void* context) {
    *static_cast<std::wstring*>(context) = configuration;
}

// The first call made with each allocation refused in turn, until one gets through; then the references to the
// helper library that the process still holds (the client keeps one).
void ProbeLoadFailures(FILE* out) {
    constexpr std::size_t kMostAllocations = 10000;
    std::size_t refusedRuns = 0;
    for (std::size_t allowed = 0; allowed < kMostAllocations; ++allowed) {
        const FailedAllocationRun run =
            RunWithFailingAllocations(allowed, [](const FailingAllocations&) { WQAddBreadCrumbA("tx", "crumb"); });
        if (!run.refused) break;
        ++refusedRuns;
    }
    int references = 0;
    while (HMODULE module = ::GetModuleHandleW(L"WindowsTarnwickHelper.dll")) {
        if (!::FreeLibrary(module) || ++references > 100) break;
    }
    std::fprintf(out, "loadfailures %zu %d\n", refusedRuns, references);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    ::AddVectoredExceptionHandler(1, CaptureDebugOutput);
    FILE* out = _wfopen(argv[1], L"w");
    if (out == nullptr) return 3;
    if (argc >= 3 && std::wstring(argv[2]) == L"loadfailures") {
        ProbeLoadFailures(out);
        std::fclose(out);
        return 0;
    }

    // The breadcrumb comes first, so that the trace lines of one call can be told apart.
    g_debugLines.clear();
    const std::uint32_t crumb = WQAddBreadCrumbA("tx-1", "Starting \xe9");
    HelperRecord* helper = Helper();
    std::fprintf(out, "crumb %u %ls|%ls\n", crumb, helper != nullptr ? helper->firstText : L"-",
                 helper != nullptr ? helper->secondText : L"-");
    for (const std::wstring& line : g_debugLines) std::fprintf(out, "crumbtrace %ls\n", line.c_str());
    const std::uint32_t nullCrumb = WQAddBreadCrumbA("tx-2", nullptr);
    std::fprintf(out, "nullcrumb %u %llu\n", nullCrumb,
                 helper != nullptr ? static_cast<unsigned long long>(helper->arguments[1]) : 99ull);
    std::fprintf(out, "location %d %ls\n", helper != nullptr ? helper->locationCalls : -1,
                 helper != nullptr ? helper->location : L"-");

    LibImp& lib = LibImp::Instance();
#define PROBE_CALL(slot, name, result, version, helperSlot, notAvailable, style, cFunction, parameters, arguments) \
    {                                                                                                              \
        const int before = CallsSoFar();                                                                           \
        const std::uint32_t answer = CallWithSamples(lib, &Velmora::Pellucor::Win32TarnwickLib::name);             \
        int seenVersion = 0, seenSlot = 0;                                                                         \
        Recorded(seenVersion, seenSlot, before);                                                                   \
        std::fprintf(out, "op %d %u %d %d\n", slot, answer, seenVersion, seenSlot);                                \
    }
    TARNWICK_OPERATIONS(PROBE_CALL)
#undef PROBE_CALL

    if (helper != nullptr) {
        helper->answers[1][16] = 1;
        helper->answerSet[1][16] = true;
        const bool runningOne = WQRunning();
        helper->answers[1][16] = 2;
        const bool runningTwo = WQRunning();
        std::fprintf(out, "running %d %d %llu\n", runningOne ? 1 : 0, runningTwo ? 1 : 0,
                     static_cast<unsigned long long>(helper->arguments[0]));
    }
    std::fprintf(out, "installed %d\n", WQIsInstalled() ? 1 : 0);

    // The C functions that hand the helper strings take null texts as well.
    std::uint32_t toastId = 0;
    const std::uint32_t logged = WQLogEvent(nullptr);
    const std::uint32_t toasted =
        WQShowToaster(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &toastId, nullptr);
    std::fprintf(out, "nulltexts %u %u\n", logged, toasted);

    // The helper receives an adapter and a record; calling the adapter reaches the caller's handler.
    int controlCalls = 0;
    WQRegisterControlHandler(RecordControl, &controlCalls);
    if (helper != nullptr && helper->version == 3 && helper->slot == 2) {
        auto adapter = reinterpret_cast<std::int32_t (*)(std::uint32_t, std::uint32_t*, void*)>(helper->arguments[0]);
        std::uint32_t value = 0;
        const std::int32_t handled = adapter(41, &value, reinterpret_cast<void*>(helper->arguments[1]));
        const std::int32_t withoutRecord = adapter(41, &value, nullptr);
        std::fprintf(out, "control %d %u %d %d\n", handled, value, controlCalls, withoutRecord);
    }
    std::wstring configuration;
    WQRegisterConfigurationHandler(RecordConfiguration, &configuration);
    if (helper != nullptr && helper->version == 3 && helper->slot == 1) {
        auto adapter = reinterpret_cast<void (*)(const std::wstring&, void*)>(helper->arguments[0]);
        adapter(L"new config", reinterpret_cast<void*>(helper->arguments[1]));
        std::fprintf(out, "configuration %ls\n", configuration.c_str());
    }

    // Without its array the rule list is refused before the helper hears of it.
    const int callsBeforeRules = CallsSoFar();
    const std::uint32_t noRules = WQSetVersionDetectionRules(nullptr);
    std::fprintf(out, "norules %u %d\n", noRules, CallsSoFar() - callsBeforeRules);

    // Out of memory inside the client reaches its C callers as an answer, never as an exception; the questions
    // answer as they do without a helper.
    {
        const wchar_t* rules[] = {L"rule", nullptr};
        std::uint32_t answers[6] = {};
        const FailedAllocationRun run = RunWithFailingAllocations([&](const FailingAllocations&) {
            answers[0] = WQAddBreadCrumbA("tx-3", "Failing");
            answers[1] = WQSetVersionDetectionRules(rules);
            answers[2] = WQLogEvent(L"event");
            answers[3] = WQIsRegistered();
            answers[4] = WQIsRootSession();
            answers[5] = WQRunning() ? 1 : 0;
        });
        std::fprintf(out, "outofmemory %u %u %u %u %u %u %d %d\n", answers[0], answers[1], answers[2], answers[3],
                     answers[4], answers[5], run.refused ? 1 : 0, run.threw ? 1 : 0);
    }

    for (const std::wstring& line : g_debugLines) std::fprintf(out, "trace %ls\n", line.c_str());
    std::fclose(out);
    return 0;
}
