// TLS through Windows' own SChannel (secur32 and crypt32, which every Windows has), over the
// engine's byte buffers. SChannel is told to leave the certificate alone, and the check is
// made here with crypt32's chain and SSL policy, so that it is the same with the system's
// store and with a CA file of the operator's.
#define SECURITY_WIN32
#include <windows.h>
// Needs windows.h first.
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>

#include "base/file_bytes.hpp"
#include "net/host_literal.hpp"
#include "net/tls.hpp"

namespace tls {

namespace {

// The certificates of a PEM file, in a store of their own. Null when none can be read.
HCERTSTORE certificatesOf(const char* path) {
    // A file that cannot be read holds no certificate, as an empty one.
    std::string pem;
    readFileBytes(path, pem);
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store == nullptr) {
        return nullptr;
    }
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    int added = 0;
    for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
        const std::size_t stop = pem.find(end, at);
        if (stop == std::string::npos) {
            break;
        }
        const std::string block = pem.substr(at, stop + end.size() - at);
        DWORD size = 0;
        if (!::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                    CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            continue;
        }
        std::string der(size, '\0');
        if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                   CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                   &size, nullptr, nullptr) &&
            ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                               reinterpret_cast<const BYTE*>(der.data()), size,
                                               CERT_STORE_ADD_ALWAYS, nullptr)) {
            ++added;
        }
    }
    if (added == 0) {
        ::CertCloseStore(store, 0);
        return nullptr;
    }
    return store;
}

std::string codeText(const char* what, long code) {
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%08lx", what, static_cast<unsigned long>(code));
    return text;
}

// The words OpenSSL would use for the failures a test can provoke, else the code.
std::string certificateFailure(long code) {
    switch (static_cast<unsigned long>(code)) {
        case 0x800B010FUL:  // CERT_E_CN_NO_MATCH
            return "hostname mismatch";
        case 0x800B0109UL:  // CERT_E_UNTRUSTEDROOT
        case 0x800B010AUL:  // CERT_E_CHAINING
            return "unable to get local issuer certificate";
        case 0x800B0101UL:  // CERT_E_EXPIRED
            return "certificate has expired";
        default:
            return codeText("certificate check failed:", code);
    }
}

// Whether the certificate holds the address (4 or 16 bytes) among its subject alternative
// names: the SSL policy compares DNS names only on some systems (wine among them).
bool namesAddress(PCCERT_CONTEXT certificate, const unsigned char* address, int size) {
    const CERT_EXTENSION* extension =
        ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                            certificate->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD namesSize = 0;
    if (extension == nullptr ||
        !::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                               extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                               &namesSize)) {
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                entry.IPAddress.cbData == static_cast<DWORD>(size) &&
                std::equal(address, address + size, entry.IPAddress.pbData);
    }
    ::LocalFree(names);
    return found;
}

// The code of the first fault in a chain's trust status that no server certificate may have,
// else 0. An untrusted root is left to the caller when it has checked the root itself.
long chainFailure(DWORD status, bool rootChecked) {
    if ((status & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0 && !rootChecked) {
        return static_cast<long>(CERT_E_UNTRUSTEDROOT);
    }
    if ((status & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) {
        return static_cast<long>(CERT_E_CHAINING);
    }
    if ((status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
        return static_cast<long>(TRUST_E_CERT_SIGNATURE);
    }
    if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        return static_cast<long>(CERT_E_EXPIRED);
    }
    if ((status & CERT_TRUST_IS_REVOKED) != 0) {
        return static_cast<long>(CRYPT_E_REVOKED);
    }
    return 0;
}

class SChannelEngine final : public Engine {
public:
    ~SChannelEngine() override {
        if (haveContext) {
            ::DeleteSecurityContext(&context);
        }
        if (haveCredentials) {
            ::FreeCredentialsHandle(&credentials);
        }
        if (trusted != nullptr) {
            ::CertCloseStore(trusted, 0);
        }
    }

    bool setUp(const char* hostName, const char* caFile) {
        host = hostName;
        wideHost.assign(host.begin(), host.end());
        // An address is checked against the certificate's addresses here, and goes without
        // SNI, which names hosts only.
        addressSize = host_literal::addressBytes(host, address);
        if (caFile != nullptr) {
            trusted = certificatesOf(caFile);
            if (trusted == nullptr) {
                return failWith("the trusted certificates cannot be read");
            }
        }
        SCHANNEL_CRED settings{};
        settings.dwVersion = SCHANNEL_CRED_VERSION;
        // TLS 1.2 alone: with this older structure, Windows 11 and Server 2022 refuse the
        // credentials when TLS 1.3 is asked for (SEC_E_ALGORITHM_MISMATCH), and earlier
        // systems have no TLS 1.3 to give.
        settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        settings.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
        TimeStamp expiry;
        const SECURITY_STATUS status = ::AcquireCredentialsHandleA(
            nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &settings,
            nullptr, nullptr, &credentials, &expiry);
        if (status != SEC_E_OK) {
            return failWith(codeText("SChannel cannot be set up:", status).c_str());
        }
        haveCredentials = true;
        return true;
    }

    Progress handshake() override {
        for (;;) {
            SecBuffer inputs[2] = {};
            inputs[0].BufferType = SECBUFFER_TOKEN;
            inputs[0].pvBuffer = input.data();
            inputs[0].cbBuffer = static_cast<unsigned long>(input.size());
            inputs[1].BufferType = SECBUFFER_EMPTY;
            SecBufferDesc inputList{SECBUFFER_VERSION, 2, inputs};
            SecBuffer outputs[1] = {};
            outputs[0].BufferType = SECBUFFER_TOKEN;
            SecBufferDesc outputList{SECBUFFER_VERSION, 1, outputs};
            unsigned long granted = 0;
            const SECURITY_STATUS status = ::InitializeSecurityContextA(
                &credentials, haveContext ? &context : nullptr, targetName(), requests, 0, 0,
                haveContext ? &inputList : nullptr, 0, &context, &outputList, &granted, nullptr);
            if (outputs[0].pvBuffer != nullptr) {
                pending.append(static_cast<const char*>(outputs[0].pvBuffer), outputs[0].cbBuffer);
                ::FreeContextBuffer(outputs[0].pvBuffer);
            }
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                return Progress::needsInput;
            }
            if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
                why = codeText("the handshake failed:", status);
                return Progress::failed;
            }
            haveContext = true;
            keepExtra(inputs[1]);
            if (status == SEC_I_CONTINUE_NEEDED) {
                if (input.empty()) {
                    return Progress::needsInput;
                }
                continue;
            }
            refused = !certificateIsGood();
            if (refused ||
                ::QueryContextAttributesA(&context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK) {
                if (why.empty()) {
                    why = "the session's sizes cannot be had";
                }
                return Progress::failed;
            }
            return Progress::done;
        }
    }

    void received(const char* data, std::size_t size) override { input.append(data, size); }

    int read(char* buffer, int size) override {
        while (plain.empty()) {
            if (peerClosed) {
                return closed;
            }
            if (input.empty()) {
                return needsInput;
            }
            SecBuffer pieces[4] = {};
            pieces[0].BufferType = SECBUFFER_DATA;
            pieces[0].pvBuffer = input.data();
            pieces[0].cbBuffer = static_cast<unsigned long>(input.size());
            for (int i = 1; i < 4; ++i) {
                pieces[i].BufferType = SECBUFFER_EMPTY;
            }
            SecBufferDesc list{SECBUFFER_VERSION, 4, pieces};
            const SECURITY_STATUS status = ::DecryptMessage(&context, &list, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                return needsInput;
            }
            if (status == SEC_I_CONTEXT_EXPIRED) {
                peerClosed = true;
                continue;
            }
            if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
                why = codeText("decryption failed:", status);
                return failed;
            }
            std::string extra;
            for (const SecBuffer& piece : pieces) {
                if (piece.BufferType == SECBUFFER_DATA && piece.pvBuffer != nullptr) {
                    plain.append(static_cast<const char*>(piece.pvBuffer), piece.cbBuffer);
                } else if (piece.BufferType == SECBUFFER_EXTRA && piece.pvBuffer != nullptr) {
                    extra.assign(static_cast<const char*>(piece.pvBuffer), piece.cbBuffer);
                }
            }
            input = std::move(extra);
            // Messages of the handshake's after it has ended (a renegotiation, TLS 1.3's
            // tickets where a system speaks it) go back to it.
            if (status == SEC_I_RENEGOTIATE && handshake() == Progress::failed) {
                return failed;
            }
        }
        const std::size_t given =
            std::min<std::size_t>(plain.size(), static_cast<std::size_t>(size));
        plain.copy(buffer, given);
        plain.erase(0, given);
        return static_cast<int>(given);
    }

    bool write(const char* data, int size) override {
        while (size > 0) {
            const unsigned long piece =
                std::min<unsigned long>(static_cast<unsigned long>(size), sizes.cbMaximumMessage);
            std::string record(sizes.cbHeader + piece + sizes.cbTrailer, '\0');
            std::copy(data, data + piece, record.begin() + sizes.cbHeader);
            SecBuffer pieces[4] = {};
            pieces[0] = {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
            pieces[1] = {piece, SECBUFFER_DATA, record.data() + sizes.cbHeader};
            pieces[2] = {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                         record.data() + sizes.cbHeader + piece};
            pieces[3].BufferType = SECBUFFER_EMPTY;
            SecBufferDesc list{SECBUFFER_VERSION, 4, pieces};
            const SECURITY_STATUS status = ::EncryptMessage(&context, 0, &list, 0);
            if (status != SEC_E_OK) {
                why = codeText("encryption failed:", status);
                return false;
            }
            pending.append(record.data(),
                           pieces[0].cbBuffer + pieces[1].cbBuffer + pieces[2].cbBuffer);
            data += piece;
            size -= static_cast<int>(piece);
        }
        return true;
    }

    void close() noexcept override {
        if (!haveContext) {
            return;
        }
        try {
            DWORD shutdown = SCHANNEL_SHUTDOWN;
            SecBuffer token{sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
            SecBufferDesc tokenList{SECBUFFER_VERSION, 1, &token};
            if (::ApplyControlToken(&context, &tokenList) != SEC_E_OK) {
                return;
            }
            SecBuffer outputs[1] = {};
            outputs[0].BufferType = SECBUFFER_TOKEN;
            SecBufferDesc outputList{SECBUFFER_VERSION, 1, outputs};
            unsigned long granted = 0;
            ::InitializeSecurityContextA(&credentials, &context, targetName(), requests, 0, 0,
                                         nullptr, 0, &context, &outputList, &granted, nullptr);
            if (outputs[0].pvBuffer != nullptr) {
                pending.append(static_cast<const char*>(outputs[0].pvBuffer), outputs[0].cbBuffer);
                ::FreeContextBuffer(outputs[0].pvBuffer);
            }
        } catch (...) {
            // The goodbye is a courtesy.
        }
    }

    std::string& outgoing() noexcept override { return pending; }
    const std::string& reason() const noexcept override { return why; }
    bool certificateRefused() const noexcept override { return refused; }

private:
    static constexpr unsigned long requests = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                              ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                              ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;

    bool failWith(const char* text) {
        why = text;
        return false;
    }

    void keepExtra(const SecBuffer& extra) {
        if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer <= input.size()) {
            input.erase(0, input.size() - extra.cbBuffer);
        } else {
            input.clear();
        }
    }

    // The server's chain must end in a trusted root (the operator's CA file, or the system's
    // store) and its certificate must name the host.
    bool certificateIsGood() {
        PCCERT_CONTEXT certificate = nullptr;
        if (::QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
                SEC_E_OK ||
            certificate == nullptr) {
            why = "the server showed no certificate";
            return false;
        }
        const bool addressNamed =
            addressSize == 0 || namesAddress(certificate, address, addressSize);
        CERT_CHAIN_PARA chainPara{};
        chainPara.cbSize = sizeof chainPara;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        const bool built = ::CertGetCertificateChain(
            nullptr, certificate, nullptr, trusted != nullptr ? trusted : certificate->hCertStore,
            &chainPara, 0, nullptr, &chain);
        ::CertFreeCertificateContext(certificate);
        if (!built || chain == nullptr) {
            why = "the certificate's chain cannot be built";
            return false;
        }
        DWORD checks = 0;
        if (trusted != nullptr) {
            // Only the operator's CA may stand at the root then.
            const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
            const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
            PCCERT_CONTEXT found = ::CertFindCertificateInStore(trusted, X509_ASN_ENCODING, 0,
                                                                CERT_FIND_EXISTING, root, nullptr);
            if (found == nullptr) {
                ::CertFreeCertificateChain(chain);
                why = certificateFailure(0x800B0109L);
                return false;
            }
            ::CertFreeCertificateContext(found);
            checks = 0x00000100;  // SECURITY_FLAG_IGNORE_UNKNOWN_CA: that root is the trusted one
        }
        // The chain's own verdict first: wine's SSL policy passes a chain that stops short of
        // any root (a leaf whose issuer no store holds), which Windows' policy refuses.
        if (const long failure =
                chainFailure(chain->TrustStatus.dwErrorStatus, trusted != nullptr)) {
            ::CertFreeCertificateChain(chain);
            why = certificateFailure(failure);
            return false;
        }
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        // SECURITY_FLAG_IGNORE_CERT_CN_INVALID for an address: that check is addressNamed's.
        ssl.fdwChecks = addressSize == 0 ? checks : checks | 0x00001000;
        ssl.pwszServerName = addressSize == 0 ? wideHost.data() : nullptr;
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS verdict{};
        verdict.cbSize = sizeof verdict;
        const bool checked =
            ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict);
        ::CertFreeCertificateChain(chain);
        if (!checked || verdict.dwError != 0) {
            why = certificateFailure(checked ? static_cast<long>(verdict.dwError) : -1);
            return false;
        }
        if (!addressNamed) {
            why = "IP address mismatch";  // OpenSSL's words
            return false;
        }
        return true;
    }

    // The name InitializeSecurityContext gets, and sends as SNI: none for an address.
    char* targetName() { return addressSize == 0 ? host.data() : nullptr; }

    std::string host;
    std::wstring wideHost;
    unsigned char address[16] = {};
    int addressSize = 0;  // 4 or 16 when the host is an address
    HCERTSTORE trusted = nullptr;
    CredHandle credentials{};
    CtxtHandle context{};
    bool haveCredentials = false;
    bool haveContext = false;
    bool peerClosed = false;
    SecPkgContext_StreamSizes sizes{};
    std::string input;
    std::string plain;
    std::string pending;
    std::string why;
    bool refused = false;  // certificateIsGood() said no
};

}  // namespace

bool available() noexcept {
    return true;
}

bool readsCertificates(const char* caFile) noexcept {
    try {
        const HCERTSTORE store = certificatesOf(caFile);
        if (store == nullptr) {
            return false;
        }
        ::CertCloseStore(store, 0);
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<Engine> Engine::create(const char* host, const char* caFile, std::string& reason) {
    auto engine = std::make_unique<SChannelEngine>();
    if (!engine->setUp(host, caFile)) {
        reason = engine->reason();
        return nullptr;
    }
    return engine;
}

}  // namespace tls
