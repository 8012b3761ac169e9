// The TLS socket list and the socket record: creation with its kit context and protocol versions, lookup, release.
#include <cstdlib>
#include <new>

#include "Lib/Client/SslAsock/SslASock_Core.h"
#include "env/flags/OrskClient.h"
#include "runtime/Owners.h"
#include "runtime/net/NetSettingsRecords.h"

SslSocketList* SslSockList_Create() {
    auto* list = static_cast<SslSocketList*>(std::calloc(1, sizeof(SslSocketList)));
    if (list != nullptr) ::InitializeCriticalSection(&list->lock);
    return list;
}

std::uint32_t SslSockList_Add(SslSocketList* list, std::uint64_t key, SslSocketRecord* record,
                              SslReleaseCallback release) {
    if (list == nullptr) return ~0U;
    auto* entry = static_cast<SslSocketListEntry*>(std::calloc(1, sizeof(SslSocketListEntry)));
    if (entry == nullptr) return ~0U;
    entry->key = key;
    entry->record = record;
    entry->release = release;
    CriticalSectionLock hold(&list->lock);
    entry->next = list->head;
    list->head = entry;
    ++list->count;
    return 0;
}

std::uint32_t SslSockList_Find(SslSocketList* list, std::uint64_t key, SslSocketRecord** record) {
    if (list == nullptr) return 0;
    CriticalSectionLock hold(&list->lock);
    for (SslSocketListEntry* entry = list->head; entry != nullptr; entry = entry->next) {
        if (entry->key == key) {
            if (record != nullptr) *record = entry->record;
            return 1;
        }
    }
    return 0;
}

std::uint32_t SslSockList_Remove(SslSocketList* list, std::uint64_t key) {
    if (list == nullptr) return ~0U;
    SslSocketListEntry* found = nullptr;
    {
        CriticalSectionLock hold(&list->lock);
        for (SslSocketListEntry** link = &list->head; *link != nullptr; link = &(*link)->next) {
            if ((*link)->key == key) {
                found = *link;
                *link = found->next;
                --list->count;
                break;
            }
        }
    }
    if (found == nullptr) return ~0U;
    // The release callback may remove another entry, so it runs with the lock released.
    if (found->release != nullptr && found->record != nullptr) found->release(found->record);
    std::free(found);
    return 0;
}

bool SslSockList_Unlink(SslSocketList* list, std::uint64_t key, const SslSocketRecord* record) {
    if (list == nullptr) return false;
    SslSocketListEntry* found = nullptr;
    {
        CriticalSectionLock hold(&list->lock);
        for (SslSocketListEntry** link = &list->head; *link != nullptr; link = &(*link)->next) {
            if ((*link)->key == key && (*link)->record == record) {
                found = *link;
                *link = found->next;
                --list->count;
                break;
            }
        }
    }
    std::free(found);
    return found != nullptr;
}

SslSocketList* SslSocketListOf() {
    // Made once, by whichever thread asks first while the others wait, and never destroyed. It lives in storage of its
    // own, so that its making cannot fail.
    static SslSocketList* const list = [] {
        static SslSocketList storage{};
        ::InitializeCriticalSection(&storage.lock);
        return &storage;
    }();
    return list;
}

SslSocketRecord* SslFindRecord(std::uint64_t socket) {
    SslSocketRecord* record = nullptr;
    if (SslSockList_Find(SslSocketListOf(), socket, &record) == 0) return nullptr;
    return record;
}

std::uint32_t SslTls13Mask() {
    UniqueKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmora\\QEL Client\\TLS1.3", 0, KEY_READ, key.Put()) ==
        ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD value = 1;
        DWORD size = sizeof(value);
        if (::RegQueryValueExA(key.Get(), "EnableTLS1.3", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && size != 0 && value == 0) {
            return TlsVersion::kTls12;
        }
    }
    std::int32_t flag = 0;
    std::int32_t value = 1;
    if (OrskClient_Load(nullptr) != 0 && OrskClient_Init() == 0 &&
        OrskClient_IsPqxConfigManagerLdFeatureFlagEnabled(&flag) == 0 && flag != 0 &&
        OrskClient_GetBoolSettingAttribute("QEL Client", "TLS1.3", "EnableTLS1.3", &value) == 0 && value == 0) {
        return TlsVersion::kTls12;
    }
    return TlsVersion::kBoth;
}

SslSocketRecord* _SslASock_NewRecord(std::uint32_t protocol) {
    auto* record = static_cast<SslSocketRecord*>(std::calloc(1, sizeof(SslSocketRecord)));
    if (record == nullptr) return nullptr;
    record->proxiedSocket = kSslNoSocket;
    record->firstSocket = kSslNoSocket;
    record->protocol = protocol;
    if (protocol != IPPROTO_TCP) {
        record->protocolVersions = JckProtocol::kDtls10 | JckProtocol::kDtls12;
        return record;
    }
    if (initializeContext(&record->context) != JckCode::kOk) {
        if (record->context != nullptr) destroyContext(&record->context);
        std::free(record);
        return nullptr;
    }
    record->protocolVersions = SslTls13Mask();
    return record;
}

void SslDeleteRecord(SslSocketRecord* record) {
    if (record == nullptr) return;
    if (record->protocol == IPPROTO_TCP && record->context != nullptr) destroyContext(&record->context);
    std::free(record->surplus);
    std::free(record);
}
