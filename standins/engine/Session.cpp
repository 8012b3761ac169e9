#include "engine/Session.h"

#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/Windows.h"
#include "imports/JCMSDK.h"
#include "runtime/ByteReader.h"
#include "runtime/Format.h"

namespace engine {
namespace {

using jcm::EventKind;
using jcm::Op;

constexpr std::uint32_t kMaxChannels = 32;
constexpr std::uint32_t kMaxChannelData = 64 * 1024;
constexpr std::uint32_t kMaxCacheTimeoutSeconds = 7200;
constexpr std::size_t kMaxErrorTextChars = 511;  // of a raised error report
constexpr char kDefaultScript[] = "state 6\nprivate 0\nstate 7\nstate 8";
constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
constexpr LONGLONG kMaxLaunchFileBytes = 16 * 1024 * 1024;

// Engine-data item records begin with a u32 size, a u16 version and a u16 pad; what the item carries follows.
constexpr std::size_t kItemBodyOffset = 8;
constexpr std::size_t kSnapshotNameOffset = 12;  // after the name's length
constexpr std::size_t kSnapshotNameChars = 128;  // the name field, terminator included

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A test's switch in the launch text or, for a lease, among the launch pairs: the session window is made as a child
// of the host's window (see CreateWindows).
constexpr char kNotifyingChildKey[] = "StandInNotifyingChild";

// The first "key=value" line of the launch text with this key, in whatever section.
std::string LaunchValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    const std::string wanted = Lower(key);
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (Lower(Trim(line.substr(0, equals))) == wanted) return Trim(line.substr(equals + 1));
    }
    return {};
}

bool IsOn(const std::string& value) {
    const std::string lower = Lower(value);
    return lower == "on" || lower == "true" || lower == "yes" || lower == "1";
}

std::string PairValue(const std::vector<std::pair<std::string, std::string>>& pairs, const char* name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) return value;
    }
    return {};
}

bool HasPair(const std::vector<std::pair<std::string, std::string>>& pairs, const char* name) {
    return std::any_of(pairs.begin(), pairs.end(), [name](const auto& pair) { return pair.first == name; });
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    const UniqueFile file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxLaunchFileBytes) return false;
    text.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    return text.empty() || (::ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) &&
                            read == text.size());
}

std::uint32_t ToNumber(const std::string& text, std::uint32_t fallback) {
    if (text.empty()) return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    return end != nullptr && *end == 0 ? static_cast<std::uint32_t>(value) : fallback;
}

std::uint32_t DepthOfColourCode(std::uint16_t code) {
    switch (code) {
        case 1: return 4;
        case 2: return 8;
        case 4: return 16;
        default: return 32;
    }
}

bool IsKeyboardMessage(std::uint64_t message) { return message >= WM_KEYFIRST && message <= WM_KEYLAST; }
bool IsMouseMessage(std::uint64_t message) { return message >= WM_MOUSEFIRST && message <= WM_MOUSELAST; }

jcm::Reply Answer(std::uint32_t result, std::uint64_t value = 0) {
    jcm::Reply reply;
    reply.result = result;
    reply.value[0] = value;
    return reply;
}

}  // namespace

Session::Session(std::uint32_t id, EventSender& events, HWND dispatchWindow)
    : id_(id), events_(events), dispatchWindow_(dispatchWindow) {
    ::CoCreateGuid(&guid_);
}

void Session::Report(EventKind kind, std::uint64_t a0, std::uint64_t a1, std::uint64_t a2, std::string text) {
    if (ended_) return;
    jcm::Event event{kind, id_, {a0, a1, a2, 0}, std::move(text)};
    events_.Push(event);
}

Session::Channel* Session::FindChannel(const std::string& name) {
    for (auto& channel : channels_) {
        if (channel.name == name) return &channel;
    }
    return nullptr;
}

jcm::Reply Session::Handle(const jcm::Request& request) {
    if (request.op != Op::kLaunch && !launched_) return Answer(JcmResult::kNotConnected);
    const auto& arg = request.arg;
    switch (request.op) {
        case Op::kLaunch: {
            const std::uint32_t result = Launch(request);
            // A refused launch ends the engine: there is no session to serve.
            if (result != JcmResult::kOk && !launched_) ::PostMessageA(dispatchWindow_, kEndedMessage, 0, 0);
            return Answer(result);
        }
        case Op::kEnd: End(); return Answer(JcmResult::kOk);
        case Op::kLaunchApp:
            apps_.push_back(request.text1 + " " + request.text2);
            Report(EventKind::kState, JcmState::kAppStarted);
            return Answer(JcmResult::kOk);
        case Op::kSetData: return Answer(SetData(static_cast<std::uint32_t>(arg[0]), request.text1));
        case Op::kGetData: return GetData(static_cast<std::uint32_t>(arg[0]));
        case Op::kReleaseEvents:
            detached_ = false;
            ::KillTimer(dispatchWindow_, kCacheTimer);
            items_[JcmEngineItem::kSessionState] = std::string("\1\0\0\0", 4);
            events_.SetOwner(request.connection);
            events_.Hold(false);
            return Answer(JcmResult::kOk);
        case Op::kReconnectEvents: events_.Retry(); return Answer(JcmResult::kOk);
        case Op::kGetSecurity:
        case Op::kSetSecurity: {
            const auto item = static_cast<std::uint32_t>(arg[0]);
            if (item != JcmSecurityItem::kClientDrives && item != JcmSecurityItem::kAudioIn &&
                item != JcmSecurityItem::kTwain && item != JcmSecurityItem::kFlash) {
                return Answer(JcmResult::kBadArgument);
            }
            if (request.op == Op::kSetSecurity) security_[item] = static_cast<std::uint32_t>(arg[1]);
            return Answer(JcmResult::kOk, security_[item]);
        }
        case Op::kSetPlugIn:
            Reparent(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(arg[0])));
            return Answer(JcmResult::kOk);
        case Op::kPostMessage: {
            messages_.push_back(FormatString(
                "%llx %llx %llx %llx", static_cast<unsigned long long>(arg[0]), static_cast<unsigned long long>(arg[1]),
                static_cast<unsigned long long>(arg[2]), static_cast<unsigned long long>(arg[3])));
            const bool taken =
                (IsKeyboardMessage(arg[0]) && keyboardInput_ != 0) || (IsMouseMessage(arg[0]) && mouseInput_ != 0);
            if (taken) {
                ::PostMessageA(display_, static_cast<UINT>(arg[0]), static_cast<WPARAM>(arg[1]),
                               static_cast<LPARAM>(arg[2]));
            }
            return Answer(JcmResult::kOk);
        }
        case Op::kGetMainWindow:
            return Answer(JcmResult::kOk, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window_)));
        case Op::kSetWindowPos: {
            std::uint32_t flags = 0;
            if (request.text1.size() == sizeof(flags)) std::memcpy(&flags, request.text1.data(), sizeof(flags));
            const bool moved =
                ::SetWindowPos(window_, nullptr, static_cast<std::int32_t>(arg[0]), static_cast<std::int32_t>(arg[1]),
                               static_cast<std::int32_t>(arg[2]), static_cast<std::int32_t>(arg[3]),
                               flags | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
            return Answer(moved ? JcmResult::kOk : JcmResult::kBadArgument);
        }
        case Op::kShowWindow: ::ShowWindow(window_, arg[0] != 0 ? SW_SHOWNA : SW_HIDE); return Answer(JcmResult::kOk);
        case Op::kResizeApp:
            if (arg[0] == 0 || arg[1] == 0) return Answer(JcmResult::kBadArgument);
            desktopWidth_ = static_cast<std::uint32_t>(arg[0]);
            desktopHeight_ = static_cast<std::uint32_t>(arg[1]);
            return Answer(JcmResult::kOk);
        case Op::kGetDesktop: {
            jcm::Reply reply = Answer(JcmResult::kOk, desktopWidth_);
            reply.value[1] = desktopHeight_;
            reply.value[2] = colourDepth_;
            return reply;
        }
        case Op::kSetResolution: {
            JcmResolution resolution{};
            ByteReader reader(request.text1.data(), request.text1.size());
            if (!reader.Read(resolution) || resolution.width == 0 || resolution.height == 0) {
                return Answer(JcmResult::kBadArgument);
            }
            desktopWidth_ = resolution.width;
            desktopHeight_ = resolution.height;
            colourDepth_ = DepthOfColourCode(resolution.colourCode);
            return Answer(JcmResult::kOk);
        }
        case Op::kScale: return Answer(Scale(arg[0], arg[1], arg[2]));
        case Op::kGetInput: return Answer(JcmResult::kOk, arg[0] == 0 ? keyboardInput_ : mouseInput_);
        case Op::kSetInput:
            (arg[0] == 0 ? keyboardInput_ : mouseInput_) = arg[1] != 0 ? 1 : 0;
            return Answer(JcmResult::kOk);
        case Op::kChannelPipe: {
            Channel* channel = FindChannel(request.text1);
            if (channel == nullptr) return Answer(JcmResult::kNoSuchChannel);
            // The pipe name comes from the page: only a pipe of this machine is opened, never a file.
            if (Lower(request.text2.substr(0, sizeof(kPipePrefix) - 1)) != kPipePrefix ||
                request.text2.find("..") != std::string::npos) {
                return Answer(JcmResult::kBadArgument);
            }
            channel->pipe.Reset(
                ::CreateFileA(request.text2.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            return Answer(JcmResult::kOk, channel->pipe ? 1 : 0);
        }
        case Op::kChannelCount: return Answer(JcmResult::kOk, channels_.size());
        case Op::kChannelName: {
            if (arg[0] >= channels_.size()) return Answer(JcmResult::kNoSuchChannel);
            jcm::Reply reply = Answer(JcmResult::kOk);
            reply.data = channels_[static_cast<std::size_t>(arg[0])].name;
            return reply;
        }
        case Op::kChannelNumber:
            for (std::size_t index = 0; index < channels_.size(); ++index) {
                if (channels_[index].name == request.text1) return Answer(JcmResult::kOk, index);
            }
            return Answer(JcmResult::kNoSuchChannel);
        case Op::kGetChannelFlags:
        case Op::kSetChannelFlags:
        case Op::kChannelDataSize:
        case Op::kChannelDataType:
        case Op::kChannelData: {
            Channel* channel = FindChannel(request.text1);
            if (channel == nullptr) return Answer(JcmResult::kNoSuchChannel);
            if (request.op == Op::kSetChannelFlags) channel->flags = static_cast<std::uint32_t>(arg[0]);
            if (request.op == Op::kGetChannelFlags || request.op == Op::kSetChannelFlags) {
                return Answer(JcmResult::kOk, channel->flags);
            }
            if (request.op == Op::kChannelDataSize) return Answer(JcmResult::kOk, channel->waiting.size());
            if (request.op == Op::kChannelDataType) return Answer(JcmResult::kOk, 0);  // the bytes as they came
            // Data that do not fit the caller's room stay waiting.
            if (channel->waiting.size() > arg[0]) return Answer(JcmResult::kBufferTooSmall, channel->waiting.size());
            jcm::Reply reply = Answer(JcmResult::kOk, channel->waiting.size());
            reply.data.swap(channel->waiting);
            return reply;
        }
        case Op::kSendChannelData: return Answer(SendChannelData(request.text1, request.text2));
        case Op::kChannelLimits: {
            jcm::Reply reply = Answer(JcmResult::kOk, kMaxChannels);
            reply.value[1] = kMaxChannelData;
            reply.value[2] = kMaxChannelData;
            return reply;
        }
        case Op::kInfo: return Info();
        case Op::kReconnectSettings: {
            const JcmReconnectSettings settings{180, 90, 1, 0, 50, 120, 0, 50, 60};
            jcm::Reply reply = Answer(JcmResult::kOk);
            reply.data.assign(reinterpret_cast<const char*>(&settings), sizeof(settings));
            return reply;
        }
        case Op::kGetHeadlessFlags: return Answer(JcmResult::kOk, headlessFlags_);
        case Op::kSetHeadlessFlags: headlessFlags_ = static_cast<std::uint32_t>(arg[0]); return Answer(JcmResult::kOk);
        case Op::kRaise: return Answer(Raise(request.text1));
        case Op::kQuery: return Query(request.text1);
    }
    return Answer(JcmResult::kNotSupported);
}

std::uint32_t Session::Launch(const jcm::Request& request) {
    if (launched_) return JcmResult::kBadArgument;
    pairs_ = jcm::DecodePairs(request.text1);
    leaseId_ = static_cast<std::uint32_t>(request.arg[0]);

    const std::string path = PairValue(pairs_, "QEL_FILE_PATH");
    if (HasPair(pairs_, "QEL_CONTENTS")) {
        text_ = PairValue(pairs_, "QEL_CONTENTS");
    } else if (!path.empty()) {
        if (!ReadWholeFile(path, text_)) return JcmResult::kLaunchFailed;
        if (IsOn(LaunchValue(text_, "RemoveQELFile"))) {
            ::DeleteFileA(path.c_str());
            // The copy kept for the signature check holds the same secrets.
            const std::string signedCopy = PairValue(pairs_, "QEL_SIGNED_FILE_PATH");
            if (!signedCopy.empty()) ::DeleteFileA(signedCopy.c_str());
        }
    } else if (leaseId_ == 0) {
        return JcmResult::kLaunchFailed;
    }

    server_ = LaunchValue(text_, "Address");
    user_ = LaunchValue(text_, "Username");
    domain_ = LaunchValue(text_, "Domain");
    desktopWidth_ = ToNumber(LaunchValue(text_, "DesiredHRES"), desktopWidth_);
    desktopHeight_ = ToNumber(LaunchValue(text_, "DesiredVRES"), desktopHeight_);
    std::istringstream names(LaunchValue(text_, "VirtualChannels"));
    std::string name;
    while (std::getline(names, name, ',') && channels_.size() < kMaxChannels) {
        name = Trim(name);
        if (!name.empty() && name.size() <= jcm::kMaxChannelName && FindChannel(name) == nullptr) {
            Channel channel;
            channel.name = name;
            channels_.push_back(std::move(channel));
        }
    }

    const std::string parent = PairValue(pairs_, "PLUGINHWND");
    CreateWindows(parent.empty() ? nullptr
                                 : reinterpret_cast<HWND>(
                                       static_cast<std::uintptr_t>(std::strtoull(parent.c_str(), nullptr, 16))));
    if (window_ == nullptr) return JcmResult::kLaunchFailed;
    launched_ = true;

    std::string script = request.arg[1] != 0 ? request.text2 : kDefaultScript;
    if (request.arg[1] == 0 && leaseId_ != 0) script = "lease 0\n" + script;
    std::replace(script.begin(), script.end(), ';', '\n');
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
        if (!Trim(line).empty()) Raise(Trim(line));
    }
    return JcmResult::kOk;
}

std::uint32_t Session::Raise(const std::string& line) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    std::uint64_t a = 0, b = 0, c = 0;
    if (kind == "state" && words >> a) {
        Report(EventKind::kState, a);
    } else if (kind == "private" && words >> a) {
        Report(EventKind::kPrivate, a);
    } else if (kind == "error" && words >> a >> b) {
        std::string text;
        std::getline(words, text);
        Report(EventKind::kError, a, b, 0, Trim(text).substr(0, kMaxErrorTextChars));
    } else if (kind == "channel") {
        std::string name;
        if (!(words >> name >> a)) return JcmResult::kBadArgument;
        Report(EventKind::kChannel, a, 0, 0, name);
    } else if (kind == "sharing" && words >> a >> b >> c) {
        Report(EventKind::kSharing, a, b, c);
    } else if (kind == "lease" && words >> a) {
        Report(EventKind::kLease, leaseId_, a);
    } else if (kind == "die") {
        die_ = true;
    } else {
        return JcmResult::kBadArgument;
    }
    return JcmResult::kOk;
}

std::uint32_t Session::SetData(std::uint32_t item, const std::string& data) {
    ByteReader reader(data.data(), data.size());
    switch (item) {
        case JcmEngineItem::kHostWindow: {
            std::uint64_t window = 0;
            if (!reader.ReadAt(kItemBodyOffset, window)) return JcmResult::kBadArgument;
            Reparent(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)));
            break;
        }
        case JcmEngineItem::kCacheRequest: {
            std::uint32_t timeout = 0;
            if (!reader.ReadAt(kItemBodyOffset, timeout)) return JcmResult::kBadArgument;
            cacheTimeoutSeconds_ = std::min(timeout, kMaxCacheTimeoutSeconds);
            break;
        }
        case JcmEngineItem::kSnapshotDropped: snapshot_.Reset(); return JcmResult::kOk;
        case JcmEngineItem::kDetached: Detach(); return JcmResult::kOk;
        case JcmEngineItem::kSnapshot: {
            // Opened now, so that the section outlives the control that made it.
            std::uint32_t length = 0;
            char name[kSnapshotNameChars + 1] = {};
            if (!reader.ReadAt(kItemBodyOffset, length) || length == 0 || length >= kSnapshotNameChars ||
                !reader.Seek(kSnapshotNameOffset) ||
                !reader.ReadBytes({reinterpret_cast<std::uint8_t*>(name), length})) {
                return JcmResult::kBadArgument;
            }
            UniqueHandle section(::OpenFileMappingA(FILE_MAP_READ, FALSE, name));
            if (!section) return JcmResult::kBadArgument;
            snapshot_ = std::move(section);
            break;
        }
        default: break;
    }
    items_[item] = data;
    return JcmResult::kOk;
}

jcm::Reply Session::GetData(std::uint32_t item) const {
    jcm::Reply reply = Answer(JcmResult::kOk);
    const auto asData = [&reply](std::uint32_t value) { reply.data.assign(reinterpret_cast<char*>(&value), 4); };
    if (detached_ && item == JcmEngineItem::kCacheTimeLeft) {
        const ULONGLONG elapsed = ::GetTickCount64() - detachedAt_;
        const ULONGLONG total = ULONGLONG{cacheTimeoutSeconds_} * 1000;
        asData(static_cast<std::uint32_t>(elapsed < total ? total - elapsed : 0));
        return reply;
    }
    if (detached_ && item == JcmEngineItem::kCacheTimeout) {
        asData(cacheTimeoutSeconds_);
        return reply;
    }
    const auto found = items_.find(item);
    if (found != items_.end()) {
        reply.data = found->second;
    } else if (item == JcmEngineItem::kGroupId) {
        reply.data.assign(1, '\0');  // a session outside every group
    } else {
        reply.result = JcmResult::kNoSuchItem;
    }
    return reply;
}

std::uint32_t Session::SendChannelData(const std::string& name, const std::string& data) {
    Channel* channel = FindChannel(name);
    if (channel == nullptr) return JcmResult::kNoSuchChannel;
    if (data.size() > kMaxChannelData) return JcmResult::kBadArgument;
    counters_[jcm::Counter::kFramesOut] += 1;
    counters_[jcm::Counter::kBytesOut] += static_cast<std::uint32_t>(data.size());
    // The echo: what went out comes straight back on the same channel.
    counters_[jcm::Counter::kFramesIn] += 1;
    counters_[jcm::Counter::kBytesIn] += static_cast<std::uint32_t>(data.size());
    if (channel->pipe) {
        DWORD written = 0;
        if (!::WriteFile(channel->pipe.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
            channel->pipe.Reset();
        }
    }
    if (channel->waiting.size() + data.size() > kMaxChannelData) {
        counters_[jcm::Counter::kErrorsIn] +=
            1;  // the reader fell behind: what does not fit is lost, as on a real link
        return JcmResult::kOk;
    }
    channel->waiting += data;
    Report(EventKind::kChannel, 0, 0, 0, name);
    return JcmResult::kOk;
}

std::uint32_t Session::Scale(std::uint64_t operation, std::uint64_t first, std::uint64_t second) {
    constexpr std::uint32_t kStep = 10, kLeast = 10, kMost = 400;
    switch (operation) {
        case jcm::ScaleOp::kDisable: scalingEnabled_ = false; break;
        case jcm::ScaleOp::kEnable: scalingEnabled_ = true; break;
        case jcm::ScaleOp::kPercent:
            if (first < kLeast || first > kMost) return JcmResult::kBadArgument;
            scalingEnabled_ = true;
            scalePercent_ = static_cast<std::uint32_t>(first);
            break;
        case jcm::ScaleOp::kSize:
            if (first == 0 || second == 0) return JcmResult::kBadArgument;
            scalingEnabled_ = true;
            scaleWidth_ = static_cast<std::uint32_t>(first);
            scaleHeight_ = static_cast<std::uint32_t>(second);
            break;
        case jcm::ScaleOp::kUp: scalePercent_ = std::min(scalePercent_ + kStep, kMost); break;
        case jcm::ScaleOp::kDown: scalePercent_ = std::max(scalePercent_ - kStep, kLeast); break;
        case jcm::ScaleOp::kDialog: return JcmResult::kNotSupported;  // there is no display, so no scaling dialog
        case jcm::ScaleOp::kToFit: {
            RECT client{};
            ::GetClientRect(window_, &client);
            scalingEnabled_ = true;
            scaleWidth_ = static_cast<std::uint32_t>(client.right);
            scaleHeight_ = static_cast<std::uint32_t>(client.bottom);
            break;
        }
        default: return JcmResult::kBadArgument;
    }
    return JcmResult::kOk;
}

jcm::Reply Session::Info() const {
    jcm::Reply reply = Answer(JcmResult::kOk);
    for (const std::string* text : {&server_, &user_, &domain_}) {
        reply.data += *text;
        reply.data += '\0';
    }
    reply.data.append(reinterpret_cast<const char*>(&guid_), sizeof(guid_));
    reply.data.append(reinterpret_cast<const char*>(counters_), sizeof(counters_));
    return reply;
}

jcm::Reply Session::Query(const std::string& what) const {
    jcm::Reply reply = Answer(JcmResult::kOk);
    std::string& out = reply.data;
    if (what == "pairs") {
        for (const auto& [name, value] : pairs_) out.append(name).append("=").append(value).append("\n");
    } else if (what == "messages") {
        for (const auto& message : messages_) out.append(message).append("\n");
    } else if (what == "text") {
        out = text_;
    } else if (what == "window") {
        RECT rect{};
        ::GetWindowRect(window_, &rect);
        const HWND parent = ::GetParent(window_);
        ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
        out = FormatString(
            "%llx %d %ld %ld %ld %ld\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(parent)),
            ::IsWindowVisible(window_) ? 1 : 0, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    } else if (what == "scaling") {
        out = FormatString("%d %u %u %u\n", scalingEnabled_ ? 1 : 0, scalePercent_, scaleWidth_, scaleHeight_);
    } else if (what == "apps") {
        for (const auto& app : apps_) out.append(app).append("\n");
    } else if (what == "snapshot") {
        out = snapshot_ ? "held\n" : "none\n";
    } else {
        reply.result = JcmResult::kBadArgument;
    }
    return reply;
}

void Session::CreateWindows(HWND parent) {
    if (parent != nullptr && !::IsWindow(parent)) parent = nullptr;
    // Switched on, the window is a child of the host's window from its creation and tells the host of it, as an
    // engine does that sends to its parent while the launch waits for it.
    if (parent != nullptr &&
        (IsOn(LaunchValue(text_, kNotifyingChildKey)) || IsOn(PairValue(pairs_, kNotifyingChildKey)))) {
        window_ = CreateSessionWindow(id_, parent, &display_);
        if (window_ != nullptr) ::ShowWindow(window_, SW_SHOWNA);
        return;
    }
    window_ = CreateSessionWindow(id_, nullptr, &display_);
    if (window_ != nullptr) Reparent(parent);
}

// A child of the host's window, or a top-level window of its own.
void Session::Reparent(HWND parent) {
    const LONG_PTR style = ::GetWindowLongPtrA(window_, GWL_STYLE);
    if (parent != nullptr) {
        ::SetWindowLongPtrA(window_, GWL_STYLE, (style & ~static_cast<LONG_PTR>(WS_POPUP | WS_CAPTION)) | WS_CHILD);
        ::SetParent(window_, parent);
        ::SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        ::ShowWindow(window_, SW_SHOWNA);
    } else {
        ::SetWindowLongPtrA(window_, GWL_STYLE, (style & ~static_cast<LONG_PTR>(WS_CHILD)) | WS_OVERLAPPEDWINDOW);
        ::SetParent(window_, nullptr);
        ::SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
}

// The control went away: the window leaves its parent, which may die, and reports wait for the next control.
void Session::Detach() {
    events_.Hold(true);
    ::ShowWindow(window_, SW_HIDE);
    Reparent(nullptr);
    ::ShowWindow(window_, SW_HIDE);
    detached_ = true;
    detachedAt_ = ::GetTickCount64();
    items_[JcmEngineItem::kSessionState] = std::string("\2\0\0\0", 4);
    ::SetTimer(dispatchWindow_, kCacheTimer, cacheTimeoutSeconds_ * 1000, nullptr);
}

void Session::OnCacheTimeout() {
    ::KillTimer(dispatchWindow_, kCacheTimer);
    if (detached_) End();
}

// The session has one end, reported once.
void Session::End() {
    if (ended_) return;
    Report(EventKind::kState, JcmState::kEnded);
    ended_ = true;
    events_.EndAfterDelivery();
}

}  // namespace engine
