// Sampled values: a sampler measures a number at a fixed period into a ring of slots covering a sliding window,
// and an aggregator reduces the ring to one number whenever a property's text is taken. The ring's mutex guards its
// slots, so a timer thread may push while any thread reads; a handle's aggregator field is not guarded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

template <typename T, typename Container = std::vector<T>>
class ThreadSafeCircularBuffer {
public:
    explicit ThreadSafeCircularBuffer(std::uint64_t capacity) : data(capacity), capacity(capacity) {}

    // Overwrites the oldest sample once the ring is full. A ring without slots keeps nothing.
    void Push(T value) {
        const std::lock_guard lock(mutex);
        if (capacity == 0) return;
        data[writeIndex % capacity] = value;
        ++writeIndex;
    }

    Container Snapshot() const {
        const std::lock_guard lock(mutex);
        return data;
    }

    std::uint64_t Capacity() const { return capacity; }

private:
    Container data;
    mutable std::mutex mutex;
    std::uint64_t writeIndex = 0;
    std::uint64_t capacity;
};

namespace Telemetry::Sample {

using Ring = ThreadSafeCircularBuffer<std::uint64_t>;
using Sampler = std::function<std::uint64_t()>;
using Aggregator = std::function<std::uint64_t(std::shared_ptr<Ring>)>;

struct AggregationInfo {
    std::int64_t samplingPeriodSeconds = 0;
    Sampler sampler;
    Aggregator aggregator;
    std::shared_ptr<Ring> buffer;
};

std::shared_ptr<AggregationInfo> MakeAggregationInfo(std::int64_t periodSeconds, Sampler sampler, Aggregator aggregator,
                                                     std::shared_ptr<Ring> buffer);

class AggregatorImpl {
public:
    // Makes the description's ring on first use: window × 60 ÷ period slots. Throws std::invalid_argument for a
    // period that is not positive or a window shorter than one period, which would leave a ring without slots.
    AggregatorImpl(std::shared_ptr<AggregationInfo> info, std::int32_t windowMinutes);

    // Both raise std::bad_function_call when the description's sampler or aggregator is empty.
    void TakeSample();
    std::string GetValueText() const;

private:
    std::shared_ptr<AggregationInfo> info_;
};

// What a property value holds: the description and, once made, its aggregator.
struct SampleHandle {
    std::shared_ptr<AggregationInfo> info;
    std::shared_ptr<AggregatorImpl> aggregator;

    // A non-zero window makes a fresh aggregator; in every case returns the current one.
    std::shared_ptr<AggregatorImpl> GetAggregator(std::int32_t windowMinutes);
};

// The text of a sample value: the current aggregator's reduction; the empty text while there is none.
std::string SampleText(const SampleHandle& handle);

// The mean over the whole capacity (unwritten slots count as 0) and the maximum.
extern const Aggregator Mean;
extern const Aggregator Max;

}  // namespace Telemetry::Sample
