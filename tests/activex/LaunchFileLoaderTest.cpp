// The background loader on its own, against an HTTP server of the test's on loopback: what it does once the control
// has cut it off, and how far it reads ahead of a control that takes nothing; and a load whose pieces find no memory.
// The program links with -Wl,--wrap for WinINet's two read calls, so that the test sees every read the loader
// starts, and has an operator new of its own, which fails one allocation of a size that a test names.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "activex/LinkedModuleSuite.h"
#include "activex/PageBag.h"
#include "controls/qelclobj/activex/LaunchFileLoader.h"
#include "controls/qelclobj/activex/QELClient.h"
#include "qco/QcoInstance.h"
#include "runtime/Owners.h"
#include "runtime/Status.h"

namespace {
// Set by a test: the `g_failAt`-th allocation of `g_failSize` bytes from then on throws, as when memory is short.
std::atomic<std::size_t> g_failSize{0};
std::atomic<int> g_failAt{0};
std::atomic<int> g_sizeSeen{0};
std::atomic<int> g_failed{0};
}  // namespace

void* operator new(std::size_t size) {
    if (size != 0 && size == g_failSize.load() && ++g_sizeSeen == g_failAt.load()) {
        ++g_failed;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

namespace {
std::atomic<bool> g_cutOff{false};       // set by the test once CutOff has returned
std::atomic<int> g_readsAfterCutOff{0};  // WinINet reads started after that
std::atomic<int> g_queries{0};
HANDLE g_queryStarted = nullptr;              // auto reset: the loader has started a query
std::atomic<std::uint64_t> g_bytesRead{0};    // what WinINet's reads have answered so far
std::atomic<std::uint64_t> g_readAtQuery{0};  // what they had answered when the last query started
}  // namespace

extern "C" {
extern BOOL(WINAPI* __real___imp_InternetQueryDataAvailable)(HINTERNET, LPDWORD, DWORD, DWORD_PTR);
extern BOOL(WINAPI* __real___imp_InternetReadFile)(HINTERNET, LPVOID, DWORD, LPDWORD);
static BOOL WINAPI SeenQuery(HINTERNET request, LPDWORD available, DWORD flags, DWORD_PTR context) {
    if (g_cutOff) ++g_readsAfterCutOff;
    ++g_queries;
    g_readAtQuery = g_bytesRead.load();
    if (g_queryStarted != nullptr) ::SetEvent(g_queryStarted);
    return __real___imp_InternetQueryDataAvailable(request, available, flags, context);
}
static BOOL WINAPI SeenRead(HINTERNET request, LPVOID buffer, DWORD size, LPDWORD read) {
    if (g_cutOff) ++g_readsAfterCutOff;
    const BOOL done = __real___imp_InternetReadFile(request, buffer, size, read);
    if (done && read != nullptr) g_bytesRead += *read;
    return done;
}
BOOL(WINAPI* __wrap___imp_InternetQueryDataAvailable)(HINTERNET, LPDWORD, DWORD, DWORD_PTR) = SeenQuery;
BOOL(WINAPI* __wrap___imp_InternetReadFile)(HINTERNET, LPVOID, DWORD, LPDWORD) = SeenRead;
}

namespace {

constexpr DWORD kBoundMs = 30000;  // only bounds a broken run
constexpr std::uint64_t kLimit = 1024 * 1024;

// Every heap of the process passes its own check.
bool HeapsAreWhole() {
    HANDLE heaps[64];
    const DWORD count = ::GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i)
        if (!::HeapValidate(heaps[i], 0, nullptr)) return false;
    return true;
}
constexpr char kHeader[] = "HTTP/1.1 200 OK\r\nContent-Type: application/x-qel\r\nConnection: close\r\n\r\n";
constexpr char kFirstPiece[] = "[ApplicationServers]\r\nDesk=\r\n";

// One answer of an HTTP server on loopback: the header and a first piece at once; then either a second piece once
// `SendMore` is called, or, when endless, pieces of 64 KB for as long as the client reads (up to `cap` bytes). It
// tells how many bytes it sent and whether the client went away.
class OneAnswerServer {
public:
    explicit OneAnswerServer(bool endless, std::uint64_t cap = 0, std::string first = kFirstPiece)
        : endless_(endless), cap_(cap), first_(std::move(first)) {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        int length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ::ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~OneAnswerServer() {
        ::SetEvent(more_.Get());
        ::SetEvent(finish_.Get());
        ::closesocket(listener_);
        thread_.join();
        ::WSACleanup();
    }
    std::wstring Url() const { return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/desk.qel"; }
    void SendMore() { ::SetEvent(more_.Get()); }
    // Waits until the answer has ended: all sent, or the client gone.
    bool WaitEnded(DWORD boundMs) { return ::WaitForSingleObject(ended_.Get(), boundMs) == WAIT_OBJECT_0; }
    std::uint64_t Sent() const { return sent_; }
    bool ClientWentAway() const { return clientGone_; }

private:
    bool Send(SOCKET peer, const char* data, int size) {
        if (::send(peer, data, size, 0) != size) return false;
        sent_ += static_cast<std::uint64_t>(size);
        return true;
    }
    void Serve() {
        const SOCKET peer = ::accept(listener_, nullptr, nullptr);
        if (peer == INVALID_SOCKET) return;
        std::string request;
        char piece[1024];
        for (int got = 0;
             request.find("\r\n\r\n") == std::string::npos && (got = ::recv(peer, piece, sizeof piece, 0)) > 0;)
            request.append(piece, static_cast<size_t>(got));
        const std::string head = kHeader + first_;
        bool alive = Send(peer, head.data(), static_cast<int>(head.size()));
        if (endless_) {
            const std::string filler(64 * 1024, ';');
            while (alive && sent_ < cap_) alive = Send(peer, filler.data(), static_cast<int>(filler.size()));
        } else if (alive) {
            ::WaitForSingleObject(more_.Get(), kBoundMs);
            alive = Send(peer, "[Desk]\r\nAddress=127.0.0.1\r\n", 27);
        }
        clientGone_ = !alive;
        ::SetEvent(ended_.Get());
        ::WaitForSingleObject(finish_.Get(), kBoundMs);
        ::closesocket(peer);
    }

    const bool endless_;
    const std::uint64_t cap_;
    const std::string first_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    UniqueHandle more_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle finish_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle ended_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<bool> clientGone_{false};
    std::thread thread_;
};

class LaunchFileLoader : public LinkedModuleSuite {
protected:
    void SetUp() override {
        g_cutOff = false;
        g_readsAfterCutOff = 0;
        g_queries = 0;
        g_queryStarted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override {
        ::CloseHandle(g_queryStarted);
        g_queryStarted = nullptr;
    }
};

// The loader waits in WinINet for the rest of the answer when the control cuts it off; the rest then comes. The
// loader starts no read on the request after the cut-off: the session that it ran under may be closed, and its
// handle values may by now name another control's request.
TEST_F(LaunchFileLoader, StartsNoReadOnceCutOff) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        g_cutOff = false;
        g_queries = 0;
        OneAnswerServer server(false);
        qelclobj::LaunchTransfer* transfer = qelclobj::LaunchTransfer::Start(
            server.Url().c_str(), nullptr, WM_APP, 1, kLimit, &CQELClient::LoadDeferredLaunchFile);
        ASSERT_NE(nullptr, transfer);
        // The first query answers the first piece; the second one waits for more.
        while (g_queries < 2) ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(g_queryStarted, kBoundMs));
        transfer->CutOff();
        g_cutOff = true;
        server.SendMore();
        EXPECT_TRUE(server.WaitEnded(kBoundMs));
        EXPECT_TRUE(transfer->WaitGone(kBoundMs));
        std::deque<WipedBuffer> pieces;
        transfer->Take(pieces);
        EXPECT_TRUE(pieces.empty());
        transfer->Release();
    }
    EXPECT_EQ(0, g_readsAfterCutOff.load());
    EXPECT_TRUE(HeapsAreWhole());
}

// A server that sends without end to a control that takes nothing: the loader ends the transfer as a failure at
// its limit by itself, with less than the limit queued, and lets the server go.
TEST_F(LaunchFileLoader, EndsAsAFailureAtItsLimitWhileNothingIsTaken) {
    OneAnswerServer server(true, 64 * kLimit);
    qelclobj::LaunchTransfer* transfer = qelclobj::LaunchTransfer::Start(server.Url().c_str(), nullptr, WM_APP, 1,
                                                                         kLimit, &CQELClient::LoadDeferredLaunchFile);
    ASSERT_NE(nullptr, transfer);
    EXPECT_TRUE(transfer->WaitGone(kBoundMs));
    EXPECT_TRUE(server.WaitEnded(kBoundMs));
    EXPECT_TRUE(server.ClientWentAway());
    EXPECT_LT(server.Sent(), 64 * kLimit);
    std::deque<WipedBuffer> pieces;
    EXPECT_EQ(qelclobj::LaunchTransfer::Outcome::kFailed, transfer->Take(pieces));
    EXPECT_TRUE(pieces.empty());
    transfer->Release();
    EXPECT_TRUE(HeapsAreWhole());
}

// A server that sends its answer a byte at a time to a control that takes nothing: each byte would be a piece of
// its own, whose keeping costs many times the byte, so the loader ends the transfer as a failure once the pieces it
// holds would cost as much as a launch file may hold, long before their bytes would.
TEST_F(LaunchFileLoader, EndsAsAFailureWhenItsPiecesWouldCostMoreThanItsLimit) {
    constexpr int kBytes = 40000;  // their bytes are far below the limit; their pieces are not
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    int length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(::ntohs(address.sin_port)) + L"/desk.qel";
    std::atomic<int> sent{0};
    std::thread server([&] {
        const SOCKET peer = ::accept(listener, nullptr, nullptr);
        if (peer == INVALID_SOCKET) return;
        char request[2048];
        ::recv(peer, request, sizeof request, 0);
        BOOL alone = TRUE;  // each byte in a segment of its own
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&alone), sizeof alone);
        ::send(peer, kHeader, sizeof kHeader - 1, 0);
        while (sent < kBytes && ::send(peer, ";", 1, 0) == 1) ++sent;
        ::closesocket(peer);
    });
    qelclobj::LaunchTransfer* transfer =
        qelclobj::LaunchTransfer::Start(url.c_str(), nullptr, WM_APP, 1, kLimit, &CQELClient::LoadDeferredLaunchFile);
    ASSERT_NE(nullptr, transfer);
    EXPECT_TRUE(transfer->WaitGone(kBoundMs));
    server.join();
    ::closesocket(listener);
    ::WSACleanup();
    std::deque<WipedBuffer> pieces;
    EXPECT_EQ(qelclobj::LaunchTransfer::Outcome::kFailed, transfer->Take(pieces)) << g_queries << " queries";
    EXPECT_TRUE(pieces.empty());
    transfer->Release();
    EXPECT_TRUE(HeapsAreWhole());
}

// A control of the linked library, on a thread of its own apartment, with no page: every name may be loaded.
class ShortMemory : public LinkedModuleSuite {
protected:
    void SetUp() override {
        ::CoInitialize(nullptr);
        g_queryStarted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override {
        g_failSize = 0;
        ::CloseHandle(g_queryStarted);
        g_queryStarted = nullptr;
        ::CoUninitialize();
    }
    // From now on the `failAt`-th allocation of `size` bytes fails.
    static void FailAllocation(std::size_t size, int failAt) {
        g_sizeSeen = 0;
        g_failed = 0;
        g_failAt = failAt;
        g_failSize = size;
    }
};

// A piece of a launch file that the control cannot keep a copy of for lack of memory ends the load as a failure:
// read here through WinINet, and through a moniker's callback for a file URL. Nothing is thrown out of the member
// or out of the callback that the moniker calls.
TEST_F(ShortMemory, APieceThatFindsNoMemoryFailsTheLoad) {
    // A size that nothing else on the way allocates: the piece of a first read, once for the read and once for its
    // copy.
    constexpr std::size_t kPiece = 1000;
    std::string text = "[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n";
    text += std::string(kPiece - 2 - text.size(), ';') + "\r\n";
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "qdqel-short-memory.qel";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    std::wstring fileUrl = L"file:///";
    for (const char c : path) fileUrl += c == '\\' ? L'/' : static_cast<wchar_t>(c);

    for (const bool web : {true, false}) {
        SCOPED_TRACE(web ? "WinINet on this thread" : "a file URL's moniker");
        OneAnswerServer server(false, 0, text);
        IQELClient* unknown = nullptr;
        ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&unknown)));
        auto* control = static_cast<CQELClient*>(unknown);
        BSTR url = ::SysAllocString(web ? server.Url().c_str() : fileUrl.c_str());
        // WinINet's piece is allocated first for the read; the moniker reads into a buffer one byte longer.
        FailAllocation(kPiece, web ? 2 : 1);
        HRESULT loaded = E_UNEXPECTED;
        EXPECT_NO_THROW(loaded = control->LoadQelFile(url));
        g_failSize = 0;
        EXPECT_EQ(1, g_failed.load()) << "the piece's copy was never made";
        EXPECT_EQ(S_OK, loaded);
        // Read first: reading a state records its own status.
        EXPECT_EQ(QcoCode::kLoadPending, QcoInst_GetLastError(control->Instance()));
        std::uint32_t pending = 0;
        std::uint32_t accepted = 1;
        QcoInst_GetState(control->Instance(), qco::kStateNoLoadPending, &pending);
        QcoInst_GetState(control->Instance(), qco::kStateLaunchFileAccepted, &accepted);
        EXPECT_EQ(1u, pending) << "the load did not end";
        EXPECT_EQ(0u, accepted);
        ::SysFreeString(url);
        server.SendMore();
        unknown->Release();
    }
    ::DeleteFileA(path.c_str());
    EXPECT_TRUE(HeapsAreWhole());
}

// A name that cannot be made canonical for lack of memory is loaded as it was given.
TEST_F(ShortMemory, ANameThatFindsNoMemoryToBeResolvedIsLoadedAsGiven) {
    constexpr std::size_t kCanonicalBytes = (2048 + 1) * sizeof(wchar_t);
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "qdqel-unresolved.qel";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\n"
                                                               "Address=127.0.0.1\r\n";
    std::wstring fileUrl = L"file:///";
    for (const char c : path) fileUrl += c == '\\' ? L'/' : static_cast<wchar_t>(c);
    IQELClient* unknown = nullptr;
    ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&unknown)));
    auto* control = static_cast<CQELClient*>(unknown);
    BSTR url = ::SysAllocString(fileUrl.c_str());
    FailAllocation(kCanonicalBytes, 1);
    HRESULT loaded = E_UNEXPECTED;
    EXPECT_NO_THROW(loaded = control->LoadQelFile(url));
    g_failSize = 0;
    EXPECT_EQ(1, g_failed.load()) << "the canonical name was never asked for";
    EXPECT_EQ(S_OK, loaded);
    std::uint32_t accepted = 0;
    QcoInst_GetState(control->Instance(), qco::kStateLaunchFileAccepted, &accepted);
    EXPECT_EQ(1u, accepted);
    ::SysFreeString(url);
    unknown->Release();
    ::DeleteFileA(path.c_str());
}

// Pieces that the loader has queued, many more than one block of the queue holds, are taken whole while memory is
// short: none is lost between the loader's queue and the control's.
TEST_F(ShortMemory, TakingThePiecesLosesNoneWhenMemoryIsShort) {
    // A block of a queue of pieces: what a deque of them allocates beyond its first block.
    constexpr std::size_t kQueueBlock = 512 / sizeof(WipedBuffer) * sizeof(WipedBuffer);
    const std::string body(600 * 1024, ';');
    g_bytesRead = 0;
    g_readAtQuery = 0;
    OneAnswerServer server(false, 0, body);
    qelclobj::LaunchTransfer* transfer = qelclobj::LaunchTransfer::Start(server.Url().c_str(), nullptr, WM_APP, 1,
                                                                         kLimit, &CQELClient::LoadDeferredLaunchFile);
    ASSERT_NE(nullptr, transfer);
    // The loader asks for more only once it has queued what it read: a query after all of it was read waits on a
    // queue that holds the whole body.
    while (g_readAtQuery < body.size()) ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(g_queryStarted, kBoundMs));
    std::deque<WipedBuffer> pieces;
    FailAllocation(kQueueBlock, 1);
    EXPECT_NO_THROW(transfer->Take(pieces));
    g_failSize = 0;
    std::size_t taken = 0;
    for (const WipedBuffer& piece : pieces) taken += piece.Size();
    EXPECT_LT(sizeof(WipedBuffer) * 2, body.size() / pieces.size()) << "the pieces fill no more than one block";
    EXPECT_EQ(body.size(), taken);
    transfer->CutOff();
    server.SendMore();
    EXPECT_TRUE(transfer->WaitGone(kBoundMs));
    transfer->Release();
}

// A page's SRC on the background loader, whose first piece the control has taken when the page loads another file.
class OvertakenPageSrc : public LinkedModuleSuite {
protected:
    void SetUp() override {
        ::CoInitialize(nullptr);
        g_queryStarted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_bytesRead = 0;
        g_readAtQuery = 0;
    }
    void TearDown() override {
        ::CloseHandle(g_queryStarted);
        g_queryStarted = nullptr;
        ::CoUninitialize();
    }
    // Runs every message that this thread has been posted so far.
    static void RunPostedMessages() {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
};

// What the overtaken load had kept (zero bytes, which would end the text in front of anything) is gone: the next
// file is loaded whole and alone.
TEST_F(OvertakenPageSrc, LeavesNothingInFrontOfTheNextFile) {
    const std::string zeros(32, '\0');
    OneAnswerServer server(false, 0, zeros);
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "qdqel-after-overtaken.qel";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\n"
                                                               "Address=127.0.0.1\r\n";
    std::wstring fileUrl = L"file:///";
    for (const char c : path) fileUrl += c == '\\' ? L'/' : static_cast<wchar_t>(c);

    IQELClient* unknown = nullptr;
    ASSERT_EQ(S_OK, CQELClient::Create(nullptr, IID_IQELClient, reinterpret_cast<void**>(&unknown)));
    auto* control = static_cast<CQELClient*>(unknown);
    IPersistPropertyBag2* persist = nullptr;
    ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IPersistPropertyBag2, reinterpret_cast<void**>(&persist)));
    OneParameterBag2 page(L"SRC", server.Url());
    EXPECT_EQ(S_OK, persist->Load(&page, nullptr));
    persist->Release();
    RunPostedMessages();  // the end of the property-bag load starts the loader
    // The loader asks for more once it has queued the zeros and posted its news, which then reaches the control.
    while (g_readAtQuery < zeros.size()) ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(g_queryStarted, kBoundMs));
    RunPostedMessages();

    BSTR url = ::SysAllocString(fileUrl.c_str());
    EXPECT_EQ(S_OK, control->LoadQelFile(url));
    ::SysFreeString(url);
    EXPECT_EQ(0u, QcoInst_GetLastError(control->Instance()));
    std::uint32_t accepted = 0;
    QcoInst_GetState(control->Instance(), qco::kStateLaunchFileAccepted, &accepted);
    EXPECT_EQ(1u, accepted);
    server.SendMore();
    unknown->Release();
    ::DeleteFileA(path.c_str());
}

}  // namespace
