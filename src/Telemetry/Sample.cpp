#include "Telemetry/Sample.h"

#include <algorithm>
#include <stdexcept>

namespace Telemetry::Sample {

std::shared_ptr<AggregationInfo> MakeAggregationInfo(std::int64_t periodSeconds, Sampler sampler, Aggregator aggregator,
                                                     std::shared_ptr<Ring> buffer) {
    return std::make_shared<AggregationInfo>(
        AggregationInfo{periodSeconds, std::move(sampler), std::move(aggregator), std::move(buffer)});
}

AggregatorImpl::AggregatorImpl(std::shared_ptr<AggregationInfo> info, std::int32_t windowMinutes)
    : info_(std::move(info)) {
    if (!info_) throw std::invalid_argument("aggregation without a description");
    if (info_->buffer) return;  // the first aggregator of a description fixes the window
    if (info_->samplingPeriodSeconds <= 0) throw std::invalid_argument("sampling period must be positive");
    const std::int64_t capacity = static_cast<std::int64_t>(windowMinutes) * 60 / info_->samplingPeriodSeconds;
    if (capacity < 1) throw std::invalid_argument("window shorter than one sampling period");
    info_->buffer = std::make_shared<Ring>(static_cast<std::uint64_t>(capacity));
}

void AggregatorImpl::TakeSample() {
    const std::uint64_t sample = info_->sampler();
    info_->buffer->Push(sample);
}

std::string AggregatorImpl::GetValueText() const { return std::to_string(info_->aggregator(info_->buffer)); }

std::shared_ptr<AggregatorImpl> SampleHandle::GetAggregator(std::int32_t windowMinutes) {
    if (windowMinutes != 0) aggregator = std::make_shared<AggregatorImpl>(info, windowMinutes);
    return aggregator;
}

std::string SampleText(const SampleHandle& handle) {
    return handle.aggregator ? handle.aggregator->GetValueText() : std::string();
}

const Aggregator Mean = [](const std::shared_ptr<Ring>& ring) -> std::uint64_t {
    const std::uint64_t n = ring->Capacity();
    if (n == 0) return 0;
    std::uint64_t sum = 0;
    for (const std::uint64_t value : ring->Snapshot()) sum += value;  // wraps on overflow, as unsigned sums do
    return sum / n;
};

const Aggregator Max = [](const std::shared_ptr<Ring>& ring) -> std::uint64_t {
    const std::vector<std::uint64_t> slots = ring->Snapshot();
    return slots.empty() ? 0 : *std::max_element(slots.begin(), slots.end());
};

}  // namespace Telemetry::Sample
