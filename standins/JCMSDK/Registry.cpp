#include "JCMSDK/Registry.h"

#include <algorithm>
#include <string>

#include "JCMSDK/Wire.h"
#include "imports/JCMSDK.h"

namespace jcm {

namespace {
constexpr std::uint32_t kSlots = 64;
}  // namespace

struct SessionRegistry::Image {
    std::uint32_t nextSession;
    std::uint32_t nextLaunch;
    std::uint32_t order;  // launch counter, so that listings keep launch order
    std::uint32_t reserved;
    SessionSlot slots[kSlots];
    std::uint32_t slotOrder[kSlots];
};

namespace {

bool EngineAlive(std::uint32_t processId) {
    const UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    return process && ::WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

}  // namespace

bool SessionRegistry::Open() {
    if (view_) return true;
    const std::string name = RegistryName();
    mutex_.Reset(::CreateMutexA(nullptr, FALSE, (name + ".Lock").c_str()));
    mapping_.Reset(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Image), name.c_str()));
    if (!mutex_ || !mapping_) return false;
    view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Image)));
    return static_cast<bool>(view_);
}

SessionRegistry::Image* SessionRegistry::Lock() { return static_cast<Image*>(view_.Get()); }

void SessionRegistry::PurgeDead(Image& image) {
    for (auto& slot : image.slots) {
        if (slot.sessionId != 0 && slot.engineProcessId != 0 && !EngineAlive(slot.engineProcessId)) slot = {};
    }
}

std::uint32_t SessionRegistry::Add(std::uint32_t owner, std::uint32_t launchId) {
    if (!Open()) return 0;
    const MutexHold lock(mutex_.Get(), INFINITE);
    Image& image = *Lock();
    PurgeDead(image);
    for (std::uint32_t index = 0; index < kSlots; ++index) {
        SessionSlot& slot = image.slots[index];
        if (slot.sessionId != 0) continue;
        if (image.nextSession == 0 || image.nextSession == kJcmNoSession) image.nextSession = 1;
        slot = {image.nextSession++, owner, 0, launchId};
        image.slotOrder[index] = ++image.order;
        return slot.sessionId;
    }
    return 0;
}

std::uint32_t SessionRegistry::NewLaunchId() {
    if (!Open()) return 0;
    const MutexHold lock(mutex_.Get(), INFINITE);
    Image& image = *Lock();
    if (image.nextLaunch == 0 || image.nextLaunch == 0xFFFFFFFF) image.nextLaunch = 1;
    return image.nextLaunch++;
}

void SessionRegistry::SetEngine(std::uint32_t session, std::uint32_t processId) {
    if (!Open()) return;
    const MutexHold lock(mutex_.Get(), INFINITE);
    for (auto& slot : Lock()->slots) {
        if (slot.sessionId == session) slot.engineProcessId = processId;
    }
}

void SessionRegistry::SetOwner(std::uint32_t session, std::uint32_t owner) {
    if (!Open()) return;
    const MutexHold lock(mutex_.Get(), INFINITE);
    for (auto& slot : Lock()->slots) {
        if (slot.sessionId == session) slot.owner = owner;
    }
}

void SessionRegistry::Remove(std::uint32_t session) {
    if (!Open()) return;
    const MutexHold lock(mutex_.Get(), INFINITE);
    for (auto& slot : Lock()->slots) {
        if (slot.sessionId == session) slot = {};
    }
}

std::optional<SessionSlot> SessionRegistry::Find(std::uint32_t session) {
    for (const auto& slot : List()) {
        if (slot.sessionId == session) return slot;
    }
    return std::nullopt;
}

std::vector<SessionSlot> SessionRegistry::List() {
    std::vector<std::pair<std::uint32_t, SessionSlot>> rows;
    if (!Open()) return {};
    {
        const MutexHold lock(mutex_.Get(), INFINITE);
        Image& image = *Lock();
        PurgeDead(image);
        for (std::uint32_t index = 0; index < kSlots; ++index) {
            if (image.slots[index].sessionId != 0) rows.emplace_back(image.slotOrder[index], image.slots[index]);
        }
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SessionSlot> slots;
    slots.reserve(rows.size());
    for (const auto& row : rows) slots.push_back(row.second);
    return slots;
}

}  // namespace jcm
