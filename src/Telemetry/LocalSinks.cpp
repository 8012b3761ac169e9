#include <filesystem>
#include <fstream>

#include "Telemetry/Sinks.h"
#include "runtime/CodePage.h"

namespace Telemetry {

std::string GetLocalDebugFilePath() {
    // The folder keeps its trailing separator, so the name follows a backslash and a slash. Readers rely on the
    // path as it stands. The text is in the ANSI code page, the one in which the narrow stream opens it.
    return Cp_ToMultiByteString(CP_ACP, std::filesystem::temp_directory_path().wstring()) + "/QELTelemetryDebug.txt";
}

LocalFileSink::LocalFileSink(std::shared_ptr<Logger> logger, const std::string& path)
    : path_(path), logger_(std::move(logger)) {
    logger_->LogInfo("LocalFileSink: Writing debug to: " + path_);
}

bool LocalFileSink::Send(const Event& event, const Properties& properties) {
    std::ofstream out(path_, std::ios::out | std::ios::app);
    if (!out.is_open()) {
        logger_->LogError("LocalFileSink: Error in opening file: " + path_);
        return false;
    }
    if (HasEmptyRequiredProperty(properties)) out << "This event shall be omitted---\n";
    out << event.domain << '\n' << std::flush;
    out << event.name << '\n';
    for (const Property& property : properties) out << property.name << ' ' << ValueText(property.value) << '\n';
    return true;
}

bool CompositeSink::Send(const Event& event, const Properties& properties) {
    bool all = true;
    for (const std::shared_ptr<Sink>& sink : sinks_) all = sink->Send(event, properties) && all;
    return all;
}

EventCodes CompositeSink::GetSupportedEvents() {
    EventCodes codes;
    for (const std::shared_ptr<Sink>& sink : sinks_) codes.merge(sink->GetSupportedEvents());
    return codes;
}

bool LoggedSink::Send(const Event& event, const Properties& properties) {
    logger_->LogInfo(inner_->GetName() + " has received an event");
    const bool accepted = inner_->Send(event, properties);
    if (!accepted) logger_->LogError(inner_->GetName() + " was not able to accept the telemetry event");
    return accepted;
}

std::string LoggedSink::GetName() { return "Logging-Wrapped Sink (" + inner_->GetName() + ")"; }

}  // namespace Telemetry
