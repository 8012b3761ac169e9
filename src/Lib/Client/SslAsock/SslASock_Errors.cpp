// TLS error texts: the kit's statuses and the layer's codes as the texts a user reads, and the trace of a failed
// handshake.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "imports/vlmmui.h"
#include "runtime/Format.h"
#include "runtime/net/NetStub.h"

namespace {

constexpr UINT kErrorFormatId = 11108;
constexpr UINT kKitMessageBase = 12000;
constexpr std::size_t kErrorTextRoom = 510;

void CopyText(std::span<char> out, const char* text) {
    std::size_t length = text == nullptr ? 0 : ::strnlen(text, out.size() - 1);
    if (length != 0) std::memcpy(out.data(), text, length);
    out[length] = '\0';
}

// Fills `out` from the error format: its first "%d" takes the status and "%%" is a percent sign; any other
// conversion stays as text, so that a translated resource cannot make the formatter read what is not there.
void FormatStatus(std::span<char> out, const char* format, JckStatus status) {
    char number[16];
    FormatBounded(number, "%u", status);
    std::size_t used = 0;
    bool numbered = false;
    auto put = [&](char character) {
        if (used + 1 < out.size()) out[used++] = character;
    };
    for (const char* at = format; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] == '%') {
            put('%');
            ++at;
        } else if (at[0] == '%' && at[1] == 'd' && !numbered) {
            for (const char* digit = number; *digit != '\0'; ++digit) put(*digit);
            numbered = true;
            ++at;
        } else {
            put(*at);
        }
    }
    out[used] = '\0';
}

}  // namespace

const char* SslASock_ErrorCodeToText(std::uint32_t code) {
    switch (code) {
        case SslError::kRefused:
            return "The SSL connection was refused by the server. Check server load, firewall settings, and client "
                   "request configurations.";
        case SslError::kUnreachable:
            return "The SSL server is unreachable. Verify network paths, DNS settings, and firewall configurations.";
        case SslError::kTimedOut:
            return "The SSL connection attempt timed out. Ensure the server is reachable and that the network is "
                   "functioning properly.";
        case SslError::kNameMismatch:
            return "The SSL connection encountered a certificate error: the common name (CN) does not match the host "
                   "name.";
        case SslError::kUnavailable:
            return "The SSL service is not available. This could be due to server maintenance or configuration "
                   "issues.";
        default:
            return "An unknown SSL connection error occurred. Check SSL configurations, certificates, and server "
                   "status.";
    }
}

const char* SslASock_GetLastErrorText(SOCKET socket) {
    if (SslSocketRecord* record = SslFindRecord(socket); record != nullptr) return record->lastErrorText;
    return SslState().lastErrorText;
}

void _SslASock_LogJCKDiagnosticInfo(char** lines, JckStatus status) {
    NetStub_TraceWrite("QEL_ENG", __FILE__, __LINE__, __func__,
                       "SSL Error %d - JCK Diagnostic Information:", static_cast<int>(status));
    if (lines == nullptr) return;
    for (int index = 0; lines[index] != nullptr; ++index) {
        NetStub_TraceWrite("QEL_ENG", __FILE__, __LINE__, __func__, "  JCK Diag[%d]: %s", index, lines[index]);
    }
}

void _SslASock_handleError(SslSocketRecord* record, JckStatus status) {
    if (record == nullptr || record->context == nullptr) return;
    int kept = ::WSAGetLastError();
    char format[129] = {};
    char message[1025] = {};
    HINSTANCE resources = nullptr;
    if (VLMMUI_LoadResourceLibraryA(::GetModuleHandleA(nullptr), 0, 0, &resources) == ERROR_SUCCESS &&
        resources != nullptr) {
        ::LoadStringA(resources, kErrorFormatId, format, static_cast<int>(sizeof(format)));
        ::LoadStringA(resources, kKitMessageBase + status, message, static_cast<int>(sizeof(message)));
        ::FreeLibrary(resources);
    }
    if (format[0] == '\0') CopyText(format, "SSL Error %d: ");
    FormatStatus(record->lastErrorText, format, status);
    const char* explanation = message[0] != '\0' ? message : jckExplainMore(status);
    std::size_t length = std::strlen(record->lastErrorText);
    if (length < kErrorTextRoom && explanation != nullptr) {
        std::size_t room = kErrorTextRoom - length;
        std::size_t add = ::strnlen(explanation, room);
        std::memcpy(record->lastErrorText + length, explanation, add);
        record->lastErrorText[length + add] = '\0';
    }
    {
        // Every session's failing connect writes the layer's last text: whole, under the settings lock.
        SslLayerState& state = SslState();
        const CriticalSectionLock hold(state.lock);
        CopyText(state.lastErrorText, record->lastErrorText);
    }
    if (char** lines = JCKDiagnosticInfo(record->context); lines != nullptr) {
        _SslASock_LogJCKDiagnosticInfo(lines, status);
        for (char** line = lines; *line != nullptr; ++line) std::free(*line);
        std::free(static_cast<void*>(lines));
    }
    ::WSASetLastError(kept);
}
