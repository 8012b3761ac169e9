// Snapshot images, which another process writes into a shared section and a reattaching control reads back into a
// live instance: the whole instance snapshot, and the session table inside it on its own.
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Readers.h"
#include "qco/QcoInstance.h"
#include "qco/QcoNotify.h"
#include "qco/QcoPropApi.h"
#include "qco/SessionObjects.h"
#include "launch/GroupLogoffOfTwo.h"
#include "qco/platform/PlatSess.h"
#include "runtime/settings/Settings.h"

namespace system_test {
namespace {

// A writer with properties, pending notifications and a current session with queued events, and a reader that
// takes the images. Both live from the first reader's set-up to the last one's tear-down.
struct SnapshotInstances {
    QcoCallbackBlock callbacks{
        sizeof(QcoCallbackBlock), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    QcoInstance writer = nullptr;
    QcoInstance reader = nullptr;
    std::uint64_t session = 0;

    void Start() {
        QcoLib_Initialize(nullptr);
        Settings_GetApi(nullptr);
        QcoInst_Create(this, &callbacks, &writer);
        QcoInst_Create(this, &callbacks, &reader);
        session = QcoSess_NewSessionRecord(writer, 7, kSessionEmbedded);
        QcoSess_SwitchTo(writer, session);
        QcoSess_SwitchTo(reader, QcoSess_NewSessionRecord(reader, 9, kSessionEmbedded));
        for (QcoInstance instance : {writer, reader}) {
            QcoInst_SetState(instance, qco::kStateNotifyEnabled, 0);
            QcoNotify_Clear(instance);
        }
        QcoPropApi_SetProp(writer, "Title", "Payroll");
        QcoPropApi_SetProp(writer, "Domain", "corp");
        QcoPropApi_SetProp(writer, "ICAPortNumber", "1494");
        QcoNotify_Push(writer, 5, "abc", 3);
        QcoNotify_Push(writer, 9, nullptr, 0);
        const std::uint32_t value = 0xABCD;
        PlatSess_QueueEvent(Plat(writer), session, 14, &value, sizeof value);
        PlatSess_QueueEvent(Plat(writer), session, 26, nullptr, 0);
    }
    void Stop() {
        QcoInst_Destroy(reader);
        QcoInst_Destroy(writer);
        reader = writer = nullptr;
        QcoGlobalTerm();
    }
    // What an image handed to the reader left behind: events routed to its window, notifications, group
    // operations. They are the reader's to handle, and would otherwise pile up over the rounds.
    void Settle() const {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
        QcoNotify_Clear(reader);
        PlatSess_ForgetGroupOperations(Plat(reader));
    }

    static CQCOPlatSess* Plat(QcoInstance instance) { return QcoInst_GetSessionObject(instance)->plat; }
};

SnapshotInstances& Instances() {
    static SnapshotInstances instances;
    return instances;
}

std::string InstanceImage(std::uint32_t flags) {
    std::uint32_t size = 0;
    if (QcoInst_GetSnapshotSize(Instances().writer, flags, &size) != QcoCode::kOk) return {};
    std::string image(size, '\0');
    if (QcoInst_WriteSnapshot(Instances().writer, flags, image.data(), size, nullptr) != QcoCode::kOk) return {};
    return image;
}

std::string SessionTableImage() {
    std::uint32_t size = 0;
    CQCOPlatSess* plat = SnapshotInstances::Plat(Instances().writer);
    if (PlatSess_GetSerializedSize(plat, &size) != QcoCode::kOk) return {};
    std::string image(size, '\0');
    if (PlatSess_Serialize(plat, image.data(), size) != QcoCode::kOk) return {};
    return image;
}

// The table while a group log-off of two engine sessions runs, which travels with it.
std::string SessionTableImageWithGroup() {
    const QcoInstance writer = Instances().writer;
    GroupLogoffOfTwo running(writer, 0);
    PlatSessList* groups = SnapshotInstances::Plat(writer)->groups;
    const PlatSessList kept = *groups;
    *groups = {1, &running.operation, &running.operation, writer};
    std::string image = SessionTableImage();
    *groups = kept;
    return image;
}

// Pieces of binary layouts: sizes and offsets at their limits.
const std::vector<std::string> kBinaryTokens = {std::string(4, '\0'),
                                                std::string(8, '\0'),
                                                std::string(4, '\xff'),
                                                std::string(8, '\xff'),
                                                std::string("\x58\x00\x01\x00", 4),
                                                std::string("\x28\x00\x00\x00", 4),
                                                std::string("\x00\x00\x00\x80", 4),
                                                std::string("\x01\x00\x00\x00", 4)};

OutsideReader InstanceSnapshotReader() {
    OutsideReader reader;
    reader.name = "instance snapshot";
    reader.tokens = kBinaryTokens;
    reader.setUp = [] { Instances().Start(); };
    reader.makeSeeds = [] {
        // Whole, and without the session table and the notifications (flags 1 and 2).
        return std::vector<std::string>{InstanceImage(0), InstanceImage(1), InstanceImage(3)};
    };
    reader.read = [](const std::uint8_t* data, std::size_t length) {
        QcoInst_RestoreSnapshot(Instances().reader, data, static_cast<std::uint32_t>(length));
        Instances().Settle();
    };
    reader.tearDown = [] { Instances().Stop(); };
    return reader;
}

OutsideReader SessionTableReader() {
    OutsideReader reader;
    reader.name = "session table image";
    reader.tokens = kBinaryTokens;
    reader.setUp = [] { Instances().Start(); };
    reader.makeSeeds = [] { return std::vector<std::string>{SessionTableImage(), SessionTableImageWithGroup()}; };
    reader.read = [](const std::uint8_t* data, std::size_t length) {
        PlatSess_CheckSerialized(data, static_cast<std::uint32_t>(length));
        PlatSess_Deserialize(SnapshotInstances::Plat(Instances().reader), data, static_cast<std::uint32_t>(length));
        Instances().Settle();
    };
    reader.tearDown = [] { Instances().Stop(); };
    return reader;
}

}  // namespace

std::vector<OutsideReader> SnapshotReaders() { return {InstanceSnapshotReader(), SessionTableReader()}; }

}  // namespace system_test
