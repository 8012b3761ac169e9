// The lease manager's records by connection, the TLV messages for the peer, the session secrets and the readers of
// the documents. No lock: each connection's calls come from its engine thread.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>

#include <nlohmann/json.hpp>

#include "lease/LeaseMgr.h"
#include "lease/LeaseUtil.h"
#include "lease/keylib/KeyLib.h"
#include "runtime/Owners.h"
#include "runtime/SecMem.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

using OrderedJson = nlohmann::ordered_json;
using Context = std::uint64_t;

// Every connection's exchange reaches these tables from the engine thread that runs it, and several gateway
// sessions run at once: one lock covers every look-up and change of them. What a look-up hands out (a record, an
// entry, a correlation id) belongs to the connection that asked, whose own thread registers, replaces and removes it.
std::mutex g_tablesLock;
std::map<Context, LeaseConnectionRecord*> g_connectionRecords;
std::map<Context, SessionSecretsEntry*> g_sessionSecrets;
// Each connection's correlation id, copied once: the copy lives until that connection's record is registered
// again or removed, so that a trace on one connection never reads a copy that another connection let go.
std::map<Context, char*> g_correlationIds;

constexpr char kMissingRecord[] = "missing_ORNVEX_info";
// A TLV length: one byte below kTlvShortLimit, else a marker byte and a 16-bit or 32-bit length.
constexpr std::uint64_t kTlvShortLimit = 254;
constexpr std::uint8_t kTlvLength16 = 0xFE;
constexpr std::uint8_t kTlvLength32 = 0xFF;
constexpr char kMissingId[] = "missing_corr_id";
constexpr char kNoMemory[] = "corr_id_malloc_failure";

Context Key(const void* context) { return reinterpret_cast<Context>(context); }

ProtectedBlob* AsBlob(std::uint64_t handle) { return reinterpret_cast<ProtectedBlob*>(handle); }

// With g_tablesLock held.
void DropCorrelation(Context context) {
    const auto found = g_correlationIds.find(context);
    if (found == g_correlationIds.end()) return;
    std::free(found->second);
    g_correlationIds.erase(found);
}

// With g_tablesLock held.
LeaseConnectionRecord* FindRecord(Context context) {
    const auto found = g_connectionRecords.find(context);
    return found != g_connectionRecords.end() ? found->second : nullptr;
}

void AppendElement(std::vector<std::uint8_t>& out, std::uint16_t tag, const char* text, std::uint32_t length) {
    TlvWriteHeader(tag, length, out);
    if (length != 0) out.insert(out.end(), text, text + length);
}

std::uint8_t* ToMalloc(const std::vector<std::uint8_t>& bytes, std::uint32_t* length) {
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (buffer == nullptr) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (length != nullptr) *length = static_cast<std::uint32_t>(bytes.size());
    return buffer;
}

// The message of the elements, malloc'd; null with length 0 when memory runs out on the way.
template <typename Fill>
std::uint8_t* BuildMessage(std::uint32_t* length, Fill&& fill) noexcept {
    try {
        std::vector<std::uint8_t> message;
        fill(message);
        return ToMalloc(message, length);
    } catch (const std::bad_alloc&) {
        QCO_TRACE_ERROR("ConnectionLease: no memory for a message");
        if (length != nullptr) *length = 0;
        return nullptr;
    }
}

void FreeSecrets(SessionSecrets* secrets) {
    if (secrets == nullptr) return;
    for (LockedBlob* blob : {&secrets->validateSessionResult, &secrets->gatewayConnectionTicket,
                             &secrets->resourceConnectionTicket, &secrets->qvdCaPublicKey, &secrets->qvdAuthInfo}) {
        if (blob->handle != 0) SecMem_Free(AsBlob(blob->handle));
        *blob = LockedBlob{};
    }
    std::free(secrets);
}

// Parses a locked document in clear and locks it again on every path.
template <typename Reader>
bool ReadLocked(const LockedBlob* blob, Reader&& reader) {
    if (blob == nullptr || blob->handle == 0) return false;
    void* clear = SecMem_Unlock(AsBlob(blob->handle));
    if (clear == nullptr) return false;
    bool done = false;
    try {
        const auto* bytes = static_cast<const char*>(clear);
        reader(OrderedJson::parse(bytes, bytes + blob->length));
        done = true;
    } catch (const std::exception& error) {
        LeaseMgr_TraceException(error);
    }
    SecMem_Lock(AsBlob(blob->handle));
    return done;
}

}  // namespace

void TlvWriteHeader(std::uint16_t tag, std::uint64_t length, std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
    if (length < kTlvShortLimit) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFFFF) {
        out.push_back(kTlvLength16);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(kTlvLength32);
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    }
}

std::uint32_t TlvElementSize(std::uint64_t length) {
    return static_cast<std::uint32_t>(length + (length < kTlvShortLimit ? 3 : length <= 0xFFFF ? 5 : 7));
}

std::uint32_t LeaseMgr_RegisterConnectionRecord(const void* context, LeaseConnectionRecord* record) {
    const std::lock_guard<std::mutex> hold(g_tablesLock);
    DropCorrelation(Key(context));
    try {
        g_connectionRecords[Key(context)] = record;
    } catch (const std::bad_alloc&) {
        QCO_TRACE_ERROR("ConnectionLease: no memory to register a record");
        return kLeaseNoMemory;
    }
    return 0;
}

LeaseConnectionRecord* LeaseMgr_GetConnectionRecord(const void* context) {
    const std::lock_guard<std::mutex> hold(g_tablesLock);
    return FindRecord(Key(context));
}

void LeaseMgr_ClearField(char*& field, std::uint32_t& length) {
    if (field != nullptr) WipeMemory(field, length);
    std::free(field);
    field = nullptr;
    length = 0;
}

void LeaseMgr_RemoveConnectionRecord(const void* context) {
    LeaseConnectionRecord* record = nullptr;
    {
        const std::lock_guard<std::mutex> hold(g_tablesLock);
        const auto found = g_connectionRecords.find(Key(context));
        if (found == g_connectionRecords.end()) return;
        record = found->second;
        found->second = nullptr;
        // The cached correlation id belongs to the record: a context reused later must not see the old one.
        DropCorrelation(Key(context));
    }
    if (record == nullptr) return;
    for (char* text : {record->leaseDocument, record->document258, record->document259, record->correlationId,
                       record->endpointKeyDocument, record->rootKeyText, record->keyFolder})
        std::free(text);
    // The texts that the exchange added belong to the lease manager as well.
    LeaseMgr_ClearField(record->signedNonce, record->signedNonceLength);
    LeaseMgr_ClearField(record->publicKeyText, record->publicKeyLength);
    LeaseMgr_ClearField(record->wrappedLeaseKey256, record->wrappedLeaseKey256Length);
    LeaseMgr_ClearField(record->wrappedLeaseKey258, record->wrappedLeaseKey258Length);
    LeaseMgr_ClearField(record->wrappedLeaseKey259, record->wrappedLeaseKey259Length);
    std::free(record);
}

std::uint8_t* BuildConnectionInfoMessage(const void* context, std::uint32_t* length) {
    const LeaseConnectionRecord* record = LeaseMgr_GetConnectionRecord(context);
    if (record == nullptr) return nullptr;
    return BuildMessage(length, [record](std::vector<std::uint8_t>& message) {
        AppendElement(message, kTagLeaseDocument, record->leaseDocument, record->leaseDocumentLength);
        if (record->variant >= 2) return;
        if (record->document259Length != 0)
            AppendElement(message, kTagDocument259, record->document259, record->document259Length);
        if (record->document258Length != 0)
            AppendElement(message, kTagDocument258, record->document258, record->document258Length);
        if (record->document257Length != 0)
            AppendElement(message, kTagDocument257, record->document257, record->document257Length);
    });
}

std::uint8_t* BuildLeaseKeyMessage(const void* context, std::uint32_t* length) {
    const LeaseConnectionRecord* record = LeaseMgr_GetConnectionRecord(context);
    if (record == nullptr) return nullptr;
    return BuildMessage(length, [record](std::vector<std::uint8_t>& message) {
        AppendElement(message, kTagLeaseDocument, record->wrappedLeaseKey256, record->wrappedLeaseKey256Length);
        if (record->variant >= 2) return;
        if (record->wrappedLeaseKey259Length != 0)
            AppendElement(message, kTagDocument259, record->wrappedLeaseKey259, record->wrappedLeaseKey259Length);
        if (record->wrappedLeaseKey258Length != 0)
            AppendElement(message, kTagDocument258, record->wrappedLeaseKey258, record->wrappedLeaseKey258Length);
    });
}

std::uint32_t LockSessionSecrets(SessionSecrets** out, const SessionResult* result) {
    if (result == nullptr || out == nullptr) return kLeaseInvalidParameter;
    auto* secrets = static_cast<SessionSecrets*>(std::calloc(1, sizeof(SessionSecrets)));
    if (secrets == nullptr) return kLeaseNoMemory;
    const std::pair<const SessionResultText*, LockedBlob*> fields[] = {
        {&result->validateSessionResult, &secrets->validateSessionResult},
        {&result->gatewayConnectionTicket, &secrets->gatewayConnectionTicket},
        {&result->resourceConnectionTicket, &secrets->resourceConnectionTicket},
        {&result->qvdCaPublicKey, &secrets->qvdCaPublicKey},
        {&result->qvdAuthInfo, &secrets->qvdAuthInfo}};
    const char* names[] = {"VSR", "GCT", "Resource Connection Ticket", "QVD CA Public Key", "QVD Auth Info"};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& [text, blob] = fields[i];
        if (text->length == 0) continue;
        if (LockCopy(&blob->handle, &blob->length, text->data, text->length, names[i]) != 0) {
            FreeSecrets(secrets);
            return kLeaseNoMemory;
        }
    }
    *out = secrets;
    return 0;
}

std::uint32_t LeaseMgr_StoreSessionSecrets(const void* context, const SessionResult* result, std::uint32_t value) {
    if (context == nullptr) return kLeaseInvalidParameter;
    auto* entry = static_cast<SessionSecretsEntry*>(std::calloc(1, sizeof(SessionSecretsEntry)));
    if (entry == nullptr) return kLeaseNoMemory;
    if (result != nullptr) {
        const std::uint32_t status = LockSessionSecrets(&entry->secrets, result);
        if (status != 0) {
            std::free(entry);
            return status;
        }
    }
    entry->engineValue = value;
    SessionSecretsEntry* replaced = nullptr;
    try {
        const std::lock_guard<std::mutex> hold(g_tablesLock);
        SessionSecretsEntry*& slot = g_sessionSecrets[Key(context)];
        replaced = slot;
        slot = entry;
    } catch (const std::bad_alloc&) {
        // No place in the map: nothing of the result is kept.
        FreeSecrets(entry->secrets);
        std::free(entry);
        return kLeaseNoMemory;
    }
    if (replaced != nullptr) {
        // A replaced entry is freed, secrets and all.
        FreeSecrets(replaced->secrets);
        std::free(replaced);
    }
    return 0;
}

SessionSecretsEntry* LeaseMgr_GetSessionSecrets(const void* context) {
    const std::lock_guard<std::mutex> hold(g_tablesLock);
    const auto found = g_sessionSecrets.find(Key(context));
    return found != g_sessionSecrets.end() ? found->second : nullptr;
}

void LeaseMgr_RemoveSessionSecrets(const void* context) {
    SessionSecretsEntry* entry = nullptr;
    {
        const std::lock_guard<std::mutex> hold(g_tablesLock);
        const auto found = g_sessionSecrets.find(Key(context));
        if (found == g_sessionSecrets.end()) return;
        entry = found->second;
        found->second = nullptr;
    }
    if (entry == nullptr) return;
    // The blobs go before the entry that points at them.
    FreeSecrets(entry->secrets);
    std::free(entry);
}

void GetValidateSessionStatus(const LockedBlob* blob, char* buffer, std::uint32_t size) {
    if (blob == nullptr || buffer == nullptr) return;
    ReadLocked(blob, [&](const OrderedJson& document) {
        const auto& status = document.at("validateSessionResult").at("status").get_ref<const std::string&>();
        if (size == 0) return;
        const std::size_t count = std::min<std::size_t>(status.size(), size - 1);
        std::memcpy(buffer, status.data(), count);
        buffer[count] = '\0';
    });
}

std::uint32_t CheckValidateSessionReason(const LockedBlob* blob) {
    bool expired = false;
    ReadLocked(blob, [&](const OrderedJson& document) {
        expired = document.at("validateSessionResult").at("reason") == OrderedJson("clExpired");
    });
    return expired ? kLeaseExpired : kLeaseRejected;
}

const char* LeaseMgr_GetCorrelationId(const void* context) {
    const std::lock_guard<std::mutex> hold(g_tablesLock);
    if (const auto cached = g_correlationIds.find(Key(context)); cached != g_correlationIds.end())
        return cached->second;
    const LeaseConnectionRecord* record = FindRecord(Key(context));
    // The fixed answers are constants: only a copy of the record's own id is kept.
    if (record == nullptr) return kMissingRecord;
    if (record->correlationIdLength == 0) return kMissingId;
    auto* copy = static_cast<char*>(std::malloc(std::size_t{record->correlationIdLength} + 1));
    if (copy == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: correlation id not copied");
        return kNoMemory;
    }
    std::memcpy(copy, record->correlationId, record->correlationIdLength);
    copy[record->correlationIdLength] = '\0';
    try {
        g_correlationIds.emplace(Key(context), copy);
    } catch (const std::bad_alloc&) {
        std::free(copy);
        QCO_TRACE_ERROR("ConnectionLease: correlation id not copied");
        return kNoMemory;
    }
    return copy;
}

std::uint32_t GetOwningEntityAndKid(const char* text, std::uint32_t length, char** owner, char** kid) {
    if (text == nullptr || owner == nullptr || kid == nullptr) return 1;
    try {
        const OrderedJson document = OrderedJson::parse(text, text + length);
        const std::string owning = document.at("key").at("owningEntity").get<std::string>();
        const std::string id = document.at("key").at("kid").get<std::string>();
        if (owning.empty() || id.empty()) {
            QCO_TRACE_ERROR("ConnectionLease: key document without owner or kid");
            return 1;
        }
        char* ownerCopy = static_cast<char*>(std::malloc(owning.size() + 1));
        char* kidCopy = static_cast<char*>(std::malloc(id.size() + 1));
        if (ownerCopy == nullptr || kidCopy == nullptr) {
            std::free(ownerCopy);
            std::free(kidCopy);
            *owner = nullptr;
            *kid = nullptr;
            return 1;
        }
        std::memcpy(ownerCopy, owning.c_str(), owning.size() + 1);
        std::memcpy(kidCopy, id.c_str(), id.size() + 1);
        *owner = ownerCopy;
        *kid = kidCopy;
        return 0;
    } catch (const std::exception& error) {
        LeaseMgr_TraceException(error);
        return 1;
    }
}

void CreateEndpointStatementText(const char* text, std::uint32_t length, std::string& out) {
    out.clear();
    KC_KH* handle = nullptr;
    KcStatus status = KCGetEndpointPrivateKeyHandle(&handle);
    if (status != KcCode::kOk) {
        QCO_TRACE_ERROR("ConnectionLease: no endpoint key: 0x%08X", status);
        return;
    }
    // Out of memory below leaves through the caller's handler; the key is closed on that way too.
    const UniqueKcKey key(handle);
    std::uint64_t size = 0;
    status = KCCreateEndpointStatement(key.get(), reinterpret_cast<const std::uint8_t*>(text), length, nullptr, &size);
    if (status == KcCode::kBufferTooSmall) {
        std::string buffer(size, '\0');
        status = KCCreateEndpointStatement(key.get(), reinterpret_cast<const std::uint8_t*>(text), length,
                                           buffer.data(), &size);
        if (status == KcCode::kOk) out.assign(buffer.c_str());
        WipeMemory(buffer.data(), buffer.size());
    }
    if (status != KcCode::kOk) QCO_TRACE_ERROR("ConnectionLease: statement failed: 0x%08X", status);
}

void LeaseMgr_AgeBucketText(std::int64_t leaseTime, std::uint32_t mode, char** out) {
    if (out == nullptr) return;
    *out = nullptr;
    try {
        const std::string text = ElapsedBucketText(leaseTime, std::time(nullptr), mode);
        auto* buffer = static_cast<char*>(std::calloc(text.size() + 1, 1));
        if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size());
        *out = buffer;
    } catch (const std::bad_alloc&) {
        QCO_TRACE_ERROR("ConnectionLease: no memory for the lease age");  // the caller sees no text
    }
}

void LeaseMgr_TraceException(const std::exception& error) {
    // A parse error's text quotes the bytes it read, which may be a ticket or a key: only its place is traced.
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
        QCO_TRACE_ERROR("ConnectionLease: JSON parse error %d at byte %u", parse->id,
                        static_cast<unsigned>(parse->byte));
        return;
    }
    const char* text = error.what();
    QCO_TRACE_ERROR("ConnectionLease: exception: %s", text != nullptr ? text : "NULL");
}

void TextToBytes(const std::string& text, std::vector<std::uint8_t>& bytes) { bytes.assign(text.begin(), text.end()); }

}  // namespace lease
