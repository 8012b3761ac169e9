/*
 * Turns the properties of a control into an engine launch. QcoConnect first settles the runtime
 * properties and the encoding of a launch file, then follows one of two paths: an in-memory launch
 * text is edited and sent as a pair of the request, while the file mode writes temporary files and
 * sends their paths. Both paths fill a LaunchRequest and meet in Launch, which calls the SDK under
 * the launch lock and records the new session. Texts change owner along the way, from the
 * preparing step to the launch function and then to the request, so each hand-over has to give up
 * the old owner.
 */
#include "qco/platform/Launch.h"

#include <utility>

#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "qco/ConnectionFile.h"
#include "qco/PropStoreApi.h"
#include "qco/QcoDisplay.h"
#include "qco/QcoErrorText.h"
#include "qco/QcoInstance.h"
#include "qco/QcoMem.h"
#include "qco/SessionObjects.h"
#include "qco/platform/EngineControl.h"
#include "qco/platform/EngineIpc.h"
#include "qco/platform/EngineSdkLink.h"
#include "qco/platform/HostEnv.h"
#include "qco/platform/LaunchEncoding.h"
#include "qco/platform/LaunchFile.h"
#include "qco/platform/LaunchRequest.h"
#include "qco/platform/LaunchText.h"
#include "qco/platform/OverrideList.h"
#include "qco/platform/PendingLaunches.h"
#include "qco/platform/QelFileParam.h"
#include "qco/platform/SigningPolicy.h"
#include "qco/platform/Stopwatch.h"
#include "qco/platform/Utf8Convert.h"
#include "qco/window/QcoWnd.h"
#include "runtime/FileUtil.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/Trace.h"

namespace {

constexpr char kTempPrefix[] = "qel";
constexpr char kDefaultServerSection[] = "QEL Server";
constexpr char kClientSection[] = "QDClient";
constexpr std::uint32_t kPropertyTextChars = 260;
constexpr std::uint32_t kClientNameChars = 20;
constexpr std::uint32_t kTextWord = 0x10000;

// ---- Small helpers ----

// The launch builds its texts in memory that may run out: that ends the step with status 2, and no exception leaves
// for the launch's callers.
template <typename Step>
QcoStatus NoMemoryIsAStatus(Step&& step) {
    try {
        // Unwinding runs the destructors of the step's owners before the handler, so their texts
        // and override lists are gone when the status is returned. Exceptions other than bad_alloc
        // still pass through.
        return step();
    } catch (const std::bad_alloc&) {
        QCO_TRACE_ERROR("launch: out of memory");
        return QcoCode::kNoMemory;
    }
}

// The debugger output of the launch; it must not disturb the caller's last error.
void DebugOut(const char* text) {
    const DWORD saved = ::GetLastError();
    ::OutputDebugStringA(text);
    ::SetLastError(saved);
}

void DebugOut(const char* label, const char* value) {
    DebugOut(FormatString("%s %s", label, value != nullptr ? value : "").c_str());
}

// Null counts as having no line break, so optional parts can be tested without a check of their
// own.
bool HasLineBreak(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }

// A heap text owned by the launch, freed (and wiped: paths and names can be secrets' neighbours) on every path.
class OwnedText {
public:
    OwnedText() = default;
    explicit OwnedText(char* text) : text_(text) {}
    ~OwnedText() { Reset(nullptr); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;

    // The wipe runs up to the terminator, so the text must be terminated. The new pointer must not
    // be the one already held, since that one is freed first.
    void Reset(char* text) {
        if (text_ != nullptr) {
            WipeMemory(text_, std::strlen(text_));
            QcoMem_Free(text_);
        }
        text_ = text;
    }
    // Gives the text up without wiping or freeing it; from here the caller has to do that.
    char* Release() {
        char* text = text_;
        text_ = nullptr;
        return text;
    }
    // For functions that return a heap text through a pointer. The old text is freed first, as the
    // callee simply overwrites the slot, and what it stores must be memory that QcoMem_Free can
    // take.
    char** Out() {
        Reset(nullptr);
        return &text_;
    }
    const char* get() const { return text_; }
    explicit operator bool() const { return text_ != nullptr; }

private:
    char* text_ = nullptr;
};

class OwnedOverrides {
public:
    ~OwnedOverrides() { OverrideList_Free(list_); }
    // Unlike OwnedText::Out this does not free a list already held, so use each object for one
    // build; PrepareLaunchText takes a second object for the client name for that reason.
    OverrideList** Out() { return &list_; }
    OverrideList* get() const { return list_; }

private:
    OverrideList* list_ = nullptr;
};

// Writes one INI line: 10 when a part holds a line break (it would inject keys), 25 when the write fails.
QcoStatus WriteIniLine(const char* path, const char* section, const char* key, const char* value) {
    // A value such as "x", a line break and "Address=y" would otherwise land in the file as two
    // lines, the second one a key of its own.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return QcoCode::kBadArgument;
    if (!::WritePrivateProfileStringA(section, key, value, path)) return QcoCode::kFileWriteFailed;
    return QcoCode::kOk;
}

// Deletes a file of a launch that will not happen; it may hold passwords.
void DeleteLaunchFile(const char* path) {
    // An empty path means that no name had been made yet.
    if (path != nullptr && path[0] != 0) File_Delete(path);
}

// Deletes both launch files unless the launch went ahead.
class LaunchFilesGuard {
public:
    // Keeps the two pointers, not copies, so the caller's path buffers have to outlive the guard.
    LaunchFilesGuard(const char* a, const char* b) : a_(a), b_(b) {}
    ~LaunchFilesGuard() {
        if (keep_) return;
        DeleteLaunchFile(a_);
        DeleteLaunchFile(b_);
    }
    LaunchFilesGuard(const LaunchFilesGuard&) = delete;
    LaunchFilesGuard& operator=(const LaunchFilesGuard&) = delete;

    // To be called once the engine has accepted the launch, because from then on it needs the
    // files.
    void Keep() { keep_ = true; }

private:
    const char* a_;
    const char* b_;
    bool keep_ = false;
};

// ---- Properties ----

std::string UserText(QcoInstance instance, const char* name) {
    char value[kPropertyTextChars] = {};
    // A property that cannot be read gives an empty text, so callers treat unset and empty alike.
    if (QcoProp_GetString(QcoInst_GetProps(instance), name, value, sizeof value, kPropForced) < 0) return {};
    return value;
}

bool UserInt64(QcoInstance instance, const char* name, std::int64_t* value) {
    return QcoProp_GetInt64(QcoInst_GetProps(instance), name, value, kPropForced) >= 0;
}

bool UserBoolTrue(QcoInstance instance, const char* name) {
    BOOL value = FALSE;
    // A property that cannot be read counts as false.
    return QcoProp_GetBool(QcoInst_GetProps(instance), name, &value, kPropForced) >= 0 && value != FALSE;
}

void SetRuntimeText(QcoInstance instance, const char* name, const char* value) {
    QcoProp_SetString(QcoInst_GetRuntimeProps(instance), name, value, kTextWord, kPropForced);
}

void RemoveRuntime(QcoInstance instance, const char* name) {
    CQcoProp* runtime = QcoInst_GetRuntimeProps(instance);
    if (QcoProp_Exists(runtime, name)) QcoProp_Remove(runtime, name);
}

std::uint32_t RequestedEngineSession(QcoInstance instance) {
    std::int64_t id = 0;
    // The 64-bit property is cut to the 32 bits of an engine session id; without the property the
    // launch asks for no particular session.
    return UserInt64(instance, "JcmSessionId", &id) ? static_cast<std::uint32_t>(id) : kJcmNoSession;
}

// ---- The launch pairs that both modes share ----

void AddSessionIdPair(QcoInstance instance, LaunchRequest& request) {
    std::int64_t id = 0;
    // The comparison is made on the low 32 bits, so -1 and 4294967295 both mean that there is no
    // id to send.
    if (!UserInt64(instance, "ClSessionId", &id) || static_cast<std::uint32_t>(id) == 0xFFFFFFFF) return;
    // The id is sent as a signed number: 5 goes out as "5", and 4294967294 as "-2".
    request.Add("CL_SESSIONID", FormatString("%ld", static_cast<long>(static_cast<std::int32_t>(id))).c_str());
}

void AddTransactionPair(QcoInstance instance, LaunchRequest& request) {
    const std::string transaction = UserText(instance, "TransactionId");
    if (!transaction.empty()) request.Add("TRANSACTION_ID", transaction.c_str());
}

void AddContainerUrlPair(QcoInstance instance, LaunchRequest& request) {
    const char* url = QcoInst_GetContainerUrl(instance);
    if (url == nullptr) {
        DebugOut("QCO - winipc: Container document URL not available");
        return;
    }
    DebugOut("QCO - winipc: About to set container document URL");
    request.Add("CON_DOC_URL", url);
}

void AddViewerPair(QcoInstance instance, LaunchRequest& request) {
    if (UserBoolTrue(instance, "InOstravaleViewer")) request.Add("INVRMBAR", "");
}

void AddWindowPair(QcoInstance instance, LaunchRequest& request) {
    // A stand-alone session has no control window to live in, so the pair is left out.
    if (!QcoInst_IsEmbedded(instance)) return;
    const auto window = reinterpret_cast<std::uintptr_t>(QcoWnd_GetControlWindow(instance));
    // The handle is written in hexadecimal without a prefix: 0x1A2B becomes "1a2b".
    request.Add("PLUGINHWND", FormatString("%llx", static_cast<unsigned long long>(window)).c_str());
}

// The records of a new engine session: its pending launch and its session record, made current and running.
QcoStatus RecordLaunchedSession(QcoInstance instance, std::uint32_t engineSessionId) {
    WinIpc_AddPendingLaunch(instance, engineSessionId);
    const std::uint64_t session = QcoSess_NewSessionRecord(
        instance, engineSessionId, QcoInst_IsEmbedded(instance) ? kSessionEmbedded : kSessionStandAlone);
    // The engine has already started the session at this point, so a missing record does not turn
    // the launch into a failure; there is just nothing to make current.
    if (session == 0) return QcoCode::kOk;
    QcoSess_SwitchTo(instance, session);
    return QcoSess_SetRunning(instance, session, 1);
}

void ReportLaunchFailure(QcoInstance instance, QcoStatus status) {
    // The status has to be stored first, because the call that shows the error gets nothing but
    // the instance. The event to the host comes last.
    QcoInst_SetLastError(instance, status);
    QcoErr_ShowLastError(instance);
    QcoInst_FireEventData(instance, qco::EventConnectFail, nullptr, 0);
}

// The SDK call of both modes, inside the launch lock so that no callback looks for the session before its records.
// A request that lost a pair to low memory is not sent.
QcoStatus Launch(QcoInstance instance, LaunchRequest& request) {
    if (!request.Complete()) {
        request.Clear();
        return QcoCode::kNoMemory;
    }
    // Works in both directions: it carries the requested session into the SDK call and the
    // launched session's id out of it.
    std::uint32_t id = RequestedEngineSession(instance);
    QcoStatus status = QcoCode::kEngineLaunchFailed;
    {
        // The lock is held past the SDK call until the session's records exist. Narrowing it to
        // the call alone would let a callback come in between and find no session.
        const CriticalSectionLock lock(EngineLaunchLock());
        // The engine may make its window inside the control window and tell it so, waiting for this thread.
        std::uint32_t result = JcmResult::kLaunchFailed;
        auto launch = [&] { result = JCMLaunchApplication_v2(request.Count(), request.Pairs(), &id); };
        QcoWnd_CallServingSentMessages(launch);
        // A good result without a session id still counts as a refused launch, since there would
        // be nothing to record.
        if (result == JcmResult::kOk && id != kJcmNoSession) {
            status = RecordLaunchedSession(instance, id);
        } else {
            QCO_TRACE_ERROR("engine refused the launch: 0x%x", result);
        }
    }
    request.Clear();
    return status;
}

// The pairs of a file-mode launch; 1 when a path cannot be converted.
QcoStatus AddFilePairs(QcoInstance instance, const char* pathA, const char* pathB, std::uint32_t signedState,
                       LaunchRequest& request) {
    char* utf8A = nullptr;
    char* utf8B = nullptr;
    // The second path is converted only if the first one was; otherwise utf8B stays null.
    const bool converted = AnsiToUtf8Alloc(pathA, &utf8A) == 0 && AnsiToUtf8Alloc(pathB, &utf8B) == 0;
    // The request owns a copy once it has taken it; whatever it did not take is freed here.
    bool built = converted && request.Take("QEL_FILE_PATH", std::exchange(utf8A, nullptr));
    // When the first pair fails, this is skipped and utf8B keeps its text for the free below. A
    // text that was handed over has left null behind, so it is not freed twice.
    built = built && request.Take("QEL_SIGNED_FILE_PATH", std::exchange(utf8B, nullptr));
    QcoMem_Free(utf8A);
    QcoMem_Free(utf8B);
    if (!built) return 1;
    // Goes out as "1" when the policy refused no override and as "0" after a refusal in
    // WriteOverrides.
    request.Add("QEL_SIGNED_PARAMETER_STATE", FormatString("%x", signedState).c_str());
    request.Add("UNSECURE", "");
    if (const char* url = QcoInst_GetLaunchFileUrl(instance); url != nullptr) request.Add("QEL_FILE_URL", url);
    AddContainerUrlPair(instance, request);
    AddSessionIdPair(instance, request);
    AddTransactionPair(instance, request);
    AddViewerPair(instance, request);
    AddWindowPair(instance, request);
    return QcoCode::kOk;
}

// The pairs of an in-memory launch, which take both texts; 1 without the launch text.
QcoStatus AddContentPairs(QcoInstance instance, char* text, char* untouched, LaunchRequest& request) {
    // Wrapped before anything can return, so the untouched text is wiped and freed when the launch
    // text is not accepted.
    OwnedText original(untouched);
    if (!request.Take("QEL_CONTENTS", text)) return 1;
    // The untouched text is optional; the launch goes on without this pair.
    if (original) request.Take("QEL_ORIGINAL_CONTENTS", original.Release());
    request.Add("UNSECURE", "");
    AddSessionIdPair(instance, request);
    if (const char* url = QcoInst_GetLaunchFileUrl(instance); url != nullptr) {
        request.Add("QEL_FILE_URL", url);
    } else {
        DebugOut("QCO - winipc: QEL file URL not available");
    }
    AddContainerUrlPair(instance, request);
    AddTransactionPair(instance, request);
    AddViewerPair(instance, request);
    AddWindowPair(instance, request);
    return QcoCode::kOk;
}

// ---- Launch settings ----

QcoStatus ServerSectionFromProperties(QcoInstance instance, std::string* name) {
    // The section is named by the first of these that is not empty: the connection entry, the
    // initial program, the address, and last the default name.
    if (const char* entry = QcoInst_GetConnectionEntry(instance); entry != nullptr && entry[0] != 0) {
        *name = entry;
        return QcoCode::kOk;
    }
    const std::string program = UserText(instance, "InitialProgram");
    if (!program.empty()) {
        *name = program[0] == '#' ? program.substr(1) : program;
        return QcoCode::kOk;
    }
    const std::string address = UserText(instance, "Address");
    if (!address.empty()) {
        *name = address;
        return QcoCode::kOk;
    }
    *name = kDefaultServerSection;
    std::uint32_t length = 0;
    // The default name is returned together with the status of this query, so the name can be set
    // while the status is not 0.
    return QcoProp_GetValueLength(QcoInst_GetProps(instance), "Address", &length);
}

// ---- File mode ----

// The overrides go into the server section until the signing policy refuses one; the rest are not written.
QcoStatus WriteOverrides(const char* path, const char* section, const OverrideList* overrides,
                         std::uint32_t* signedState) {
    for (std::uint32_t index = 0; index < OverrideList_GetCount(overrides); ++index) {
        const char* name = OverrideList_GetName(overrides, index);
        // An override without a name has no key to be written under and is passed over.
        if (name == nullptr || name[0] == 0) continue;
        const char* value = OverrideList_GetValueAt(overrides, index);
        LoadQFSPolicy();
        DebugOut("Override parameter name:", name);
        // The value of a secret key must stay out of the debugger output; its name may appear
        // there.
        if (!QelFileParam_IsSecretKey(name)) DebugOut("Override parameter value:", value);
        if (IsQFSPolicyEnabled() && !IsUnsignedParameterAllowed(name)) {
            DebugOut("QCO - winipc: QEL Parameter Does not match any parameter in QELPARAMETERWHITELIST");
            *signedState = 0;
            return QcoCode::kOk;
        }
        // A null value is written as an empty one, because WritePrivateProfileStringA deletes the
        // key when it is given null.
        const QcoStatus status = WriteIniLine(path, section, name, value != nullptr ? value : "");
        if (status != QcoCode::kOk) return status;
    }
    return QcoCode::kOk;
}

QcoStatus WriteLaunchMarks(QcoInstance instance, const char* path, const char* section) {
    // Asks the engine to remove the launch file after reading it. LaunchWithFile relies on this
    // when it keeps the files after a successful launch.
    QcoStatus status = WriteIniLine(path, kClientSection, "RemoveQELFile", "On");
    if (status == QcoCode::kOk) {
        const auto start = static_cast<long long>(QcoInst_GetQfdcdStart(instance));
        status = WriteIniLine(path, section, "startQFDCD", FormatString("%lld", start).c_str());
    }
    if (status == QcoCode::kOk) {
        const auto end = static_cast<long long>(QcoInst_GetQfdcdEnd(instance));
        status = WriteIniLine(path, section, "endQFDCD", FormatString("%lld", end).c_str());
    }
    // In a restricted zone the file must not switch on the use of the local user's credentials,
    // unless the host is the installed viewer.
    if (status == QcoCode::kOk && QcoHost_IsZoneRestricted(instance) && !IsHostPanovex()) {
        status = WriteIniLine(path, section, "EnableSSOnThruQELFile", "Off");
        if (status == QcoCode::kOk) status = WriteIniLine(path, section, "UseLocalUserAndPassword", "Off");
    }
    if (status != QcoCode::kOk) return status;
    // The buffer may cut a long name to 19 characters, which does no harm: the name is tested for
    // being empty and goes nowhere else.
    char clientName[kClientNameChars] = {};
    ::GetPrivateProfileStringA(kClientSection, "ClientName", "", clientName, sizeof clientName, path);
    const char* own = QcoInst_GetClientName(instance);
    // A client name already in the file, whether from its source or from an override, wins over
    // the instance's own.
    if (clientName[0] == 0 && own != nullptr && own[0] != 0)
        return WriteIniLine(path, kClientSection, "ClientName", own);
    return QcoCode::kOk;
}

// A launch file of the instance's own, written into A (and its untouched text into B when it holds a parsed file).
QcoStatus WriteBaseFile(QcoInstance instance, char* pathA, std::uint32_t sizeA, const char* pathB,
                        const char* section) {
    QcoStatus status = File_MakeUniqueTempName(pathA, sizeA, kTempPrefix, QcoInst_GetLaunchFileUrl(instance));
    if (status == QcoCode::kOk) status = File_CreateEmpty(pathA);
    if (status != QcoCode::kOk) return status;
    void** parsed = QcoInst_GetLaunchFileHandle(instance);
    // Both the handle and what it points to can be null; either one means that there is no parsed
    // file and a minimal one is built instead.
    if (parsed != nullptr && *parsed != nullptr) {
        status = WriteParsedLaunchFile(instance, pathA);
        if (status != QcoCode::kOk) return status;
        DebugOut("QCO - winipc: Write RAW QEL file to Disk");
        return WriteRawLaunchTextUtf8(instance, pathB);
    }
    // The smallest file to start from: the server section is listed under the application servers,
    // and its own keys follow from the overrides and the launch marks.
    status = WriteIniLine(pathA, "ApplicationServers", section, "");
    if (status == QcoCode::kOk) status = WriteIniLine(pathA, kClientSection, "Version", "2");
    return status;
}

QcoStatus WriteLaunchFileSteps(QcoInstance instance, char* pathA, std::uint32_t sizeA, char* pathB, std::uint32_t sizeB,
                               std::uint32_t* signedState) {
    OwnedText sectionName;
    QcoStatus status = WinIpc_GetServerSectionName(instance, sectionName.Out());
    if (status != QcoCode::kOk) return status;
    if (!sectionName) return 1;
    const char* section = sectionName.get();
    // The name becomes a section header in each later write, so it is checked before a temporary
    // name is made.
    if (HasLineBreak(section)) return QcoCode::kBadArgument;

    status = File_MakeUniqueTempName(pathB, sizeB, kTempPrefix, QcoInst_GetLaunchFileUrl(instance));
    DebugOut("QCO - winipc: Get the name of  temporary Signed QEL file");
    if (status != QcoCode::kOk) return status;

    // A launch file on disk is copied and the copy is edited, which leaves the given file as it
    // is.
    const char* filePath = QcoInst_GetLaunchFilePath(instance);
    if (filePath != nullptr && filePath[0] != 0) {
        status = QcoLaunchFile_CopyToTemp(instance, pathA, sizeA);
    } else {
        status = WriteBaseFile(instance, pathA, sizeA, pathB, section);
    }
    if (status != QcoCode::kOk) return status;

    OwnedOverrides overrides;
    status = OverrideList_BuildForLaunch(instance, overrides.Out());
    if (status != QcoCode::kOk) return status;
    status = WriteOverrides(pathA, section, overrides.get(), signedState);
    // The marks follow the overrides so that they have the last word: an override that sets
    // UseLocalUserAndPassword to "On" in this section is replaced by "Off" where the zone rule
    // applies.
    if (status == QcoCode::kOk) status = WriteLaunchMarks(instance, pathA, section);
    // The conversion comes last because the INI calls before it write and read the file through
    // the ANSI functions.
    if (status == QcoCode::kOk) File_ConvertToUtf8(pathA);
    return status;
}

// ---- In-memory mode ----

// The text edits leave the text they are given alone and may hand back an edited copy instead: the copy then takes
// the text's place, and the text it replaces is wiped and freed, also when the edit runs out of memory.
template <typename Edit>
QcoStatus EditText(OwnedText* text, Edit&& edit) {
    char* const original = text->Release();
    // Holds the text while the edit runs. If the edit throws, this owner wipes and frees it, and
    // the caller's text is left null.
    OwnedText replaced(original);
    char* edited = original;
    const QcoStatus status = edit(&edited);
    // When the edit hands back the same pointer, ownership returns to the caller's text. When it
    // hands back a copy, the old text stays here and is wiped at the end of the function.
    if (edited == original) replaced.Release();
    text->Reset(edited);
    return status;
}

QcoStatus PrepareLaunchText(QcoInstance instance, OwnedText* text, OwnedText* untouched) {
    SerializeLaunchTextUtf8(instance, text->Out(), untouched->Out());
    OwnedText section;
    QcoStatus status = WinIpc_GetServerSectionName(instance, section.Out());
    if (status != QcoCode::kOk) return status;
    if (!section) return 1;

    OwnedOverrides overrides;
    status = OverrideList_BuildForLaunch(instance, overrides.Out());
    if (status != QcoCode::kOk) return status;
    // The overrides must reach the text: a failure here ends the preparation, unlike the edits
    // further down.
    status = EditText(
        text, [&](char** edited) { return ApplyOverridesToLaunchText(edited, section.get(), overrides.get()); });
    if (status != QcoCode::kOk) return status;

    OwnedOverrides clientName;
    OverrideList_BuildClientName(instance, clientName.Out());
    // No list means that there is no client name to add, and the text stays as it is.
    if (clientName.get() != nullptr) {
        EditText(text,
                 [&](char** edited) { return ApplyOverridesToLaunchText(edited, kClientSection, clientName.get()); });
    }
    EditText(text, [](char** edited) {
        LaunchText_RewriteLauncher(edited);
        return QcoCode::kOk;
    });
    // Without its encoded form the original text is not sent at all.
    if (EditText(untouched, [](char** edited) { return LaunchText_EncodeLineBreaks(edited); }) == 0)
        untouched->Reset(nullptr);
    // The steps after the overrides are judged by what they leave behind: if no launch text
    // remains, the result is 1.
    return text->get() != nullptr ? QcoCode::kOk : 1;
}

// ---- Connect ----

// The launch file given on disk, re-encoded when its encoding asks for it.
QcoStatus ConvertLaunchFile(QcoInstance instance) {
    const char* path = QcoInst_GetLaunchFilePath(instance);
    if (path == nullptr || path[0] == 0) return QcoCode::kOk;
    char* converted = nullptr;
    // Without a converted copy the path stays as given, and the defaults are not applied again.
    if (ConvertLaunchFileEncoding(instance, path, &converted) == 0 || converted == nullptr) return QcoCode::kOk;
    // From here on the instance points to the converted file, so WriteLaunchFileSteps copies that
    // one and not the original.
    QcoInst_SetLaunchFilePath(instance, converted);
    QcoMem_Free(converted);
    return QcoLaunchFile_ApplyDefaults(instance);
}

QcoStatus ConnectSteps(QcoInstance instance) {
    QcoInst_GetLaunchFileHandle(instance);
    QcoStatus status = WinIpc_SetDesiredResolution(instance);
    if (status != QcoCode::kOk) return status;
    if (QcoInst_IsEmbedded(instance)) {
        // An embedded session turns the mode off; a stand-alone one drops the runtime value, so
        // that nothing remains from an earlier embedded connect.
        SetRuntimeText(instance, "ZWLMode", "OFF");
    } else {
        RemoveRuntime(instance, "ZWLMode");
    }
    SetRuntimeText(instance, "EnableIPCSessionControl", "TRUE");
    status = WinIpc_ApplySessionSharing(instance);
    if (status == QcoCode::kOk) status = WinIpc_ApplyTransportDriver(instance);
    if (status == QcoCode::kOk) status = ConvertLaunchFile(instance);
    if (status != QcoCode::kOk) return status;

    if (QcoInst_IsLaunchFileInMemory(instance)) {
        OwnedText text;
        OwnedText untouched;
        status = PrepareLaunchText(instance, &text, &untouched);
        if (status != QcoCode::kOk) return status;
        // Both texts pass to LaunchWithContents, which frees them whether or not the launch
        // succeeds.
        return LaunchWithContents(instance, text.Release(), untouched.Release());
    }
    char pathA[kLaunchPathChars] = {};
    char pathB[kLaunchPathChars] = {};
    // Starts as signed; a refused override in WriteOverrides is what sets it to 0.
    std::uint32_t signedState = 1;
    status = WriteLaunchFile(instance, pathA, sizeof pathA, pathB, sizeof pathB, &signedState);
    if (status != QcoCode::kOk) return status;
    return LaunchWithFile(instance, pathA, pathB, signedState);
}

}  // namespace

QcoStatus QcoConnect(QcoInstance instance) {
    const ScopedStopwatch watch("Connect");
    // Returns before the status is stored, as there is no instance to store it in.
    if (instance == nullptr) return QcoCode::kNoInstance;
    const QcoStatus status = NoMemoryIsAStatus([&] { return ConnectSteps(instance); });
    // Runs after a success as well, so the last error reflects this connect and not an earlier
    // one.
    QcoSetLastErrorBool(instance, status);
    return status;
}

QcoStatus WinIpc_SetDesiredResolution(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    const bool embedded = QcoInst_IsEmbedded(instance) != FALSE;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (embedded) {
        const QcoStatus status = QcoWnd_GetWindowSize(instance, qco::WindowTypeQELClientObject, 0, &width, &height);
        if (status != QcoCode::kOk) return status;
    }
    // With automatic resizing the screen's size replaces the window's. The query also runs for a
    // stand-alone session, where its failure still ends the step although the size is not used.
    if (QcoDisp_GetAutoAppResize(instance) != 0) {
        std::uint32_t depth = 0;
        const QcoStatus status = QcoWnd_GetScreenInfo(instance, &width, &height, &depth);
        if (status != QcoCode::kOk) return status;
    }
    CQcoProp* runtime = QcoInst_GetRuntimeProps(instance);
    // An embedded window of 800 by 600 sets "800" and "600". If one side is 0, or the session is
    // stand-alone, both values are removed, so no half of a size or leftover from an earlier
    // connect remains.
    if (embedded && width != 0 && height != 0) {
        QcoProp_SetString(runtime, "DesiredHRES", std::to_string(width).c_str(), kTextWord, kPropForced);
        QcoProp_SetString(runtime, "DesiredVRES", std::to_string(height).c_str(), kTextWord, kPropForced);
    } else {
        RemoveRuntime(instance, "DesiredHRES");
        RemoveRuntime(instance, "DesiredVRES");
    }
    return QcoCode::kOk;
}

// The same choice that ConnectSteps makes inline; a change to one has to be made in the other.
QcoStatus WinIpc_SetZwlMode(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    if (QcoInst_IsEmbedded(instance)) {
        SetRuntimeText(instance, "ZWLMode", "OFF");
    } else {
        RemoveRuntime(instance, "ZWLMode");
    }
    return QcoCode::kOk;
}

QcoStatus WinIpc_EnableIpcSessionControl(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    SetRuntimeText(instance, "EnableIPCSessionControl", "TRUE");
    return QcoCode::kOk;
}

QcoStatus WinIpc_ApplySessionSharing(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    const std::string text = UserText(instance, "ZWLDisableSessionSharing");
    std::uint32_t disable = 0;
    // Sharing is switched off only by a text that parses as true. An empty, unreadable or false
    // text leaves the runtime property as it stands.
    if (!text.empty() && ParseBoolText(text.c_str(), &disable) != 0 && disable != 0)
        SetRuntimeText(instance, "EnableSessionSharing", "FALSE");
    return QcoCode::kOk;
}

QcoStatus WinIpc_ApplyTransportDriver(QcoInstance instance) {
    if (instance == nullptr) return QcoCode::kBadArgument;
    // A driver set by the user comes first, then one already in the runtime properties; "TCP/IP"
    // is written when neither has a value.
    if (!UserText(instance, "TransportDriver").empty()) return QcoCode::kOk;
    char value[kPropertyTextChars] = {};
    if (QcoProp_GetString(QcoInst_GetRuntimeProps(instance), "TransportDriver", value, sizeof value, kPropForced) >=
            0 &&
        value[0] != 0)
        return QcoCode::kOk;
    SetRuntimeText(instance, "TransportDriver", "TCP/IP");
    return QcoCode::kOk;
}

// The caller frees the name with QcoMem_Free, also when the status is not 0, since the name can be
// set in that case too.
QcoStatus WinIpc_GetServerSectionName(QcoInstance instance, char** name) {
    if (instance == nullptr || name == nullptr) return QcoCode::kBadArgument;
    std::string section;
    const QcoStatus status = ServerSectionFromProperties(instance, &section);
    *name = QcoMem_StrDup(section.c_str());
    if (*name == nullptr) return QcoCode::kNoMemory;
    return status;
}

QcoStatus WriteLaunchFile(QcoInstance instance, char* pathA, std::uint32_t sizeA, char* pathB, std::uint32_t sizeB,
                          std::uint32_t* signedState) {
    if (instance == nullptr || pathA == nullptr || sizeA == 0 || pathB == nullptr || sizeB == 0 ||
        signedState == nullptr)
        return QcoCode::kBadArgument;
    // Both paths are emptied before the first step, so that the clean-up below cannot take old
    // contents of the caller's buffers for files to delete.
    pathA[0] = 0;
    pathB[0] = 0;
    const QcoStatus status = WriteLaunchFileSteps(instance, pathA, sizeA, pathB, sizeB, signedState);
    if (status != QcoCode::kOk) {
        // A half-written launch file may hold passwords: nothing of it stays on disk.
        DeleteLaunchFile(pathA);
        DeleteLaunchFile(pathB);
    }
    return status;
}

QcoStatus LaunchWithFile(QcoInstance instance, const char* pathA, const char* pathB, std::uint32_t signedState) {
    const ScopedStopwatch watch("Launch");
    // Set up before the arguments are checked, so the files are deleted after a bad argument as
    // well.
    LaunchFilesGuard files(pathA, pathB);
    if (instance == nullptr || pathA == nullptr || pathA[0] == 0) return QcoCode::kBadArgument;

    QcoStatus status = QcoCode::kOk;
    {
        // The request ends with this block, before a failure is reported and its message shown.
        LaunchRequest request;
        status = NoMemoryIsAStatus([&] { return AddFilePairs(instance, pathA, pathB, signedState, request); });
        if (status == QcoCode::kOk) status = Launch(instance, request);
    }
    if (status == QcoCode::kOk) {
        // The engine reads the files now and removes the launch file itself ("RemoveQELFile").
        files.Keep();
        return status;
    }
    ReportLaunchFailure(instance, status);
    return status;
}

QcoStatus LaunchWithContents(QcoInstance instance, char* text, char* untouched) {
    const ScopedStopwatch watch("Launch");
    // Takes both texts over at once, so they are wiped and freed even when the instance is null.
    OwnedText launchText(text);
    OwnedText originalText(untouched);
    if (instance == nullptr) return QcoCode::kBadArgument;

    LaunchRequest request;
    // The texts leave their owners here, and AddContentPairs is responsible for them from then on,
    // whether it succeeds or not.
    QcoStatus status = NoMemoryIsAStatus(
        [&] { return AddContentPairs(instance, launchText.Release(), originalText.Release(), request); });
    if (status == QcoCode::kOk) status = Launch(instance, request);
    if (status != QcoCode::kOk) ReportLaunchFailure(instance, status);
    return status;
}

QcoStatus WinIpc_PrepareLaunchText(QcoInstance instance, char** text, char** untouched) {
    if (instance == nullptr || text == nullptr || untouched == nullptr) return QcoCode::kBadArgument;
    OwnedText prepared;
    OwnedText original;
    // The outputs are set together: after a failure both are null and the owners free what was
    // built. After a success the caller owns both texts, and the untouched one may still be null.
    const QcoStatus status = PrepareLaunchText(instance, &prepared, &original);
    *text = status == QcoCode::kOk ? prepared.Release() : nullptr;
    *untouched = status == QcoCode::kOk ? original.Release() : nullptr;
    return status;
}
