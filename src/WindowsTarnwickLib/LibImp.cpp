#include "WindowsTarnwickLib/LibImp.h"

#include <shlobj.h>

#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "WindowsTarnwickLib/LibTrace.h"
#include "WindowsTarnwickLib/QWFinder.h"
#include "runtime/Format.h"

namespace Velmora::Pellucor {

namespace {

constexpr char kSource[] = "LibImp";
#define LIB_TRACE(...) WriteLibTrace(kSource, __LINE__, __VA_ARGS__)

struct OperationInfo {
    int slot;
    const char* name;
    int version;
    std::size_t helperSlot;
    std::uint32_t notAvailable;
    TraceStyle style;
    const char* argumentNames;  // "(first, second)"
};

constexpr OperationInfo kOperations[] = {
#define TARNWICK_INFO(slot, name, result, version, helperSlot, notAvailable, style, cFunction, parameters, arguments) \
    {slot, #name, version, helperSlot, notAvailable, TraceStyle::style, #arguments},
    TARNWICK_OPERATIONS(TARNWICK_INFO)
#undef TARNWICK_INFO
};
static_assert(std::size(kOperations) == 90);

constexpr bool SlotsInOrder() {
    for (std::size_t i = 0; i < std::size(kOperations); ++i)
        if (kOperations[i].slot != static_cast<int>(i)) return false;
    return true;
}
static_assert(SlotsInOrder(), "the operations are listed in slot order");

std::vector<std::string_view> SplitNames(std::string_view names) {
    names.remove_prefix(1);
    names.remove_suffix(1);
    std::vector<std::string_view> parts;
    while (!names.empty()) {
        const std::size_t comma = names.find(", ");
        parts.push_back(names.substr(0, comma));
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 2);
    }
    return parts;
}

// One argument's text in a trace line: texts as they stand, numbers and flags in decimal, handles, pointers
// and callbacks in hexadecimal.
std::wstring ValueText(const wchar_t* text, TraceStyle style) {
    if (text != nullptr) return text;
    return style == TraceStyle::NullTextEmpty ? L"<empty>" : L"(null)";
}
std::wstring ValueText(const std::wstring& text, TraceStyle) { return text; }
std::wstring ValueText(const std::vector<std::wstring>& list, TraceStyle) {
    std::wstring text;
    for (const std::wstring& item : list) text += (text.empty() ? L"" : L";") + item;
    return text;
}
std::wstring Decimal(long long value) {
    wchar_t text[32];
    FormatBoundedW(text, L"%d", static_cast<int>(value));
    return text;
}
std::wstring Hex(std::uintptr_t value) {
    wchar_t text[32];
    FormatBoundedW(text, L"0x%x", static_cast<unsigned>(value));
    return text;
}
std::wstring ValueText(bool value, TraceStyle) { return Decimal(value ? 1 : 0); }
std::wstring ValueText(std::uint32_t value, TraceStyle) { return Decimal(value); }
std::wstring ValueText(std::uintptr_t value, TraceStyle) { return Hex(value); }
template <typename T>
std::wstring ValueText(T* pointer, TraceStyle) {
    return Hex(reinterpret_cast<std::uintptr_t>(pointer));
}

template <typename... Arguments>
void TraceEntry(const OperationInfo& operation, const Arguments&... arguments) {
    const std::vector<std::string_view> names = SplitNames(operation.argumentNames);
    std::vector<std::wstring> values = {ValueText(arguments, operation.style)...};
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (operation.style == TraceStyle::SecondFirst && order.size() >= 2) std::swap(order[0], order[1]);

    std::wstring line = L"LibImp::";
    line.append(operation.name, operation.name + std::char_traits<char>::length(operation.name));
    for (std::size_t i : order) {
        line += L", ";
        line.append(names[i].begin(), names[i].end());
        line += L'=';
        line += values[i];
    }
    LIB_TRACE(L"%ws", line.c_str());
}

// The 32-bit out value of an operation, or -1 when its pointer is null.
int OutValue(std::uint32_t* out) { return out != nullptr ? static_cast<int>(*out) : -1; }

template <typename T>
void FindOut(std::uint32_t*&, T&&) {}
inline void FindOut(std::uint32_t*& found, std::uint32_t* candidate) { found = candidate; }
template <typename T>
void FindText(const std::wstring*&, T&&) {}
inline void FindText(const std::wstring*& found, std::wstring& candidate) { found = &candidate; }

template <typename... Parameters, typename... Arguments>
std::uint32_t CallSlot(void* iface, std::size_t slot, Arguments&&... arguments) {
    using Function = std::uint32_t (*)(void*, Parameters...);
    void* const* table = *static_cast<void* const* const*>(iface);
    return reinterpret_cast<Function>(table[slot])(iface, std::forward<Arguments>(arguments)...);
}

void* CallGetter(void* iface, std::size_t slot) {
    using Function = void* (*)(void*);
    void* const* table = *static_cast<void* const* const*>(iface);
    return reinterpret_cast<Function>(table[slot])(iface);
}

// Serialises the load retries of Instance().
std::mutex g_loadLock;

template <typename Function>
Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

void RemoveStaleCopy() {
    wchar_t localData[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, localData) != S_OK) return;
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    const std::wstring path(program);
    const std::wstring copy = std::wstring(localData) + L"\\Velmora\\Pellucor\\WindowsTarnwickHelper_" +
                              path.substr(path.find_last_of(L'\\') + 1) + L".dll";
    if (::DeleteFileW(copy.c_str())) return;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
        LIB_TRACE(L"Failed to delete stale copy %ws, error %d", copy.c_str(), error);
}

}  // namespace

// Calls one operation's helper slot with the operation's own parameter types, tracing on the way.
template <typename Result, typename... Parameters>
class LibImp::Forwarder {
public:
    Forwarder(LibImp& lib, const OperationInfo& operation) : lib_(lib), operation_(operation) {}

    Result operator()(Parameters... arguments) const {
        const bool traced = operation_.style != TraceStyle::Silent;
        if (traced) TraceEntry(operation_, arguments...);

        std::uint32_t result = operation_.notAvailable;
        if (void* iface = lib_.InterfaceFor(operation_.version)) {
            if (traced) LIB_TRACE(L"LibImp::%S calling implementation", operation_.name);
            if (operation_.style == TraceStyle::Running)
                result = CallSlot<std::uint32_t>(iface, operation_.helperSlot, std::uint32_t{0});
            else
                result = CallSlot<Parameters...>(iface, operation_.helperSlot, arguments...);
        }
        if (traced) TraceResult(result, arguments...);
        if constexpr (std::is_same_v<Result, bool>) {
            return result == 1;
        } else {
            return result;
        }
    }

private:
    void TraceResult(std::uint32_t result, Parameters&... arguments) const {
        std::uint32_t* out = nullptr;
        (FindOut(out, arguments), ...);
        const std::wstring* text = nullptr;
        (FindText(text, arguments), ...);
        switch (operation_.style) {
            case TraceStyle::OutLocation:
                LIB_TRACE(L"LibImp::%S returning %d, uLocation=%d", operation_.name, result, OutValue(out));
                return;
            case TraceStyle::OutId:
                LIB_TRACE(L"LibImp::%S returning %d, id=%d", operation_.name, result, OutValue(out));
                return;
            case TraceStyle::StoreLocation: LIB_TRACE(L"LibImp::%S location %d", operation_.name, OutValue(out)); break;
            case TraceStyle::GatewayUrl:
                LIB_TRACE(L"LibImp::%S gateway URL %ws", operation_.name, text != nullptr ? text->c_str() : L"");
                break;
            default: break;
        }
        LIB_TRACE(L"LibImp::%S returning %d", operation_.name, result);
    }

    LibImp& lib_;
    const OperationInfo& operation_;
};

template <typename Result, typename... Parameters>
LibImp::Forwarder<Result, Parameters...> LibImp::Forward(int slot, Result (LibImp::*)(Parameters...)) {
    return Forwarder<Result, Parameters...>(*this, kOperations[slot]);
}

#define TARNWICK_DEFINE(slot, name, result, version, helperSlot, notAvailable, style, cFunction, parameters, \
                        arguments)                                                                           \
    result LibImp::name parameters { return Forward(slot, &LibImp::name) arguments; }
#define TARNWICK_DEFINE_FORWARDED(slot, name, result, version, helperSlot, notAvailable, style, cFunction, parameters, \
                                  arguments)                                                                           \
    TARNWICK_DEFINE_##style(slot, name, result, version, helperSlot, notAvailable, style, cFunction, parameters,       \
                            arguments)
// Every style forwards but one: the installed test is answered here.
#define TARNWICK_DEFINE_Plain TARNWICK_DEFINE
#define TARNWICK_DEFINE_Silent TARNWICK_DEFINE
#define TARNWICK_DEFINE_NullTextEmpty TARNWICK_DEFINE
#define TARNWICK_DEFINE_SecondFirst TARNWICK_DEFINE
#define TARNWICK_DEFINE_OutLocation TARNWICK_DEFINE
#define TARNWICK_DEFINE_OutId TARNWICK_DEFINE
#define TARNWICK_DEFINE_StoreLocation TARNWICK_DEFINE
#define TARNWICK_DEFINE_GatewayUrl TARNWICK_DEFINE
#define TARNWICK_DEFINE_Running TARNWICK_DEFINE
#define TARNWICK_DEFINE_Installed(...)
TARNWICK_OPERATIONS(TARNWICK_DEFINE_FORWARDED)

bool LibImp::WQIsInstalled() {
    const bool installed = !FindHelperDllPath().empty();
    LIB_TRACE(L"LibImp::WQIsInstalled: installed=%d", installed ? 1 : 0);
    return installed;
}

LibImp& LibImp::Instance() {
    static LibImp instance;
    LIB_TRACE(L"LibImp::Instance, m_bLoadedHelper=%d", instance.IsLoaded() ? 1 : 0);
    if (!instance.IsLoaded()) {
        const std::lock_guard<std::mutex> hold(g_loadLock);
        if (!instance.IsLoaded()) instance.Initialize();
    }
    return instance;
}

LibImp::LibImp() {
    LIB_TRACE(L"LibImp::LibImp constructor, calling Initialize");
    Initialize();
}

LibImp::~LibImp() {
    LIB_TRACE(L"LibImp::~LibImp");
    if (helperModule != nullptr) {
        LIB_TRACE(L"Freeing helper.");
        ::FreeLibrary(helperModule);
        helperModule = nullptr;
    }
    m_bLoadedHelper = false;
}

void LibImp::Initialize() {
    LIB_TRACE(L"LibImp::Initialize, LIB_NAME=%ws", kHelperLibraryName);
    m_bLoadedHelper = false;
    helperModule = nullptr;

    const std::wstring folder = FindHelperDllPath();
    if (folder.empty()) {
        LIB_TRACE(L"Received Helper path as Empty.");
        return;
    }
    LIB_TRACE(L"Found helper path %ws", folder.c_str());
    const std::wstring path = folder + kHelperLibraryName;
    RemoveStaleCopy();

    helperModule = ::LoadLibraryW(path.c_str());
    if (helperModule == nullptr) return;
    try {
        ConnectHelper();
    } catch (...) {
        // Out of memory on the way (the client's location is a string): the library goes back, so that the next
        // attempt, which starts from nothing, leaves no reference behind.
        ::FreeLibrary(helperModule);
        helperModule = nullptr;
        m_bLoadedHelper = false;
        throw;
    }
}

void LibImp::ConnectHelper() {
    LIB_TRACE(L"Loaded helper (in place)");

    if (auto setLocation = Export<SetQWLocationFunction>(helperModule, kSetQWLocationExport)) {
        const std::wstring location = FindPellucorPath();
        LIB_TRACE(L"Setting QW Location %ws", location.c_str());
        setLocation(location.c_str());
    }

    if (auto queryInterface = Export<QueryInterfaceFunction>(helperModule, kQueryInterfaceExport)) {
        for (int version = kHelperVersions; version >= 1; --version) {
            if (version >= 5)
                LIB_TRACE(L"Got QueryInterface, looking for V%d", version);
            else
                LIB_TRACE(L"Looking for V%d", version);
            void*& iface = interfaces[static_cast<std::size_t>(version - 1)];
            if (!HelperQuerySucceeded(version, queryInterface(kHelperInterfaceIds[version - 1], &iface))) continue;
            LIB_TRACE(L"Got V%d interface. Returning.", version);
            for (int older = version - 1; older >= 1; --older)
                interfaces[static_cast<std::size_t>(older - 1)] = CallGetter(iface, HelperGetterSlot(version, older));
            // Other threads read the interfaces without the lock once they see the helper loaded: it is said last.
            m_bLoadedHelper.store(true, std::memory_order_release);
            return;
        }
    }

    if (!IsLoaded() && helperModule != nullptr) {
        LIB_TRACE(L"Loaded DLL but couldn't find interface. Freeing.");
        ::FreeLibrary(helperModule);
        helperModule = nullptr;
    }
}

void* LibImp::InterfaceFor(int version) const {
    if (!IsLoaded() || version < 1 || version > kHelperVersions) return nullptr;
    return interfaces[static_cast<std::size_t>(version - 1)];
}

Win32TarnwickLib* GetWin32TarnwickLib() { return &LibImp::Instance(); }

std::wstring FindHelperDllPath() {
    std::wstring path = GetHelperLocation(false);
    LIB_TRACE(L"FindHelperDllPath, ret=%ws", path.c_str());
    return path;
}

std::wstring FindPellucorPath() {
    std::wstring path = GetPellucorLocation(false);
    LIB_TRACE(L"FindPellucorPath, ret=%ws", path.c_str());
    return path;
}

}  // namespace Velmora::Pellucor
