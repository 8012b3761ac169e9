// One mutation driver over the readers of outside bytes. Each reader gets valid inputs, then seeded mutations of
// them placed against a guard page; every input must give a result or an error, with no crash, hang, or growth of
// heap or handles. QDQEL_MUTATION_ROUNDS sets the rounds per reader (a longer run), QDQEL_MUTATION_SEED the seed;
// an input that hangs a reader or makes it fault is saved for QDQEL_MUTATION_REPLAY. QDQEL_MUTATION_READER keeps to the
// readers whose names hold its text.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/GuardedBuffer.h"
#include "support/ProcessUsage.h"
#include "Mutator.h"
#include "Readers.h"

namespace {

std::uint32_t Setting(const char* name, std::uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Ends the program with the reader and round named, and the input saved for replay, when one input takes far
// longer than any reader should or when a reader faults.
class HangWatch {
public:
    HangWatch() : stop_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        current_ = this;
        previousFilter_ = ::SetUnhandledExceptionFilter(&OnFault);
        thread_ = std::thread([this] {
            std::uint64_t seen = ~0ull;
            int still = 0;
            while (::WaitForSingleObject(stop_, 1000) == WAIT_TIMEOUT) {
                const std::uint64_t now = progress.load();
                still = now == seen ? still + 1 : 0;
                seen = now;
                if (still >= 60) Report("hang", 0, nullptr);
            }
        });
    }
    ~HangWatch() {
        ::SetEvent(stop_);
        thread_.join();
        ::CloseHandle(stop_);
        ::SetUnhandledExceptionFilter(previousFilter_);
        current_ = nullptr;
    }
    std::atomic<std::uint64_t> progress{0};
    std::atomic<const char*> reader{""};
    std::atomic<std::uint32_t> round{0};
    std::atomic<const std::uint8_t*> input{nullptr};
    std::atomic<std::size_t> length{0};

private:
    static LONG WINAPI OnFault(EXCEPTION_POINTERS* fault) {
        if (current_ != nullptr)
            current_->Report("fault", fault->ExceptionRecord->ExceptionCode, fault->ExceptionRecord->ExceptionAddress);
        return EXCEPTION_CONTINUE_SEARCH;
    }

    // The stuck or faulting reader may hold the C runtime's or a heap's lock, so the report goes out through
    // kernel calls on stack buffers only.
    [[noreturn]] void Report(const char* what, DWORD code, const void* address) {
        char line[320];
        const int size = ::wsprintfA(line, "%s %08lX at %p: reader %s, round %u; its input is in mutation-%s.bin\n",
                                     what, code, address, reader.load(), round.load(), what);
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(size), &written, nullptr);
        char name[32];
        ::wsprintfA(name, "mutation-%s.bin", what);
        const HANDLE file =
            ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::WriteFile(file, input.load(), static_cast<DWORD>(length.load()), &written, nullptr);
            ::CloseHandle(file);
        }
        ::TerminateProcess(::GetCurrentProcess(), 3);
        for (;;) ::Sleep(INFINITE);
    }

    static inline HangWatch* current_ = nullptr;
    LPTOP_LEVEL_EXCEPTION_FILTER previousFilter_ = nullptr;
    HANDLE stop_;
    std::thread thread_;
};

std::string ReadWhole(const char* path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
        std::fclose(file);
    }
    return bytes;
}

// Feeds one saved input to every reader whose name holds `only` (all without it).
void Replay(const char* path, const char* only) {
    const std::string bytes = ReadWhole(path);
    GuardedBuffer input(1 << 20);
    ASSERT_TRUE(input.Ready());
    for (OutsideReader& reader : system_test::Readers()) {
        if (only != nullptr && std::string(reader.name).find(only) == std::string::npos) continue;
        if (reader.setUp) reader.setUp();
        if (reader.makeSeeds) reader.seeds = reader.makeSeeds();
        reader.read(input.Place(reader.terminated ? bytes + '\0' : bytes), bytes.size());
        if (reader.tearDown) reader.tearDown();
    }
}

TEST(OutsideBytes, EveryReaderSurvivesMutatedInput) {
    // QDQEL_MUTATION_REPLAY=FILE replays a saved input instead, to the readers named by QDQEL_MUTATION_READER.
    if (const char* saved = std::getenv("QDQEL_MUTATION_REPLAY")) {
        Replay(saved, std::getenv("QDQEL_MUTATION_READER"));
        return;
    }
    const std::uint32_t rounds = Setting("QDQEL_MUTATION_ROUNDS", 400);
    const std::uint32_t seed = Setting("QDQEL_MUTATION_SEED", 20261229);
    GuardedBuffer input(1 << 20);
    ASSERT_TRUE(input.Ready());
    HangWatch watch;

    const char* only = std::getenv("QDQEL_MUTATION_READER");
    for (OutsideReader& reader : system_test::Readers()) {
        if (only != nullptr && std::string(reader.name).find(only) == std::string::npos) continue;
        SCOPED_TRACE(reader.name);
        watch.reader = reader.name;
        if (reader.setUp) reader.setUp();
        if (reader.makeSeeds) {
            reader.seeds = reader.makeSeeds();
            for (const std::string& made : reader.seeds) EXPECT_FALSE(made.empty()) << "a writer made no image";
        }
        ASSERT_FALSE(reader.seeds.empty());
        Mutator mutator(seed);
        auto feed = [&](const std::string& bytes) {
            const std::uint8_t* placed = input.Place(reader.terminated ? bytes + '\0' : bytes);
            watch.length = bytes.size();
            watch.input = placed;
            reader.read(placed, bytes.size());
            ++watch.progress;
        };
        // The valid inputs first, each whole and cut at every length up to 64 bytes short of whole.
        for (const std::string& valid : reader.seeds) {
            feed(valid);
            for (std::size_t cut = valid.size() > 64 ? valid.size() - 64 : 0; cut < valid.size(); ++cut)
                feed(valid.substr(0, cut));
        }
        // Warm-up, so that first-use allocations settle before anything is counted. What a library keeps by design
        // until it ends (the client object's table of wide texts grows with each new one) is freed by the
        // reader's tear-down, which comes before the count.
        std::uint32_t round = 0;
        std::string last;
        auto mutated = [&] {
            watch.round = round;
            const std::string& valid = reader.seeds[round % reader.seeds.size()];
            last = mutator.Mutate(valid, reader.tokens);
            feed(last);
            ++round;
        };
        for (std::uint32_t i = 0; i < 50; ++i) mutated();
        const std::size_t heapBefore = process_usage::HeapBytesInUse(reader.countProcessHeap);
        const std::size_t handlesBefore = process_usage::HandlesInUse();
        // QDQEL_MUTATION_TRACE: each input is read again and again, and one whose repeats keep growing the heap is
        // written to a file for replay.
        const bool trace = std::getenv("QDQEL_MUTATION_TRACE") != nullptr;
        for (std::uint32_t i = 0; i < rounds; ++i) {
            mutated();
            if (!trace) continue;
            const std::size_t once = process_usage::HeapBytesInUse(reader.countProcessHeap);
            for (int repeat = 0; repeat < 16; ++repeat) feed(last);
            const std::size_t again = process_usage::HeapBytesInUse(reader.countProcessHeap);
            if (again <= once) continue;
            std::fprintf(stderr, "%s round %u: +%zu over 16 repeats\n", reader.name, round - 1, again - once);
            const std::string name = std::string("mutation-") + std::to_string(round - 1) + ".bin";
            if (std::FILE* file = std::fopen(name.c_str(), "wb")) {
                std::fwrite(last.data(), 1, last.size(), file);
                std::fclose(file);
            }
        }
        if (reader.tearDown) reader.tearDown();
        const std::size_t heapAfter = process_usage::HeapBytesInUse(reader.countProcessHeap);
        const std::size_t handlesAfter = process_usage::HandlesInUse();

        std::fprintf(stderr, "%s: %u rounds, heap %zd bytes, handles %zd\n", reader.name, rounds,
                     static_cast<std::ptrdiff_t>(heapAfter - heapBefore),
                     static_cast<std::ptrdiff_t>(handlesAfter - handlesBefore));
        EXPECT_LE(handlesAfter, handlesBefore) << "handles grew over " << rounds << " rounds";
        EXPECT_LE(heapAfter, heapBefore + reader.heapSlack)
            << "heap grew by " << (heapAfter - heapBefore) << " bytes over " << rounds << " rounds";
    }
}

}  // namespace

// The counts that the driver compares see what a reader would leave behind.
TEST(ProcessUsage, CountsAHandleAndABlockWhileTheyAreHeld) {
    const std::size_t handles = process_usage::HandlesInUse();
    const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(process_usage::HandlesInUse(), handles + 1);
    ::CloseHandle(event);
    EXPECT_EQ(process_usage::HandlesInUse(), handles);

    const std::size_t bytes = process_usage::HeapBytesInUse();
    void* block = ::HeapAlloc(::GetProcessHeap(), 0, 4096);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(process_usage::HeapBytesInUse(), bytes + 4096);
    ::HeapFree(::GetProcessHeap(), 0, block);
}
