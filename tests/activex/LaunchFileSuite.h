// The frame of a suite that loads launch files into the registered control and waits for what it says of them:
// each test has a control with a sink for the two launch-file events advised on it, and the HTTP server that
// run-launch-file-tests.sh starts (its port in QDQEL_HTTP_PORT).
#pragma once

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "activex/ControlCalls.h"
#include "activex/ControlSuite.h"
#include "activex/EventAdvice.h"
#include "activex/LaunchFileEvents.h"
#include "activex/RegisteredControl.h"

constexpr LONG kLoadFailedCode = 86;
constexpr DWORD kEventBoundMs = 60000;  // only bounds a broken run; each wait ends on its condition

// The port that the test script put in `variable`; empty when it put none.
inline std::wstring Port(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::wstring(value, value + std::strlen(value)) : L"";
}
// The address of `path` on the test's HTTP server.
inline std::wstring ServerUrl(const std::wstring& path) {
    return L"http://127.0.0.1:" + Port("QDQEL_HTTP_PORT") + L"/" + path;
}

// Asks the test's HTTP server about its held answers (/held, /started, /ended) or lets them go (/go, /go-K); the
// answer's text, or empty when the server could not be asked. It goes over a socket of its own, so that no
// connection that the control's WinINet holds can keep it waiting.
inline std::string AskServer(const std::wstring& path) {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    std::string text;
    if (!started) return text;
    const SOCKET peer = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (peer == INVALID_SOCKET) return text;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(std::wcstoul(Port("QDQEL_HTTP_PORT").c_str(), nullptr, 10)));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    const DWORD boundMs = 10000;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&boundMs), sizeof boundMs);
    if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /" + std::string(path.begin(), path.end()) + " HTTP/1.0\r\n\r\n";
        ::send(peer, request.data(), static_cast<int>(request.size()), 0);
        char piece[256];
        for (int got = 0; (got = ::recv(peer, piece, sizeof piece, 0)) > 0;)
            text.append(piece, static_cast<size_t>(got));
    }
    ::closesocket(peer);
    const size_t body = text.find("\r\n\r\n");
    return body != std::string::npos ? text.substr(body + 4) : std::string();
}

template <Apartment kApartment>
class LaunchFileSuite : public RegisteredControlSuite<kApartment> {
protected:
    void SetUp() override {
        ASSERT_FALSE(Port("QDQEL_HTTP_PORT").empty()) << "run through run-launch-file-tests.sh";
        MakeControl();
    }
    void TearDown() override { ReleaseControl(); }

    void MakeControl() {
        control_ = NewControl();
        ASSERT_NE(nullptr, control_);
        ASSERT_EQ(S_OK, advice_.Advise(control_, &events_));
    }
    void ReleaseControl() {
        advice_.Unadvise();
        if (control_ != nullptr) control_->Release();
        control_ = nullptr;
    }

    HRESULT Load(const std::wstring& name) { return control_->LoadQelFile(Bstr(name)); }
    // The first launch-file event since the list was last cleared, or 0 when none came.
    DISPID FirstEvent() {
        EXPECT_TRUE(PumpUntil([this] { return !events_.heard.empty(); }, kEventBoundMs));
        return events_.heard.empty() ? 0 : events_.heard.front();
    }
    // The launch file's address as the control keeps it; empty when it keeps none.
    std::wstring Src() {
        BSTR value = nullptr;
        control_->GetPropValue(Bstr(L"SRC"), &value);
        std::wstring text = value != nullptr ? value : L"";
        ::SysFreeString(value);
        return text;
    }
    LONG LastError() { return LastErrorOf(control_); }

    IQELClient* control_ = nullptr;
    EventAdvice advice_;
    LaunchFileEvents events_;
};
