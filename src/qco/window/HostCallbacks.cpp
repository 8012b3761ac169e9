#include "qco/window/HostCallbacks.h"

#include "qco/QcoDisplay.h"
#include "qco/QcoInstance.h"
#include "runtime/Trace.h"

namespace {

QcoStatus Traced(const char* what, QcoStatus result) {
    if (result != QcoCode::kOk) QCO_TRACE_ERROR("%s: the control answered %u", what, result);
    return result;
}

}  // namespace

QcoStatus QcoHost_FireEvent(QcoInstance instance, std::uint32_t code, const void* data, std::uint32_t size) {
    void* owner = QcoInst_GetOwner(instance);
    if (QcoEventDataCallback withData = QcoInst_GetEventDataCallback(instance); withData != nullptr)
        return withData(instance, owner, code, data, size);
    if (QcoPlainEventCallback plain = QcoInst_GetEventCallback(instance); plain != nullptr)
        return plain(instance, owner, code, size);
    return QcoCode::kBadArgument;
}

QcoStatus QcoHost_Click(QcoInstance instance, std::uint16_t button, std::uint16_t x, std::uint16_t y,
                        std::uint32_t keys) {
    QcoClickCallback click = QcoInst_GetClickCallback(instance);
    void* owner = QcoInst_GetOwner(instance);
    if (click == nullptr || owner == nullptr) return Traced("Click", QcoCode::kBadArgument);
    return Traced("Click", click(instance, owner, button, x, y, keys));
}

QcoStatus QcoHost_RequestLaunchFileLoad(QcoInstance instance, const char* text) {
    QcoLoadFileCallback load = QcoInst_GetLoadFileCallback(instance);
    void* owner = QcoInst_GetOwner(instance);
    if (load == nullptr || owner == nullptr || text == nullptr || text[0] == 0)
        return Traced("LoadFile", QcoCode::kBadArgument);
    return Traced("LoadFile", load(instance, owner, text));
}

QcoStatus QcoHost_SendMessageText(QcoInstance instance) {
    QcoMessageCallback message = QcoInst_GetMessageCallback(instance);
    void* owner = QcoInst_GetOwner(instance);
    char* text = nullptr;
    if (message == nullptr || owner == nullptr || QcoDisp_GetMessageText(instance, &text) != QcoCode::kOk ||
        text == nullptr || text[0] == 0)
        return Traced("Message", QcoCode::kBadArgument);
    return Traced("Message", message(instance, owner, text));
}

QcoStatus QcoHost_SendString(QcoInstance instance, const char* text, std::uint32_t value1, std::uint32_t value2) {
    QcoStringCallback send = QcoInst_GetStringCallback(instance);
    void* owner = QcoInst_GetOwner(instance);
    if (send == nullptr || owner == nullptr || text == nullptr || text[0] == 0)
        return Traced("String", QcoCode::kBadArgument);
    return Traced("String", send(instance, owner, text, value1, value2));
}
