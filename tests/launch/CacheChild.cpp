// The other program of the two-process tests. Given a session id and a user name, a control launches an engine
// session, waits until it is connected and its id is published, and goes away with caching on, leaving the session
// in the engine's cache. Given "--leave", it launches a session without a control and exits once the engine shows
// its window, leaving a running session that another connection owns. Exit code 0 when all of that happened.
#include <windows.h>

#include <cstdint>
#include <string>

#include "imports/JCMSDK.h"
#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/SessionCache.h"

namespace {

constexpr char kLaunchText[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nAddress=host.example\r\n";

bool PumpUntilPublished(QcoInstance instance, std::uint32_t engine) {
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < 60000) {
        char id[kSessionIdChars] = {};
        if (QcoInst_IsSessionConnected(instance) &&
            JCMPrivateSE_GetEngineData(engine, SessionItem::kSessionId, sizeof id, id) == JcmResult::kOk && id[0] != 0)
            return true;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
    }
    return false;
}

int Run(const char* sessionId, const char* userName) {
    QcoCallbackBlock callbacks{
        sizeof(QcoCallbackBlock), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    static int owner = 0;
    QcoInstance instance = nullptr;
    if (QcoInst_Create(&owner, &callbacks, &instance) != QcoCode::kOk) return 4;
    if (AcquireEngineSdk() != QcoCode::kOk) return 5;
    QcoPropApi_SetProp(instance, "SessionId", sessionId);
    QcoPropApi_SetProp(instance, "SessionCacheEnable", "TRUE");
    QcoPropApi_SetProp(instance, "Username", userName);

    std::string name = "QEL_CONTENTS";
    std::string text = kLaunchText;
    JcmNameValuePair pairs[] = {{name.data(), text.data()}};
    std::uint32_t engine = kJcmNoSession;
    if (JCMLaunchApplication_v2(1, pairs, &engine) != JcmResult::kOk) return 6;
    if (QcoSess_NewSessionRecord(instance, engine, kSessionEmbedded) == 0) return 7;
    WinIpc_AddPendingLaunch(instance, engine);
    if (!PumpUntilPublished(instance, engine)) return 8;

    // The control's release: the session goes into the cache.
    QcoInst_Destroy(instance);
    ReleaseEngineSdk();
    return 0;
}

int Leave() {
    if (AcquireEngineSdk() != QcoCode::kOk) return 5;
    std::string name = "QEL_CONTENTS";
    std::string text = kLaunchText;
    JcmNameValuePair pairs[] = {{name.data(), text.data()}};
    std::uint32_t engine = kJcmNoSession;
    if (JCMLaunchApplication_v2(1, pairs, &engine) != JcmResult::kOk) return 6;
    const DWORD start = ::GetTickCount();
    HWND window = nullptr;
    while ((JCMWindowSE_GetEngineMainWindow(engine, &window) != JcmResult::kOk || window == nullptr) &&
           ::GetTickCount() - start < 60000)
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    ReleaseEngineSdk();
    return window != nullptr ? 0 : 8;
}

}  // namespace

int main(int argc, char** argv) {
    const bool leave = argc == 2 && std::string(argv[1]) == "--leave";
    if (argc < 3 && !leave) return 2;
    InitEngineSdkLink();
    InitLaunchLock();
    if (QcoLib_Initialize(nullptr) != QcoCode::kOk) return 3;
    const int result = leave ? Leave() : Run(argv[1], argv[2]);
    QcoGlobalTerm();
    TermLaunchLock();
    TermEngineSdkLink();
    return result;
}
