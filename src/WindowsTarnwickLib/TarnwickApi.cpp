#include "WindowsTarnwickLib/TarnwickApi.h"

#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "WindowsTarnwickLib/LibImp.h"
#include "runtime/CodePage.h"

using Velmora::Pellucor::GetWin32TarnwickLib;
using Velmora::Pellucor::Win32TarnwickLib;
// The operation list names its argument types by these.
using Velmora::Pellucor::String;
using Velmora::Pellucor::Text;
using Velmora::Pellucor::Value;

namespace {

// What a C function answers when no client can be had.
template <typename Result>
constexpr Result NoInstance() {
    if constexpr (std::is_same_v<Result, bool>) {
        return false;
    } else {
        return kTarnwickNoInstance;
    }
}

// What a C function answers when the client runs out of memory on its way to the helper: ERROR_NOT_ENOUGH_MEMORY
// where its answers are the helper's codes. The questions whose answer is no code (the flags, and the operations
// that answer 0 or 1 without a helper) give their answer without a helper, so that a failure never reads as yes.
template <typename Result>
constexpr Result OutOfMemory(std::uint32_t notAvailable) {
    if constexpr (std::is_same_v<Result, bool>) {
        return false;
    } else {
        return notAvailable == kTarnwickNotAvailable ? ERROR_NOT_ENOUGH_MEMORY : notAvailable;
    }
}

// The C functions answer instead of throwing, so that no exception reaches a C caller, such as the gateway code
// inside an engine's callback.
template <typename Result, typename Call>
Result Answer(Result outOfMemory, Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    }
}

constexpr std::uint32_t kOutOfMemory = OutOfMemory<std::uint32_t>(kTarnwickNotAvailable);

// The caller's handler and its context; the helper may call the handler at any later time, so a record is
// never freed.
template <typename Handler>
struct HandlerRecord {
    Handler handler;
    void* context;
};

std::int32_t ControlHandlerAdapter(std::uint32_t code, std::uint32_t* out, void* context) {
    const auto* record = static_cast<const HandlerRecord<TarnwickControlHandler>*>(context);
    if (record == nullptr) return 0;
    std::uint32_t value = 0;
    const std::int32_t handled = record->handler(code, &value, record->context);
    if (out != nullptr) *out = value;
    return handled != 0 ? 1 : 0;
}

void ConfigurationHandlerAdapter(const std::wstring& configuration, void* context) {
    const auto* record = static_cast<const HandlerRecord<TarnwickConfigurationHandler>*>(context);
    if (record == nullptr) return;
    record->handler(configuration.c_str(), record->context);
}

// The helper takes these texts as strings; a caller's null text is the empty one.
std::wstring StringOf(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

}  // namespace

// The C functions that pass their arguments through unchanged come from the operation list.
#define TARNWICK_C_FUNCTION(slot, name, result, version, helperSlot, notAvailable, style, cFunction, parameters, \
                            arguments)                                                                           \
    TARNWICK_C_##cFunction(name, result, notAvailable, parameters, arguments)
#define TARNWICK_C_Direct(name, result, notAvailable, parameters, arguments) \
    extern "C" result name parameters {                                      \
        return Answer(OutOfMemory<result>(notAvailable), [&] {               \
            Win32TarnwickLib* lib = GetWin32TarnwickLib();                   \
            if (lib == nullptr) return NoInstance<result>();                 \
            return lib->name arguments;                                      \
        });                                                                  \
    }
#define TARNWICK_C_Adapted(...)
#define TARNWICK_C_None(...)
TARNWICK_OPERATIONS(TARNWICK_C_FUNCTION)

extern "C" {

std::uint32_t WQSetVersionDetectionRules(const wchar_t* const* rules) {
    if (rules == nullptr) return ERROR_INVALID_PARAMETER;  // the list's end is its null entry: the array is required
    return Answer(kOutOfMemory, [&] {
        std::vector<std::wstring> list;
        for (const wchar_t* const* rule = rules; *rule != nullptr; ++rule) list.emplace_back(*rule);
        return GetWin32TarnwickLib()->WQSetVersionDetectionRules(list);
    });
}

std::uint32_t WQRegisterConfigurationHandler(TarnwickConfigurationHandler handler, void* context) {
    return Answer(kOutOfMemory, [&] {
        Win32TarnwickLib* lib = GetWin32TarnwickLib();
        if (lib == nullptr) return kTarnwickNoInstance;
        auto* record = new HandlerRecord<TarnwickConfigurationHandler>{handler, context};
        return lib->WQRegisterConfigurationHandler(reinterpret_cast<void*>(&ConfigurationHandlerAdapter), record);
    });
}

std::uint32_t WQRegisterControlHandler(TarnwickControlHandler handler, void* context) {
    return Answer(kOutOfMemory, [&] {
        Win32TarnwickLib* lib = GetWin32TarnwickLib();
        if (lib == nullptr) return kTarnwickNoInstance;
        auto* record = new HandlerRecord<TarnwickControlHandler>{handler, context};
        return lib->WQRegisterControlHandler(reinterpret_cast<void*>(&ControlHandlerAdapter), record);
    });
}

std::uint32_t WQLogEvent(const wchar_t* message) {
    return Answer(kOutOfMemory, [&] { return GetWin32TarnwickLib()->WQLogEvent(StringOf(message)); });
}

std::uint32_t WQShowToaster(const wchar_t* text, const wchar_t* title, std::uint32_t time, std::uint32_t progressBar,
                            void* buttons, std::uint32_t buttonCount, void* callback, void* context, std::uint32_t* id,
                            HICON icon) {
    return Answer(kOutOfMemory, [&] {
        return GetWin32TarnwickLib()->WQShowToaster(StringOf(text), StringOf(title), time, progressBar == 1, buttons,
                                                    buttonCount, callback, context, id, icon);
    });
}

std::uint32_t WQHideToaster(std::uint32_t id) {
    return Answer(kOutOfMemory, [&] { return GetWin32TarnwickLib()->WQHideToaster(&id); });
}

std::uint32_t WQAddBreadCrumbA(const char* transactionId, const char* breadCrumb) {
    return Answer(kOutOfMemory, [&] {
        const std::wstring transaction = transactionId != nullptr ? Cp_ToWideString(CP_THREAD_ACP, transactionId) : L"";
        const std::wstring crumb = breadCrumb != nullptr ? Cp_ToWideString(CP_THREAD_ACP, breadCrumb) : L"";
        return WQAddBreadCrumb(transactionId != nullptr ? transaction.c_str() : nullptr,
                               breadCrumb != nullptr ? crumb.c_str() : nullptr);
    });
}

}  // extern "C"
