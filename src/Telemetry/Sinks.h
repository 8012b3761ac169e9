// The sinks that the context factory stacks: the analytics sink at the end of the chain, the local debug file, a
// composite that hands each event to several sinks, and a wrapper that reports each event to a logger. None keeps
// mutable state, so all may be entered from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Telemetry/AnalyticsLibrary.h"
#include "Telemetry/Event.h"

struct EventDescriptor;
struct PropertyList;

namespace Telemetry {

// True when a property marked required (bit 0) has an empty text; unmarked values are not evaluated.
bool HasEmptyRequiredProperty(const Properties& properties);

// The analytics library's property call, as the analytics sink reaches it.
using LogEventWithPropertiesFn = AnalyticsExport::LogEventWithProperties;
// The entry the analytics sink calls; the bridge's forwarding function unless a test replaces it.
extern LogEventWithPropertiesFn g_analyticsLogEventWithProperties;

class VlmAnalyticsSink : public Sink {
public:
    bool Send(const Event& event, const Properties& properties) override;
    std::string GetName() override { return "VlmAnalyticsSink"; }
    EventCodes GetSupportedEvents() override { return {kCodeFlaggedProperty}; }
};

// The send callback that joins the procedural event interface to the analytics sink.
bool AnalyticsSendCallback(const EventDescriptor* descriptor, const PropertyList* list);

void PropertiesToJson(nlohmann::json& target, const Properties& properties);
// Throws the JSON library's type error for a member that is not a string.
void JsonToProperties(const nlohmann::json& source, Properties& target);

// The debug file in the user's temporary folder. Throws std::filesystem::filesystem_error when that folder cannot
// be determined.
std::string GetLocalDebugFilePath();

class LocalFileSink : public Sink {
public:
    LocalFileSink(std::shared_ptr<Logger> logger, const std::string& path);
    bool Send(const Event& event, const Properties& properties) override;
    std::string GetName() override { return "LocalFileSink"; }

private:
    std::string path_;
    std::shared_ptr<Logger> logger_;
};

class CompositeSink : public Sink {
public:
    explicit CompositeSink(std::vector<std::shared_ptr<Sink>> sinks) : sinks_(std::move(sinks)) {}
    bool Send(const Event& event, const Properties& properties) override;
    std::string GetName() override { return "CompositeSink"; }
    EventCodes GetSupportedEvents() override;

private:
    std::vector<std::shared_ptr<Sink>> sinks_;
};

class LoggedSink : public Sink {
public:
    LoggedSink(std::shared_ptr<Logger> logger, std::shared_ptr<Sink> inner)
        : logger_(std::move(logger)), inner_(std::move(inner)) {}
    bool Send(const Event& event, const Properties& properties) override;
    std::string GetName() override;

private:
    std::shared_ptr<Logger> logger_;
    std::shared_ptr<Sink> inner_;
};

}  // namespace Telemetry
