#include "JCMSDK/Wire.h"

#include <sddl.h>

#include "runtime/ByteReader.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"

namespace jcm {
namespace {

constexpr DWORD kPipeBufferSize = 64 * 1024;
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
constexpr DWORD kCallPipeWaitMs = 5000;       // for a free instance of an engine's request pipe
constexpr std::size_t kTokenUserGuess = 256;  // enough for a user's SID; a bigger answer is asked again

void PutU32(std::string& out, std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof(value)); }
void PutU64(std::string& out, std::uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof(value)); }
void PutText(std::string& out, const std::string& text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

bool TakeText(ByteReader& reader, std::string& text) {
    std::uint32_t length = 0;
    if (!reader.Read(length)) return false;
    const auto bytes = reader.Take(length);
    if (!bytes) return false;
    text.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return true;
}

bool TakeArgs(ByteReader& reader, std::uint64_t (&args)[4]) {
    for (auto& arg : args) {
        if (!reader.Read(arg)) return false;
    }
    return true;
}

ByteReader ReaderOf(const std::string& bytes) { return ByteReader(bytes.data(), bytes.size()); }

std::string QueryUserSid() {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put())) return "S-0";
    std::vector<std::uint8_t> buffer(kTokenUserGuess);
    DWORD needed = 0;
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
        buffer.resize(needed);
        if (!::GetTokenInformation(token.Get(), TokenUser, buffer.data(), needed, &needed)) return "S-0";
    }
    char* text = nullptr;
    if (!::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return "S-0";
    std::string sid = text;
    ::LocalFree(text);
    return sid;
}

// Waits for an overlapped operation that did not complete at once; false when stopped or failed.
bool Finish(HANDLE handle, OVERLAPPED& overlapped, HANDLE stop, DWORD& transferred, DWORD& error) {
    const HANDLE waits[2] = {overlapped.hEvent, stop};
    const DWORD count = stop != nullptr ? 2 : 1;
    // Messages that other threads send to this one are handled while it waits: the engine's window calls (a
    // parent changed, input attached) send to the host's window thread, which may be the one waiting here for
    // the engine's answer. Posted messages stay queued for the host's own loop.
    DWORD woken = 0;
    while ((woken = ::MsgWaitForMultipleObjects(count, waits, FALSE, INFINITE, QS_SENDMESSAGE)) ==
           WAIT_OBJECT_0 + count) {
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    if (woken != WAIT_OBJECT_0) {
        ::CancelIoEx(handle, &overlapped);
        ::GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
        error = ERROR_OPERATION_ABORTED;
        return false;
    }
    if (::GetOverlappedResult(handle, &overlapped, &transferred, FALSE)) {
        error = ERROR_SUCCESS;
        return true;
    }
    error = ::GetLastError();
    return false;
}

}  // namespace

std::string Encode(const Request& request) {
    std::string out;
    PutU32(out, static_cast<std::uint32_t>(request.op));
    PutU32(out, request.connection);
    for (const auto arg : request.arg) PutU64(out, arg);
    PutText(out, request.text1);
    PutText(out, request.text2);
    return out;
}

std::string Encode(const Reply& reply) {
    std::string out;
    PutU32(out, reply.result);
    for (const auto value : reply.value) PutU64(out, value);
    PutText(out, reply.data);
    return out;
}

std::string Encode(const Event& event) {
    std::string out;
    PutU32(out, static_cast<std::uint32_t>(event.kind));
    PutU32(out, event.session);
    for (const auto arg : event.arg) PutU64(out, arg);
    PutText(out, event.text);
    return out;
}

std::optional<Request> DecodeRequest(const std::string& bytes) {
    ByteReader reader = ReaderOf(bytes);
    Request request;
    std::uint32_t op = 0;
    if (!reader.Read(op) || !reader.Read(request.connection) || !TakeArgs(reader, request.arg) ||
        !TakeText(reader, request.text1) || !TakeText(reader, request.text2) || !reader.AtEnd()) {
        return std::nullopt;
    }
    request.op = static_cast<Op>(op);
    return request;
}

std::optional<Reply> DecodeReply(const std::string& bytes) {
    ByteReader reader = ReaderOf(bytes);
    Reply reply;
    if (!reader.Read(reply.result) || !TakeArgs(reader, reply.value) || !TakeText(reader, reply.data) ||
        !reader.AtEnd()) {
        return std::nullopt;
    }
    return reply;
}

std::optional<Event> DecodeEvent(const std::string& bytes) {
    ByteReader reader = ReaderOf(bytes);
    Event event;
    std::uint32_t kind = 0;
    if (!reader.Read(kind) || !reader.Read(event.session) || !TakeArgs(reader, event.arg) ||
        !TakeText(reader, event.text) || !reader.AtEnd()) {
        return std::nullopt;
    }
    event.kind = static_cast<EventKind>(kind);
    return event;
}

std::string EncodePairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        out += name;
        out += '\0';
        out += value;
        out += '\0';
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> DecodePairs(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> pairs;
    ByteReader reader = ReaderOf(bytes);
    while (!reader.AtEnd()) {
        const auto name = reader.ReadCString();
        if (!name) break;
        const auto value = reader.ReadCString();
        if (!value) break;
        pairs.emplace_back(std::string(*name), std::string(*value));
    }
    return pairs;
}

const std::string& UserSid() {
    static const std::string sid = QueryUserSid();
    return sid;
}

std::string RequestPipeName(std::uint32_t session) {
    return FormatString("\\\\.\\pipe\\JcmStandIn-%s-Session-%u", UserSid().c_str(), session);
}

std::string EventPipeName(std::uint32_t connection) {
    return FormatString("\\\\.\\pipe\\JcmStandIn-%s-Events-%u", UserSid().c_str(), connection);
}

std::string RegistryName() { return FormatString("Local\\JcmStandIn-%s-Sessions", UserSid().c_str()); }

HANDLE CreatePrivatePipe(const std::string& name, bool firstInstance) {
    const std::string sddl = "D:P(A;;GA;;;" + UserSid() + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (firstInstance ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const HANDLE pipe = ::CreateNamedPipeA(
        name.c_str(), openMode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, &attributes);
    ::LocalFree(descriptor);
    return pipe;
}

bool AwaitClient(HANDLE pipe, HANDLE stop) {
    OVERLAPPED overlapped{};
    UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = event.Get();
    if (::ConnectNamedPipe(pipe, &overlapped)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;
    DWORD transferred = 0;
    DWORD finished = 0;
    return Finish(pipe, overlapped, stop, transferred, finished);
}

std::optional<std::string> ReadMessage(HANDLE pipe, HANDLE stop) {
    std::string message;
    std::vector<char> chunk(kPipeBufferSize);
    UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        DWORD transferred = 0;
        DWORD error = ERROR_SUCCESS;
        if (!::ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &transferred, &overlapped)) {
            error = ::GetLastError();
            if (error == ERROR_IO_PENDING) Finish(pipe, overlapped, stop, transferred, error);
        } else {
            ::GetOverlappedResult(pipe, &overlapped, &transferred, FALSE);
        }
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return std::nullopt;
        message.append(chunk.data(), transferred);
        if (message.size() > kMaxMessage) return std::nullopt;
        if (error == ERROR_SUCCESS) return message;
    }
}

bool WriteMessage(HANDLE pipe, const std::string& bytes, HANDLE stop) {
    UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    DWORD transferred = 0;
    DWORD error = ERROR_SUCCESS;
    if (!::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &transferred, &overlapped)) {
        error = ::GetLastError();
        if (error != ERROR_IO_PENDING) return false;
        if (!Finish(pipe, overlapped, stop, transferred, error)) return false;
    } else {
        ::GetOverlappedResult(pipe, &overlapped, &transferred, FALSE);
    }
    return transferred == bytes.size();
}

HANDLE OpenPipe(const std::string& name, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        const HANDLE pipe =
            ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
            return pipe;
        }
        const DWORD error = ::GetLastError();
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return INVALID_HANDLE_VALUE;
        // A busy pipe frees an instance when its server takes the next client.
        if (error != ERROR_PIPE_BUSY) return INVALID_HANDLE_VALUE;
        ::WaitNamedPipeA(name.c_str(), static_cast<DWORD>(deadline - now));
    }
}

std::optional<Reply> Call(std::uint32_t session, const Request& request) {
    UniqueFile pipe(OpenPipe(RequestPipeName(session), kCallPipeWaitMs));
    if (!pipe) return std::nullopt;
    if (!WriteMessage(pipe.Get(), Encode(request), nullptr)) return std::nullopt;
    const auto answer = ReadMessage(pipe.Get(), nullptr);
    if (!answer) return std::nullopt;
    return DecodeReply(*answer);
}

}  // namespace jcm
