/*
 * Decides whether a server's certificate is accepted: the Windows chain engine gathers the facts
 * and the rules here judge them. CheckServerCertificate has BuildChain assemble a chain,
 * CheckChain judge it from the leaf up to a trust anchor, and CheckName compare the leaf's names
 * with the expected host; the first refusal ends the run and adds a line to the caller's notes.
 * The extra CA is fetched from the kit's state wherever it is needed and can anchor a chain that
 * Windows does not trust.
 */
#include "CertificateCheck.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "KitState.h"
#include "runtime/Format.h"

namespace {

// Kept apart from the other trust errors because CheckChain clears exactly these bits when the
// extra CA anchors the chain, and leaves a bad signature or a wrong usage standing.
constexpr DWORD kUntrustedErrors = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
constexpr DWORD kTimeErrors = CERT_TRUST_IS_NOT_TIME_VALID;
constexpr DWORD kRevocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
constexpr std::size_t kNameChars = 512;  // a certificate name as the checks read it, terminator included
constexpr std::size_t kIpv4Bytes = 4;
constexpr std::size_t kIpv6Bytes = 16;

// Gives the form in which names are compared: "Example.COM." becomes "example.com". The lambda
// takes unsigned char because tolower is undefined for most negative values.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

std::string Narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminator, so 0 means failure and 1 an empty text; both give an empty
    // string. For "abc" it is 4, and the terminator is cut off again after the conversion.
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

std::string SubjectOf(PCCERT_CONTEXT certificate) {
    wchar_t name[kNameChars] = {};
    ::CertGetNameStringW(certificate, CERT_NAME_RDN_TYPE, 0, nullptr, name, ARRAYSIZE(name));
    return Narrow(name);
}

// Decodes one extension of the certificate, or gives null when it is absent or unreadable.
UniqueDecoded DecodeExtension(PCCERT_CONTEXT certificate, const char* oid, LPCSTR structType) {
    const CERT_INFO* info = certificate->pCertInfo;
    const CERT_EXTENSION* extension = ::CertFindExtension(oid, info->cExtension, info->rgExtension);
    if (extension == nullptr) return UniqueDecoded();
    void* decoded = nullptr;
    DWORD size = 0;
    // The flag makes the call allocate the block, which UniqueDecoded later frees. Pointers inside
    // the decoded structure lead into that block, so callers must copy what they keep before the
    // owner goes.
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, structType, extension->Value.pbData, extension->Value.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
        return UniqueDecoded();
    return UniqueDecoded(decoded);
}

struct PeerNames {
    std::vector<std::string> dnsNames;
    std::vector<std::vector<BYTE>> addresses;
    // Set by DNS and address entries only; a certificate whose alternative names are all of other
    // kinds, such as e-mail, can still be matched by its common name.
    bool hasAlternativeNames = false;
};

PeerNames NamesOf(PCCERT_CONTEXT leaf) {
    PeerNames names;
    const UniqueDecoded decoded = DecodeExtension(leaf, szOID_SUBJECT_ALT_NAME2, X509_ALTERNATE_NAME);
    if (decoded) {
        const auto* info = static_cast<const CERT_ALT_NAME_INFO*>(decoded.Get());
        for (DWORD i = 0; i < info->cAltEntry; ++i) {
            const CERT_ALT_NAME_ENTRY& entry = info->rgAltEntry[i];
            if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
                names.dnsNames.push_back(Narrow(entry.pwszDNSName));
                names.hasAlternativeNames = true;
            } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
                names.addresses.emplace_back(entry.IPAddress.pbData, entry.IPAddress.pbData + entry.IPAddress.cbData);
                names.hasAlternativeNames = true;
            }
        }
    }
    return names;
}

std::string CommonNameOf(PCCERT_CONTEXT leaf) {
    wchar_t name[kNameChars] = {};
    ::CertGetNameStringW(leaf, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, ARRAYSIZE(name));
    return Narrow(name);
}

// The address bytes of an IPv4 or IPv6 literal, or none when `host` is a name.
std::vector<BYTE> AddressOf(const std::string& host) {
    std::array<BYTE, kIpv6Bytes> bytes{};
    if (::inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) return {bytes.begin(), bytes.begin() + kIpv4Bytes};
    if (::inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1) return {bytes.begin(), bytes.end()};
    return {};
}

JckStatus CheckName(PCCERT_CONTEXT leaf, const std::string& expected, std::vector<std::string>& notes) {
    if (expected.empty()) {
        notes.emplace_back("no expected server name was set, so the certificate cannot be matched");
        return JckCode::kNoNameToCheck;
    }
    const PeerNames names = NamesOf(leaf);
    const std::vector<BYTE> address = AddressOf(expected);
    if (!address.empty()) {
        if (std::find(names.addresses.begin(), names.addresses.end(), address) != names.addresses.end())
            return JckCode::kOk;
    } else {
        for (const std::string& name : names.dnsNames)
            if (NameMatchesHost(name, expected)) return JckCode::kOk;
    }
    // Only a certificate without alternative names is matched by its common name, and then exactly.
    const std::string commonName = CommonNameOf(leaf);
    // A host name goes through NameMatchesHost here too, so a wildcard common name can match. For
    // an address the texts themselves must agree, so "::1" does not match "0:0:0:0:0:0:0:1".
    if (!names.hasAlternativeNames && !commonName.empty() &&
        (address.empty() ? NameMatchesHost(commonName, expected) : Lower(commonName) == Lower(expected)))
        return JckCode::kOk;
    notes.push_back(
        FormatString("the certificate is for \"%s\", not for \"%s\"", commonName.c_str(), expected.c_str()));
    return JckCode::kNameMismatch;
}

bool HasPolicy(PCCERT_CONTEXT certificate, const std::string& oid) {
    const UniqueDecoded decoded = DecodeExtension(certificate, szOID_CERT_POLICIES, X509_CERT_POLICIES);
    if (!decoded) return false;
    const auto* info = static_cast<const CERT_POLICIES_INFO*>(decoded.Get());
    for (DWORD i = 0; i < info->cPolicyInfo; ++i) {
        const char* identifier = info->rgPolicyInfo[i].pszPolicyIdentifier;
        if (oid == identifier || std::strcmp(identifier, szOID_ANY_CERT_POLICY) == 0) return true;
    }
    return false;
}

UniqueChain BuildChain(PCCERT_CONTEXT leaf, std::uint32_t revocation) {
    // The peer's own certificates and the extra CA help to build the chain; trust is decided afterwards.
    UniqueCertStore helpers(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!helpers) return UniqueChain();
    if (leaf->hCertStore != nullptr) ::CertAddStoreToCollection(helpers.Get(), leaf->hCertStore, 0, 0);
    // The collection keeps its own reference to the extra CA's store.
    if (const UniqueCertStore extra = kit::ExtraCaStore()) ::CertAddStoreToCollection(helpers.Get(), extra.Get(), 0, 0);

    // Asks for a chain fit for server authentication. A certificate that may not be used so does
    // not fail the call; it gets an error bit, which CheckChain turns into a refusal.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;

    DWORD flags = 0;
    // Cache-only sets both flags, since the second merely limits the first to revocation data
    // already on the machine. kNoCheck sets neither.
    if (revocation != JckRevocation::kNoCheck) flags |= CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    if (revocation == JckRevocation::kCacheOnly) flags |= CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;

    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Success means only that a chain was made, not that it is good: an untrusted or expired one
    // is returned as well, with its defects in the trust status bits.
    if (!::CertGetCertificateChain(nullptr, leaf, nullptr, helpers.Get(), &para, flags, nullptr, &chain))
        return UniqueChain();
    return UniqueChain(chain);
}

bool SameEncoding(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return a->cbCertEncoded == b->cbCertEncoded &&
           std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// Recognises the extra CA in another certificate for the same key, for example one renewed with
// new dates.
bool SameKeyAndSubject(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return ::CertComparePublicKeyInfo(X509_ASN_ENCODING, &a->pCertInfo->SubjectPublicKeyInfo,
                                      &b->pCertInfo->SubjectPublicKeyInfo) &&
           ::CertCompareCertificateName(X509_ASN_ENCODING, &a->pCertInfo->Subject, &b->pCertInfo->Subject);
}

// Whether the chain element is the extra CA itself. Issuer name and serial number prove nothing: anyone can make a
// certificate with those of the extra CA and a key of their own, so only the same certificate, or the same key
// under the same name, counts.
bool IsExtraCa(PCCERT_CONTEXT certificate) {
    const UniqueCertStore extra = kit::ExtraCaStore();
    if (!extra) return false;
    // Each step of the enumeration frees the certificate passed to it, so only the early return
    // has to free one itself.
    for (PCCERT_CONTEXT trusted = ::CertEnumCertificatesInStore(extra.Get(), nullptr); trusted != nullptr;
         trusted = ::CertEnumCertificatesInStore(extra.Get(), trusted)) {
        if (SameEncoding(trusted, certificate) || SameKeyAndSubject(trusted, certificate)) {
            ::CertFreeCertificateContext(trusted);
            return true;
        }
    }
    return false;
}

// Walks from the leaf at index 0 towards the root, so a revocation or time error is reported for
// the offending element nearest the leaf. The chain must have at least one element, or the anchor
// index would wrap; CheckServerCertificate tests for that.
JckStatus CheckChain(const CERT_SIMPLE_CHAIN& simple, const JckPolicyObject& policy, std::vector<std::string>& notes) {
    // The chain counts up to its trust anchor: the extra CA where it appears, else the chain's own root.
    DWORD anchor = simple.cElement - 1;
    bool anchoredByExtraCa = false;
    // Elements above the extra CA are left out of the judgement. With a leaf, the extra CA and an
    // unknown root, the anchor is 1 and element 2 is not examined.
    for (DWORD i = 0; i < simple.cElement; ++i) {
        if (IsExtraCa(simple.rgpElement[i]->pCertContext)) {
            anchor = i;
            anchoredByExtraCa = true;
            break;
        }
    }

    DWORD errors = 0;
    for (DWORD i = 0; i <= anchor; ++i) {
        const CERT_CHAIN_ELEMENT& element = *simple.rgpElement[i];
        DWORD elementErrors = element.TrustStatus.dwErrorStatus;
        kit::Trace(kit::TraceLevel::kSteps, "chain element %lu \"%s\": trust errors 0x%08lX", i,
                   SubjectOf(element.pCertContext).c_str(), elementErrors);
        if (::CertVerifyTimeValidity(nullptr, element.pCertContext->pCertInfo) != 0) elementErrors |= kTimeErrors;
        if (i == anchor) elementErrors &= ~kRevocationUnknown;  // the anchor's own status is never asked
        const bool unknownCounts = policy.revocation == JckRevocation::kFullAllRequired ||
                                   (policy.revocation == JckRevocation::kFullLeafRequired && i == 0);
        // Unknown status refuses any element below the anchor under kFullAllRequired, but only the
        // leaf under kFullLeafRequired; in the other modes the bits are dropped just below. A
        // reported revocation refuses in whatever mode.
        if ((elementErrors & kRevocationUnknown) != 0 && unknownCounts) {
            notes.push_back(
                FormatString("the revocation status of \"%s\" is not known", SubjectOf(element.pCertContext).c_str()));
            return JckCode::kRevocationUnknown;
        }
        errors |= elementErrors & ~kRevocationUnknown;
        if ((elementErrors & CERT_TRUST_IS_REVOKED) != 0) {
            notes.push_back(FormatString("\"%s\" is revoked", SubjectOf(element.pCertContext).c_str()));
            return JckCode::kCertificateRevoked;
        }
        if ((elementErrors & kTimeErrors) != 0) {
            notes.push_back(
                FormatString("\"%s\" is outside its validity period", SubjectOf(element.pCertContext).c_str()));
            return JckCode::kCertificateExpired;
        }
    }
    // Windows need not know the extra CA, so a mark of an untrusted root is expected there and
    // cleared. Otherwise the status of the whole chain is added, because an incomplete chain is
    // reported there rather than on an element.
    if (anchoredByExtraCa) {
        errors &= ~kUntrustedErrors;
    } else {
        errors |= simple.TrustStatus.dwErrorStatus & kUntrustedErrors;
    }
    if ((errors & kUntrustedErrors) != 0) {
        notes.push_back(FormatString("the issuer of \"%s\" is not trusted",
                                     SubjectOf(simple.rgpElement[anchor]->pCertContext).c_str()));
        return JckCode::kUnknownIssuer;
    }
    if (errors != 0) {
        notes.push_back(FormatString("the chain has trust errors 0x%08lX", errors));
        return JckCode::kBadCertificate;
    }

    const bool anyPolicy = policy.policyOid.empty() || policy.policyOid == szOID_ANY_CERT_POLICY;
    // The anchor itself need not carry the policy: with the anchor at index 2, elements 0 and 1
    // are checked.
    for (DWORD i = 0; !anyPolicy && i < anchor; ++i) {
        if (!HasPolicy(simple.rgpElement[i]->pCertContext, policy.policyOid)) {
            notes.push_back(FormatString("\"%s\" does not carry the policy %s",
                                         SubjectOf(simple.rgpElement[i]->pCertContext).c_str(),
                                         policy.policyOid.c_str()));
            return JckCode::kPolicyOidMissing;
        }
    }
    return JckCode::kOk;
}

}  // namespace

bool NameMatchesHost(std::string_view pattern, std::string_view host) {
    const std::string name = Lower(pattern);
    const std::string wanted = Lower(host);
    if (name.empty() || wanted.empty()) return false;
    if (name.size() > 2 && name.compare(0, 2, "*.") == 0) {
        const std::size_t dot = wanted.find('.');
        if (dot == std::string::npos || dot == 0) return false;
        // "*.com" stands for nothing: the rest must have a dot of its own.
        const std::string_view rest = std::string_view(name).substr(1);
        if (rest.find('.', 1) == std::string_view::npos) return false;
        return std::string_view(wanted).substr(dot) == rest;
    }
    return name == wanted;
}

JckStatus CheckServerCertificate(PCCERT_CONTEXT leaf, const JckPolicyObject& policy, std::vector<std::string>& notes) {
    if (leaf == nullptr) {
        notes.emplace_back("the server sent no certificate");
        return JckCode::kNoPeerCertificate;
    }
    notes.push_back("server certificate: " + SubjectOf(leaf));

    const UniqueChain chain = BuildChain(leaf, policy.revocation);
    if (!chain || chain.Get()->cChain == 0 || chain.Get()->rgpChain[0]->cElement == 0) {
        notes.push_back(FormatString("no chain could be built (error %lu)", ::GetLastError()));
        return JckCode::kBadCertificate;
    }
    // The chain comes before the name, so an expired certificate for another host is reported as
    // expired.
    const JckStatus chainStatus = CheckChain(*chain.Get()->rgpChain[0], policy, notes);
    if (chainStatus != JckCode::kOk) return chainStatus;
    return CheckName(leaf, policy.commonName, notes);
}
