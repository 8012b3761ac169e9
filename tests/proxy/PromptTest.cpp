// The credential prompt: the logon dialog is driven from a thread of the test, as a user would: it finds the dialog
// by its title, types into its fields and presses OK or Cancel. A program of its own, so that no earlier login sits
// in the process-wide credential caches.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lib/Client/Proxy/Proxy_Api.h"
#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/Proxy/Proxy_Socks5.h"
#include "imports/qellogon.h"
#include "runtime/SecMem.h"
#include "runtime/net/ProxyCfgData.h"
#include "support/proxy/LoopbackPeers.h"

namespace {

using proxytest::EchoServer;
using proxytest::ScriptedPeer;

TransportConnection g_connection{};

struct Answer {
    std::string user;
    std::string password;
    bool confirm;
};

// Answers the dialogs that appear, in order, and counts them.
class DialogUser {
public:
    explicit DialogUser(std::vector<Answer> answers) : answers_(std::move(answers)) {
        worker_ = std::thread([this] {
            for (const Answer& answer : answers_) {
                const HWND dialog = WaitForDialog();
                if (dialog == nullptr) return;
                ++shown_;
                SetDlgItemTextA(dialog, kQelLogonUserNameControl, answer.user.c_str());
                SetDlgItemTextA(dialog, kQelLogonPasswordControl, answer.password.c_str());
                PostMessageA(dialog, WM_COMMAND, answer.confirm ? IDOK : IDCANCEL, 0);
                while (IsWindow(dialog) && !stop_) Sleep(5);
            }
        });
    }
    ~DialogUser() {
        stop_ = true;
        worker_.join();
    }
    DialogUser(const DialogUser&) = delete;
    DialogUser& operator=(const DialogUser&) = delete;

    int Shown() const { return shown_; }

private:
    HWND WaitForDialog() {
        const ULONGLONG deadline = GetTickCount64() + 30000;
        while (!stop_ && GetTickCount64() < deadline) {
            // Visible once the dialog has made its fields and filled them.
            HWND dialog = FindWindowA("#32770", "Proxy authentication required");
            if (dialog != nullptr && IsWindowVisible(dialog)) return dialog;
            Sleep(5);
        }
        return nullptr;
    }

    std::vector<Answer> answers_;
    std::atomic<int> shown_{0};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

std::uint16_t PortFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) ADD_FAILURE() << name << " is not set: run the program through run-proxy-tests.sh";
    return value != nullptr ? static_cast<std::uint16_t>(std::atoi(value)) : 0;
}

void Configure(std::uint32_t type, std::uint16_t port, const char* user, const char* password,
               std::uint32_t schemes = ProxyAuthScheme::kAll) {
    ProxyCfgData data{};
    ProxyCfgData_Reset(&data, type);
    data.port = port;
    data.host = _strdup("127.0.0.1");
    std::string copy(password);
    ProtectedBlob* blob =
        SecMem_ProtectCopy(copy.data(), static_cast<std::uint32_t>(copy.size()), kSecMemModeProtectMemory);
    ProxyCfgData_SetCredentials(&data, user, blob);
    SecMem_Free(blob);
    data.authSchemes = schemes;
    Proxy_SetConfig(&data);
    ProxyCfgData_Free(&data);
}

int ConnectTo(TransportHandle socket, std::uint16_t port) {
    const sockaddr_in address = proxytest::Loopback(port);
    return Proxy_Connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

std::string Login(const std::string& user, const std::string& password) {
    return Bytes({1, static_cast<int>(user.size())}) + user + Bytes({static_cast<int>(password.size())}) + password;
}

TEST(CredentialPrompt, ARefusedBasicLoginIsAskedAgainAndAnEmptyNameShowsTheDialogAgain) {
    Configure(ProxyType::kSecure, PortFromEnvironment("PROXY_TEST_SQUID_BASIC"), "proxyuser", "wrong password");
    EchoServer echo;
    DialogUser user({{"", "ignored", true}, {"proxyuser", "open sesame", true}});
    const TransportHandle socket = Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &g_connection);
    ASSERT_EQ(ConnectTo(socket, echo.Port()), 0) << WSAGetLastError();
    EXPECT_EQ(Proxy_Send(socket, "ping", 4, 0, 0, 0), 4);
    char reply[4] = {};
    EXPECT_EQ(Proxy_Recv(socket, reply, 4, MSG_WAITALL, nullptr), 4);
    EXPECT_EQ(std::string(reply, 4), "ping");
    Proxy_CloseSocket(socket);
    EXPECT_EQ(user.Shown(), 2);
}

TEST(CredentialPrompt, ARefusedSocksLoginIsAskedAgainOnTheSameConnection) {
    sockaddr_in destination = proxytest::Loopback(7);
    destination.sin_addr.s_addr = htonl(0x7F000002);
    ScriptedPeer peer({{4, Bytes({5, 2})},
                       {Login("u", "wrong").size(), Bytes({1, 1})},
                       {Login("alice", "pw").size(), Bytes({1, 0})},
                       {10, Bytes({5, 0, 0, 1, 127, 0, 0, 2, 0, 7})}},
                      false);
    Configure(ProxyType::kSocksV5, peer.Port(), "u", "wrong");
    DialogUser user({{"alice", "pw", true}});
    const TransportHandle socket = Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &g_connection);
    EXPECT_EQ(Proxy_Connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)), 0)
        << WSAGetLastError();
    Proxy_CloseSocket(socket);
    peer.Wait();
    EXPECT_NE(peer.Received().find(Login("alice", "pw")), std::string::npos);
    EXPECT_EQ(user.Shown(), 1);
}

// Each refused login fails the connect without a dialog: prompting is not allowed, or a prompt was just cancelled.
int RefusedSocksLogin(std::uint32_t schemes) {
    sockaddr_in destination = proxytest::Loopback(7);
    destination.sin_addr.s_addr = htonl(0x7F000002);
    ScriptedPeer peer({{4, Bytes({5, 2})}, {Login("u", "wrong").size(), Bytes({1, 1})}}, true);
    Configure(ProxyType::kSocksV5, peer.Port(), "u", "wrong", schemes);
    const TransportHandle socket = Proxy_Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, &g_connection);
    const int result = Proxy_Connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    Proxy_CloseSocket(socket);
    peer.Wait();
    return result;
}

TEST(CredentialPrompt, NoDialogWithoutThePromptSchemeOrRightAfterACancel) {
    {
        DialogUser user({{"never", "shown", true}});
        EXPECT_EQ(RefusedSocksLogin(ProxyAuthScheme::kBasic), -1);
        EXPECT_EQ(user.Shown(), 0);
    }
    DialogUser user({{"", "", false}, {"late", "answer", true}});
    EXPECT_EQ(RefusedSocksLogin(ProxyAuthScheme::kAll), -1);  // cancelled
    EXPECT_EQ(RefusedSocksLogin(ProxyAuthScheme::kAll), -1);  // within 2 s of the cancel: no dialog
    EXPECT_EQ(user.Shown(), 1);
}

}  // namespace
