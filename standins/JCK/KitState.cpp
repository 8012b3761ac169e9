/*
 * Holds the settings that the whole process shares: compliance mode, tracing, diagnostics and the
 * extra CA. One State object lies behind the functions; setters store into it, and readers take
 * the current value at each call. ProvideExtraCa turns PEM text into a certificate store, and
 * ExtraCaStore hands each reader a reference to it.
 */
#include "KitState.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <vector>

namespace kit {
namespace {

constexpr std::size_t kTraceTextSize = 400;

// Every session's threads read it during their handshakes while a configuring thread sets it: the flags and the
// trace are atomic, and the extra CA's store is replaced and handed out (as a reference of the reader's own) under
// the lock.
struct State {
    std::atomic<bool> started = false;
    std::atomic<std::uint32_t> compliance = JckCompliance::kNone;
    std::atomic<JckTracingFunction> traceFunction = nullptr;
    std::atomic<std::uint32_t> traceLevel = 0;
    std::atomic<bool> diagnostics = true;
    std::mutex extraCaLock;
    UniqueCertStore extraCa;
};

// Made on first use, which the language guarantees happens once even when threads race.
State& Kit() {
    static State state;
    return state;
}

}  // namespace

bool Started() { return Kit().started; }

JckStatus Start(std::uint32_t complianceMode) {
    if (complianceMode != JckCompliance::kNone && complianceMode != JckCompliance::kFips)
        return JckCode::kUnknownComplianceMode;
    // The mode is stored before the started flag, so a thread that sees the kit started also sees
    // the mode chosen.
    Kit().compliance = complianceMode;
    Kit().started = true;
    Trace(TraceLevel::kEvents, "kit started, compliance mode %s", ComplianceModeName());
    return JckCode::kOk;
}

std::uint32_t ComplianceMode() { return Kit().compliance; }

const char* ComplianceModeName() { return Kit().compliance.load() == JckCompliance::kFips ? "FIPS" : "None"; }

JckStatus SetTracing(JckTracingFunction function) {
    Kit().traceFunction = function;
    return JckCode::kOk;
}

JckStatus SetTraceLevel(std::uint32_t level) {
    if (level > TraceLevel::kSteps) return JckCode::kBadArgument;
    Kit().traceLevel = level;
    return JckCode::kOk;
}

void Trace(std::uint32_t level, const char* format, ...) {
    // Read once into a local, so that a SetTracing(nullptr) on another thread cannot slip in
    // between the test and the call.
    const JckTracingFunction function = Kit().traceFunction.load();
    if (function == nullptr || level > Kit().traceLevel.load()) return;
    char text[kTraceTextSize];
    va_list args;
    va_start(args, format);
    FormatBoundedV(text, format, args);
    va_end(args);
    function(text);
}

JckStatus SetFeature(std::uint32_t feature, std::uint32_t value) {
    if (feature != JckFeature::kDiagnostics || value > 1) return JckCode::kUnknownFeature;
    Kit().diagnostics = value == 1;
    return JckCode::kOk;
}

bool DiagnosticsOn() { return Kit().diagnostics; }

JckStatus ProvideExtraCa(const char* pem) {
    if (pem == nullptr || *pem == '\0') return JckCode::kBadArgument;
    DWORD size = 0;
    // The first call only measures the decoded size; the second fills the buffer.
    if (!::CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr) || size == 0)
        return JckCode::kBadCaText;
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return JckCode::kBadCaText;

    // A new store each time: an accepted CA replaces the former one instead of joining it, and a
    // failure leaves the former in place.
    UniqueCertStore store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) return JckCode::kNoMemory;
    if (!::CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                            nullptr))
        return JckCode::kBadCaText;
    {
        const std::lock_guard hold(Kit().extraCaLock);
        Kit().extraCa = std::move(store);
    }
    Trace(TraceLevel::kEvents, "extra CA accepted");
    return JckCode::kOk;
}

UniqueCertStore ExtraCaStore() {
    const std::lock_guard hold(Kit().extraCaLock);
    // Duplicating under the lock keeps the store open for the reader even if ProvideExtraCa
    // replaces it a moment later. Without an extra CA the owner returned is empty.
    return UniqueCertStore(Kit().extraCa ? ::CertDuplicateStore(Kit().extraCa.Get()) : nullptr);
}

}  // namespace kit
