// The table of readers of outside bytes that the mutation driver walks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct OutsideReader {
    const char* name;
    std::vector<std::string> seeds;  // valid inputs of the format
    // Valid inputs that only the reader's own objects can make (images that a writer produces), taken after setUp.
    std::function<std::vector<std::string>()> makeSeeds;
    std::vector<std::string> tokens;  // pieces of its structure, for insertions
    // Reads `length` bytes; the byte after the last is not readable. Readers of text ending in a zero get the
    // zero as their last byte.
    std::function<void(const std::uint8_t* data, std::size_t length)> read;
    std::function<void()> setUp;
    std::function<void()> tearDown;
    std::size_t heapSlack = 16 * 1024;  // growth allowed over the counted rounds
    bool terminated = false;            // the reader takes text ending in a zero byte
    // False where the system's own code keeps memory on the process heap for each new input (Wine's zone manager
    // does so for every address it maps); the heaps of our own allocations are still counted.
    bool countProcessHeap = true;
};

namespace system_test {
// Every reader, in the order the driver walks them.
std::vector<OutsideReader>& Readers();

// The readers by what they read.
std::vector<OutsideReader> TextReaders();        // launch files, lease and key documents, addresses, surveys, PAC
std::vector<OutsideReader> SnapshotReaders();    // the instance snapshot and its session table
std::vector<OutsideReader> ControlReaders();     // the control's stream and property bag
std::vector<OutsideReader> ProxyReplyReaders();  // SOCKS and HTTP CONNECT replies from a loopback peer
}  // namespace system_test
