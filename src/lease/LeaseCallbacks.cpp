// The callback table of the connection-lease engine. Every callback runs on the engine thread of its connection,
// the lease timer on the timer service's thread; the callbacks that use the key library rely on the container
// their caller holds for the exchange.
#include <cstdlib>
#include <cstring>
#include <new>

#include "lease/CallsUp.h"
#include "lease/LeaseMgr.h"
#include "lease/keylib/KeyLib.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"
#include "runtime/SecMem.h"
#include "runtime/Trace.h"

namespace lease {
namespace {

// The fixed tags the peer expects.
constexpr char kAuthenticationTokenTag[] = "authenticationToken3f9a2c1-7d4e-4b8a-9c61-2e5f8d0b7a3authenticationToken";
static_assert(sizeof(kAuthenticationTokenTag) - 1 == 72);
constexpr char kSecondTag[] = "PR5B2E9C47-1A83-4F6D-B0E2-7C94D1A3F856PR";
static_assert(sizeof(kSecondTag) - 1 == 40);
constexpr char kAuthenticationTokenKeyTag[] =
    "authenticationTokenKey8c41e7d2-95b3-4a0f-8e6d-13c7b9f2a50authenticationTokenKey";
static_assert(sizeof(kAuthenticationTokenKeyTag) - 1 == 79);
constexpr std::uint32_t kTokenKeyLength = 73;  // the peer reads this much of the tag
constexpr std::uint32_t kNonceSize = 32;

struct LeaseTimerContext {
    OrnvexTimerFunction function;
    void* argument;
    void* timer;
    KpxSock* record;
};

// The engine's thread is outside this library: a failure it is handed is the callback's failure value, never an
// exception.
template <typename Result, typename Body>
Result AtTableEdge(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        LeaseMgr_TraceException(error);
    } catch (...) {
        QCO_TRACE_ERROR("ConnectionLease: unknown exception");
    }
    return failure;
}

KpxSock* KpxOf(void* context) {
    return context != nullptr ? static_cast<OrnvexConnectionContext*>(context)->kpx : nullptr;
}

// A malloc'd copy, or false when it cannot be made.
bool CopyInto(OrnvexConnectionInfoSlot& slot, const void* data, std::uint32_t length) {
    if (data == nullptr || length == 0) return true;
    slot.data = static_cast<std::uint8_t*>(std::malloc(length));
    if (slot.data == nullptr) return false;
    std::memcpy(slot.data, data, length);
    slot.length = length;
    return true;
}

void FreeInfo(OrnvexConnectionInfo* info) {
    if (info == nullptr) return;
    for (OrnvexConnectionInfoSlot& slot : info->slots) {
        WipeMemory(slot.data, slot.length);
        std::free(slot.data);
    }
    std::free(info);
}

OrnvexBuffer* AllocBuffer(void*, std::uint32_t size) {
    auto* buffer = static_cast<OrnvexBuffer*>(std::calloc(1, sizeof(OrnvexBuffer)));
    if (buffer == nullptr) return nullptr;
    buffer->data = static_cast<std::uint8_t*>(std::malloc(size != 0 ? size : 1));
    if (buffer->data == nullptr) {
        std::free(buffer);
        return nullptr;
    }
    buffer->length = size;
    return buffer;
}

std::uint32_t SendBuffer(void* context, OrnvexBuffer* buffer) {
    const std::uint32_t mtu = Kpx_GetConfig()->mtu;
    if (mtu == 0 || buffer == nullptr || buffer->data == nullptr) return 0;
    KpxSock* record = KpxOf(context);
    std::uint32_t sent = 0;
    while (sent < buffer->length) {
        const std::uint32_t chunk = std::min(mtu, buffer->length - sent);
        const int result =
            Kpx_Send(record, reinterpret_cast<const char*>(buffer->data + sent), static_cast<int>(chunk), 0);
        // Only a chunk that went whole counts; an error is no byte count.
        if (result <= 0 || static_cast<std::uint32_t>(result) != chunk) {
            QCO_TRACE_ERROR("ConnectionLease: SendBuffer stopped: %d", result);
            return 0;
        }
        sent += chunk;
    }
    return sent;
}

void FreeBuffer(void*, OrnvexBuffer* buffer) {
    if (buffer == nullptr) return;
    std::free(buffer->data);
    std::free(buffer);
}

OrnvexConnectionInfo* GetConnectionInfo(void* context) {
    auto* info = static_cast<OrnvexConnectionInfo*>(std::calloc(1, sizeof(OrnvexConnectionInfo)));
    if (info == nullptr) return nullptr;
    std::uint32_t length = 0;
    info->slots[0].data = BuildConnectionInfoMessage(context, &length);
    info->slots[0].length = info->slots[0].data != nullptr ? length : 0;
    const LeaseConnectionRecord* record = LeaseMgr_GetConnectionRecord(context);
    bool ok = record != nullptr && info->slots[0].data != nullptr &&
              CopyInto(info->slots[1], kAuthenticationTokenTag, sizeof(kAuthenticationTokenTag) - 1) &&
              CopyInto(info->slots[2], kSecondTag, sizeof(kSecondTag) - 1);
    ok = ok && CopyInto(info->slots[3], record->endpointKeyDocument, record->endpointKeyDocumentLength) &&
         CopyInto(info->slots[4], record->extraText1, record->extraText1Length) &&
         CopyInto(info->slots[5], record->extraText2, record->extraText2Length);
    if (ok && record->extraSecret.length != 0) {
        auto* blob = reinterpret_cast<ProtectedBlob*>(record->extraSecret.handle);
        void* clear = record->extraSecret.handle != 0 ? SecMem_Unlock(blob) : nullptr;
        ok = clear != nullptr && CopyInto(info->slots[7], clear, record->extraSecret.length);
        if (clear != nullptr) SecMem_Lock(blob);
    }
    if (!ok) {
        FreeInfo(info);
        return nullptr;
    }
    return info;
}

void FreeConnectionInfo(void*, OrnvexConnectionInfo* info) { FreeInfo(info); }

std::uint32_t PlaceholderA(void*) {
    QCO_TRACE_INFO("ConnectionLease: PlaceholderA");
    return 0;
}

std::uint32_t GetNonceSize(void*) { return kNonceSize; }

bool GetNonce(void*, std::uint8_t* buffer, std::uint32_t size) { return KCGenerateRandomData(buffer, size) == 0; }

std::uint32_t GetPublicKeySize(void* context) {
    LeaseConnectionRecord* record = LeaseMgr_GetConnectionRecord(context);
    if (record == nullptr) return 0;
    if (record->endpointKeyDocumentLength == 0 && record->keyFolder != nullptr) {
        char* data = nullptr;
        std::uint32_t length = 0;
        if (LeaseMgr_LoadKeys(&data, &length, record->keyFolder, record->keyFolderLength, kEndpointKeyName,
                              sizeof(kEndpointKeyName) - 1) == 0) {
            std::free(record->endpointKeyDocument);
            record->endpointKeyDocument = data;
            record->endpointKeyDocumentLength = length;
        }
    }
    return record->endpointKeyDocumentLength;
}

bool GetPublicKey(void* context, std::uint8_t* buffer, std::uint32_t size) {
    const LeaseConnectionRecord* record = LeaseMgr_GetConnectionRecord(context);
    if (record == nullptr || record->endpointKeyDocumentLength == 0 || buffer == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: GetPublicKey: no key document");
        return false;
    }
    // A cut copy is no key document.
    if (size < record->endpointKeyDocumentLength) {
        QCO_TRACE_ERROR("ConnectionLease: GetPublicKey: buffer too small");
        return false;
    }
    std::memcpy(buffer, record->endpointKeyDocument, record->endpointKeyDocumentLength);
    return true;
}

std::uint32_t GetSignedNonceSize(void* context, const std::uint8_t* nonce, std::uint32_t length) {
    // The statement is made at its whole size in one step, then kept in a wiped text.
    std::string made;
    try {
        CreateEndpointStatementText(reinterpret_cast<const char*>(nonce), length, made);
    } catch (const std::exception& error) {
        QCO_TRACE_ERROR("ConnectionLease: (%s) GetSignedNonceSize", LeaseMgr_GetCorrelationId(context));
        LeaseMgr_TraceException(error);
        made.clear();
    }
    const WipedString statement(std::move(made));
    const std::string& text = statement.Get();
    if (text.empty()) {
        QCO_TRACE_ERROR("ConnectionLease: (%s) GetSignedNonceSize: no statement", LeaseMgr_GetCorrelationId(context));
        return 0;
    }
    LeaseConnectionRecord* record = LeaseMgr_GetConnectionRecord(context);
    if (record == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: (%s) GetSignedNonceSize: no record", LeaseMgr_GetCorrelationId(context));
        return 0;
    }
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: (%s) GetSignedNonceSize: no memory", LeaseMgr_GetCorrelationId(context));
        return 0;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    LeaseMgr_ClearField(record->signedNonce, record->signedNonceLength);
    record->signedNonce = copy;
    record->signedNonceLength = static_cast<std::uint32_t>(text.size() + 1);
    return static_cast<std::uint32_t>(text.size());
}

bool GetSignedNonce(void* context, std::uint32_t, std::uint32_t, std::uint8_t* buffer, std::uint32_t size) {
    const LeaseConnectionRecord* record = LeaseMgr_GetConnectionRecord(context);
    if (record == nullptr || record->signedNonceLength == 0 || buffer == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: GetSignedNonce: no statement");
        return false;
    }
    const std::uint32_t length = record->signedNonceLength - 1;
    if (length > size) {
        QCO_TRACE_ERROR("ConnectionLease: GetSignedNonce: buffer too small");
        return false;
    }
    std::memcpy(buffer, record->signedNonce, length);
    return true;
}

std::uint32_t VerifyPeerSignedNonce(void* context, const std::uint8_t* data, std::uint32_t length,
                                    const char* signature, std::uint32_t signatureLength, const char* keyDocument,
                                    std::uint32_t keyLength) {
    std::uint32_t status = LeaseMgr_AcceptSignedPublicKey(context, keyDocument, keyLength);
    if (status != 0) {
        QCO_TRACE_ERROR("ConnectionLease: peer key rejected: 0x%08X", status);
        return status;
    }
    KC_KH* key = nullptr;
    status = KCImportRsaPublicKey(keyDocument, keyLength, &key);
    if (status != 0) {
        QCO_TRACE_ERROR("ConnectionLease: peer key import failed: 0x%08X", status);
        return status;
    }
    status = KCVerifyDetachedSignature(key, data, length, signature, signatureLength);
    KCCloseKeyHandle(key);
    QCO_TRACE_INFO("ConnectionLease: peer signature: 0x%08X", status);
    return status;
}

// Unwraps a lease document's first key with the endpoint key and wraps it for the peer into an empty field.
std::uint32_t RewrapLeaseKey(const char* document, std::uint32_t documentLength, KC_KH* privateKey, KC_KH* peerKey,
                             const char* owner, const char* kid, char** field, std::uint32_t* fieldLength) {
    char* entry = nullptr;
    std::uint64_t entryLength = 0;
    KcStatus status = KCGetConnectionLeaseKeys(document, documentLength, &entry, &entryLength);
    if (status != 0) {
        QCO_TRACE_ERROR("ConnectionLease: no lease key entry: 0x%08X", status);
        return status;
    }
    std::uint8_t* clear = nullptr;
    std::uint64_t clearLength = 0;
    status = KCPrivateKeyDecryptSymKey(privateKey, entry, entryLength, &clear, &clearLength);
    KCFreeBuffer(entry);
    if (status != 0) {
        QCO_TRACE_ERROR("ConnectionLease: lease key not unwrapped: 0x%08X", status);
        KCFreeBuffer(clear);
        return status;
    }
    char* wrapped = nullptr;
    std::uint64_t wrappedLength = 0;
    status = KCPublicKeyEncryptSymKey(peerKey, clear, clearLength, &wrapped, &wrappedLength, owner, kid);
    WipeMemory(clear, clearLength);
    KCFreeBuffer(clear);
    if (status != 0) {
        QCO_TRACE_ERROR("ConnectionLease: lease key not wrapped: 0x%08X", status);
        return status;
    }
    *field = wrapped;
    *fieldLength = static_cast<std::uint32_t>(wrappedLength);
    return 0;
}

std::uint32_t GetConnectionLeaseKeySize(void* context) {
    LeaseConnectionRecord* record = LeaseMgr_GetConnectionRecord(context);
    if (record == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: GetConnectionLeaseKeySize: no record");
        return 0;
    }
    // The keys of an earlier call go first, so that a failure on any step below leaves none of them to be counted
    // or sent by the next GetConnectionLeaseKey.
    LeaseMgr_ClearField(record->wrappedLeaseKey256, record->wrappedLeaseKey256Length);
    LeaseMgr_ClearField(record->wrappedLeaseKey258, record->wrappedLeaseKey258Length);
    LeaseMgr_ClearField(record->wrappedLeaseKey259, record->wrappedLeaseKey259Length);
    if (record->leaseDocumentLength == 0) {
        QCO_TRACE_ERROR("ConnectionLease: no lease document");
        return 0;
    }
    KC_KH* privateKey = nullptr;
    if (KCGetEndpointPrivateKeyHandle(&privateKey) != 0) {
        QCO_TRACE_ERROR("ConnectionLease: no endpoint key");
        return 0;
    }
    char* owner = nullptr;
    char* kid = nullptr;
    KC_KH* peerKey = nullptr;
    std::uint32_t size = 0;
    if (GetOwningEntityAndKid(record->publicKeyText, record->publicKeyLength, &owner, &kid) == 0 &&
        KCImportRsaPublicKey(record->publicKeyText, record->publicKeyLength, &peerKey) == 0 && peerKey != nullptr &&
        RewrapLeaseKey(record->leaseDocument, record->leaseDocumentLength, privateKey, peerKey, owner, kid,
                       &record->wrappedLeaseKey256, &record->wrappedLeaseKey256Length) == 0) {
        if (record->document258Length != 0)
            RewrapLeaseKey(record->document258, record->document258Length, privateKey, peerKey, owner, kid,
                           &record->wrappedLeaseKey258, &record->wrappedLeaseKey258Length);
        if (record->document259Length != 0)
            RewrapLeaseKey(record->document259, record->document259Length, privateKey, peerKey, owner, kid,
                           &record->wrappedLeaseKey259, &record->wrappedLeaseKey259Length);
        size = TlvElementSize(record->wrappedLeaseKey256Length);
        if (record->variant < 2) {
            if (record->wrappedLeaseKey259Length != 0) size += TlvElementSize(record->wrappedLeaseKey259Length);
            if (record->wrappedLeaseKey258Length != 0) size += TlvElementSize(record->wrappedLeaseKey258Length);
        }
    } else {
        QCO_TRACE_ERROR("ConnectionLease: the lease keys were not wrapped for the peer");
    }
    if (peerKey != nullptr) KCCloseKeyHandle(peerKey);
    KCCloseKeyHandle(privateKey);
    std::free(owner);
    std::free(kid);
    return size;
}

bool GetConnectionLeaseKey(void* context, std::uint8_t* buffer, std::uint32_t size) {
    if (LeaseMgr_GetConnectionRecord(context) == nullptr || buffer == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: GetConnectionLeaseKey: no record");
        return false;
    }
    std::uint32_t length = 0;
    std::uint8_t* message = BuildLeaseKeyMessage(context, &length);
    if (message == nullptr) return false;
    // A cut message is no lease key.
    const bool whole = size >= length;
    if (whole) std::memcpy(buffer, message, length);
    std::free(message);
    return whole;
}

std::uint32_t GetAuthenticationTokenKeySize(void*) { return kTokenKeyLength; }

bool GetAuthenticationTokenKey(void*, std::uint8_t* buffer, std::uint32_t size) {
    if (buffer == nullptr) return false;
    std::memcpy(buffer, kAuthenticationTokenKeyTag, std::min(size, kTokenKeyLength));
    return true;
}

std::uint32_t DeliverSessionSecrets(void* context, std::uint32_t value, const SessionResult* result) {
    const std::uint32_t stored =
        AtTableEdge(kLeaseNoMemory, [&] { return LeaseMgr_StoreSessionSecrets(context, result, value); });
    if (stored != 0) QCO_TRACE_ERROR("ConnectionLease: session secrets not stored: %u", stored);
    // The pump waits for this wake whether or not the secrets were kept.
    return static_cast<std::uint32_t>(_Kpx_OrnVexWakeOnError(KpxOf(context)));
}

// Whoever takes the context out of the record frees it: the timer callback or a cancel, never both. The callback
// takes it only while it is still the context of the timer that fired.
LeaseTimerContext* TakeLeaseTimer(KpxSock* record, const char* tag, const void* firedTimer = nullptr) {
    NetStub_LockAcquire(&record->lock, tag);
    auto* pending = static_cast<LeaseTimerContext*>(record->pLeaseTimer);
    if (pending != nullptr && (firedTimer == nullptr || pending->timer == firedTimer)) {
        record->pLeaseTimer = nullptr;
    } else {
        pending = nullptr;
    }
    NetStub_LockRelease(&record->lock);
    return pending;
}

void DisposeTimer(LeaseTimerContext* context) {
    if (g_palTimerService != nullptr) {
        g_palTimerService->PalTimer_Enable(context->timer, 0);
        g_palTimerService->PalTimer_Destroy(&context->timer);
    }
    std::free(context);
}

// The timer service hands back the connection's record, not the timer context: a cancel on the engine's thread may
// free the context at any moment until the callback has taken it out of the record under the record's lock.
void LeaseTimerCallback(void* argument, void* firedTimer) {
    auto* record = static_cast<KpxSock*>(argument);
    if (record == nullptr || firedTimer == nullptr) return;
    LeaseTimerContext* mine = TakeLeaseTimer(record, "Kpx Timer Callback", firedTimer);
    // A cancel or a newer timer took it out already; then it is not ours to free.
    if (mine == nullptr) return;
    const OrnvexTimerFunction function = mine->function;
    void* functionArgument = mine->argument;
    DisposeTimer(mine);
    if (function != nullptr) {
        QCO_TRACE_INFO("ConnectionLease: lease timer fired");
        function(functionArgument);
    }
}

bool StartTimer(void* context, OrnvexTimerFunction function, void* argument, std::uint32_t milliseconds) {
    KpxSock* record = KpxOf(context);
    if (record == nullptr || g_palTimerService == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: StartTimer: no timer service");
        return false;
    }
    auto* timer = static_cast<LeaseTimerContext*>(std::calloc(1, sizeof(LeaseTimerContext)));
    if (timer == nullptr) return false;
    *timer = LeaseTimerContext{function, argument, nullptr, record};
    if (g_palTimerService->PalTimer_Create(1, milliseconds, record, LeaseTimerCallback, &timer->timer) == 0 ||
        timer->timer == nullptr) {
        QCO_TRACE_ERROR("ConnectionLease: StartTimer: no timer");
        std::free(timer);
        return false;
    }
    // A timer still pending is replaced, and cancelled, so that none is lost or left running.
    if (LeaseTimerContext* earlier = TakeLeaseTimer(record, "Kpx Start Timer")) DisposeTimer(earlier);
    NetStub_LockAcquire(&record->lock, "Kpx Start Timer");
    record->pLeaseTimer = timer;
    NetStub_LockRelease(&record->lock);
    g_palTimerService->PalTimer_Enable(timer->timer, 1);
    return true;
}

bool CancelTimer(void* context) {
    KpxSock* record = KpxOf(context);
    if (record == nullptr) return true;
    if (LeaseTimerContext* pending = TakeLeaseTimer(record, "Kpx Cancel Timer")) DisposeTimer(pending);
    return true;
}

std::uint32_t NotSupported(void*) {
    QCO_TRACE_INFO("ConnectionLease: NotSupported");
    return kLeaseUnsupported;
}

void PlaceholderB(void*) { QCO_TRACE_INFO("ConnectionLease: PlaceholderB"); }
void PlaceholderC(void*) { QCO_TRACE_INFO("ConnectionLease: PlaceholderC"); }

void DebugPrint(void*, const char* format, va_list arguments) {
    if (format == nullptr) return;
    constexpr std::size_t kLineChars = 511;  // a line keeps at most kLineChars - 2 characters
    char buffer[kLineChars + 1];
    FormatBoundedV(std::span<char>(buffer, kLineChars), format, arguments);
    buffer[kLineChars - 1] = '\0';
    QCO_TRACE_INFO("ConnectionLease: %s", buffer);
}

}  // namespace

void LeaseMgr_DisposeLeaseTimer(KpxSock* record) {
    if (record == nullptr) return;
    if (LeaseTimerContext* pending = TakeLeaseTimer(record, "Kpx Close Timer")) DisposeTimer(pending);
}

void LeaseMgr_FillOrnvexCallbacks(OrnvexPlatformCallbacks* table) {
    if (table == nullptr) return;
    table->AllocBuffer = AllocBuffer;
    table->SendBuffer = SendBuffer;
    table->FreeBuffer = FreeBuffer;
    table->GetConnectionInfo = GetConnectionInfo;
    table->FreeConnectionInfo = FreeConnectionInfo;
    table->PlaceholderA = PlaceholderA;
    table->GetNonceSize = GetNonceSize;
    table->GetNonce = GetNonce;
    table->GetPublicKeySize = GetPublicKeySize;
    table->GetPublicKey = GetPublicKey;
    table->AcceptSignedPublicKey = LeaseMgr_AcceptSignedPublicKey;
    table->GetSignedNonceSize = GetSignedNonceSize;
    table->GetSignedNonce = GetSignedNonce;
    table->VerifyPeerSignedNonce = VerifyPeerSignedNonce;
    table->GetConnectionLeaseKeySize = GetConnectionLeaseKeySize;
    table->GetConnectionLeaseKey = GetConnectionLeaseKey;
    table->GetAuthenticationTokenKeySize = GetAuthenticationTokenKeySize;
    table->GetAuthenticationTokenKey = GetAuthenticationTokenKey;
    table->DeliverSessionSecrets = DeliverSessionSecrets;
    table->StartTimer = StartTimer;
    table->CancelTimer = CancelTimer;
    table->NotSupported = NotSupported;
    table->PlaceholderB = PlaceholderB;
    table->PlaceholderC = PlaceholderC;
    table->DebugPrint = DebugPrint;
}

}  // namespace lease
