#include <cstdlib>
#include <cstring>

#include "Telemetry/PropertyList.h"
#include "Telemetry/Sinks.h"
#include "Telemetry/VlmAnalytics.h"

namespace Telemetry {

LogEventWithPropertiesFn g_analyticsLogEventWithProperties = &AnalyticsDll_LogEventWithProperties;

bool HasEmptyRequiredProperty(const Properties& properties) {
    for (const Property& property : properties) {
        if ((property.flags & kPropertyRequired) != 0 && ValueText(property.value).empty()) return true;
    }
    return false;
}

bool VlmAnalyticsSink::Send(const Event& event, const Properties& properties) {
    const std::string category = event.domain;
    const std::string action = event.name;
    if (HasEmptyRequiredProperty(properties)) return true;

    // The pairs point at the property names and at copies of the texts, which live until the call returns.
    std::vector<std::string> texts;
    texts.reserve(properties.size());
    std::vector<const Property*> named;
    std::optional<std::string> label;
    for (const Property& property : properties) {
        std::string text = ValueText(property.value);
        if (text.empty()) continue;
        if (property.name == "label") {
            label = std::move(text);
            continue;
        }
        texts.push_back(std::move(text));
        named.push_back(&property);
    }
    std::vector<AnalyticsPair> pairs(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        pairs[i][0] = named[i]->name.c_str();
        pairs[i][1] = texts[i].c_str();
    }
    const std::int32_t answer = g_analyticsLogEventWithProperties(
        category.c_str(), action.c_str(), label ? label->c_str() : nullptr, 1, pairs.empty() ? nullptr : pairs.data(),
        static_cast<std::int32_t>(pairs.size()), event.option == 0 ? 1 : 0);
    return answer == 1;
}

bool AnalyticsSendCallback(const EventDescriptor* descriptor, const PropertyList* list) {
    if (descriptor == nullptr || list == nullptr) return false;
    if (list->entries == nullptr) return true;
    Event event;
    event.domain = descriptor->sourceName ? descriptor->sourceName : "";
    event.name = descriptor->eventName ? descriptor->eventName : "";
    Properties properties;
    for (std::size_t i = 0; i < list->count; ++i) {
        const PropertyPair& pair = list->entries[i];
        properties.push_back(Property{pair.key ? pair.key : "", std::string(pair.value ? pair.value : ""), 0});
    }
    VlmAnalyticsSink sink;
    return sink.Send(event, properties);
}

void PropertiesToJson(nlohmann::json& target, const Properties& properties) {
    target = nullptr;
    for (const Property& property : properties) target[property.name] = ValueText(property.value);
}

void JsonToProperties(const nlohmann::json& source, Properties& target) {
    if (source.is_null()) return;
    for (auto item = source.begin(); item != source.end(); ++item) {
        target.push_back(Property{item.key(), item.value().get<std::string>(), 0});
    }
}

}  // namespace Telemetry
