#include "quor/crypto/cp/CpSigner.h"

#include "quor/core/log.h"
#include "quor/crypto/cp/CpCryptMsgHandlerGuard.h"
#include "quor/crypto/cp/CpErrors.h"
#include "quor/crypto/cp/CpVerifySign.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <memory>

namespace Quor::Crypto::CryptoPro {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

RequestApiResultPtr failure(std::list<std::string> errors)
{
    return std::make_shared<RequestApiResult>(RequestApiResult{false, std::move(errors)});
}

RequestApiResultPtr certificateNotFound(const std::string& searchString)
{
    QLOG_ERROR << "Certificate " << searchString << " not found!";
    return failure({"tr{Certificate not found}"});
}

// Each byte of the address becomes one wide character (addresses are ASCII).
std::wstring widen(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (unsigned char c : text)
        wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

// The CAdES signing parameters with their time-stamp connection: the
// connection is used only when `withTimeStamp`.
struct CadesSignParameters {
    std::wstring tspUrl;
    CADES_SERVICE_CONNECTION_PARA tsp{};
    CADES_SIGN_PARA cades{};

    explicit CadesSignParameters(const std::string& address)
        : tspUrl(widen(address))
    {
        tsp.dwSize = sizeof tsp;
        tsp.wszUri = tspUrl.c_str();
        cades.dwSize = sizeof cades;
    }
    CadesSignParameters(const CadesSignParameters&) = delete;
    CadesSignParameters& operator=(const CadesSignParameters&) = delete;

    void setType(DWORD type, bool withTimeStamp)
    {
        cades.dwCadesType = type;
        cades.pTspConnectionPara = withTimeStamp ? &tsp : nullptr;
    }
    // The form a new signature takes.
    void setType(CadesType type)
    {
        switch (type) {
        case CadesType::CadesBes:
            setType(CADES_BES, false);
            break;
        case CadesType::CadesXLongType1:
            setType(CADES_X_LONG_TYPE_1, true);
            break;
        default:
            setType(CADES_DEFAULT, false);
            break;
        }
    }
};

// Releases what a call obtained from the provider, on every path out of it.
template <class Release>
struct ScopeRelease {
    Release release;
    ~ScopeRelease() { release(); }
};
template <class Release>
ScopeRelease(Release) -> ScopeRelease<Release>;

// A signature in the provider's buffer, released to the provider with it.
class ProviderSignature : public SignatureBytes {
public:
    explicit ProviderSignature(PCRYPT_DATA_BLOB blob)
        : blob_(blob)
    {
    }
    ProviderSignature(const ProviderSignature&) = delete;
    ProviderSignature& operator=(const ProviderSignature&) = delete;
    ~ProviderSignature() override
    {
        if (!CryptoProLibApi::instance().CadesFreeBlob(blob_))
            QLOG_ERROR << "CadesFreeBlob() failed";
    }
    const unsigned char* data() const override { return blob_->pbData; }
    std::size_t size() const override { return blob_->cbData; }

private:
    PCRYPT_DATA_BLOB blob_;
};

bool isDetached(const SignOptions& options)
{
    return options.attachType == SignAttachType::Detached || options.attachType == SignAttachType::PAdES;
}

void copyTo(const SignatureBytesPtr& bytes, std::vector<unsigned char>& signature)
{
    if (bytes)
        signature.assign(bytes->data(), bytes->data() + bytes->size());
}

// The private key of a certificate, released when it goes, and the signer
// block that names it.
struct PrivateKey {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD keySpec = 0;
    BOOL mustRelease = FALSE;

    PrivateKey() = default;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;
    ~PrivateKey()
    {
        if (mustRelease)
            CryptoProLibApi::instance().CryptReleaseContext(handle, 0);
    }

    bool acquire(PCCERT_CONTEXT context)
    {
        return CryptoProLibApi::instance().CryptAcquireCertificatePrivateKey(
            context, 0, nullptr, &handle, &keySpec, &mustRelease);
    }

    CMSG_SIGNER_ENCODE_INFO signer(PCCERT_CONTEXT context) const
    {
        CMSG_SIGNER_ENCODE_INFO info{};
        info.cbSize = sizeof info;
        info.pCertInfo = context->pCertInfo;
        info.hCryptProv = handle;
        info.dwKeySpec = keySpec;
        info.HashAlgorithm.pszObjId = const_cast<char*>(GetHashOid(context));
        return info;
    }
};

// The certificates a new signature carries: the signer and its intermediate
// certificates, without the root. The chain they belong to is released by
// the caller (it may be null).
bool includedCertificates(PCCERT_CONTEXT context, std::vector<PCCERT_CONTEXT>& included, PCCERT_CHAIN_CONTEXT& chain)
{
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chain = nullptr;
    if (!CryptoProLibApi::instance().CertGetCertificateChain(
            nullptr, context, nullptr, nullptr, &chainPara, 0, nullptr, &chain))
        return false;
    included = {context};
    if (chain && chain->cChain > 0 && chain->rgpChain[0]->cElement > 1) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        included.clear();
        for (DWORD i = 0; i + 1 < simple->cElement; ++i)
            included.push_back(simple->rgpElement[i]->pCertContext);
    }
    return true;
}

} // namespace

CpSigner::CpSigner()
    : storage(CpCertificateStorage::Storage::My)
{
}

PCCERT_CONTEXT CpSigner::signingCertificate(const std::string& searchString)
{
    const CertificateListPtr found = storage.findCertificateByString(searchString);
    return found->empty() ? nullptr : storage.getContext(found->front());
}

RequestApiResultPtr CpSigner::signMessage(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
    const SignOptions& options, InternalSignOptions&)
{
    QLOG_VERBOSE << "[M] CpSigner::signMessage";
    SignatureBytesPtr bytes;
    RequestApiResultPtr result = sign({DataPiece{data.data(), data.size()}}, isDetached(options), bytes, options);
    copyTo(bytes, signature);
    return result;
}

RequestApiResultPtr CpSigner::signMessageBytes(
    const DataPieces& pieces, SignatureBytesPtr& signature, const SignOptions& options, InternalSignOptions&)
{
    QLOG_VERBOSE << "[M] CpSigner::signMessageBytes";
    return sign(pieces, isDetached(options), signature, options);
}

RequestApiResultPtr CpSigner::signDetached(const DataPieces& pieces, std::vector<unsigned char>& signature,
    const SignOptions& options, InternalSignOptions& internal)
{
    QLOG_VERBOSE << "[M] CpSigner::signDetached";
    std::size_t next = 0;
    return signDetachedStream(
        [&pieces, &next](DataPiece& part) {
            part = next < pieces.size() ? pieces[next++] : DataPiece{};
            // An empty piece in the middle is skipped, not taken for the end.
            while (part.size == 0 && next < pieces.size())
                part = pieces[next++];
            return true;
        },
        signature, options, internal);
}

RequestApiResultPtr CpSigner::signDetachedStream(
    const DataSource& source, std::vector<unsigned char>& signature, const SignOptions& options, InternalSignOptions&)
{
    QLOG_VERBOSE << "[M] CpSigner::signDetachedStream";
    auto& api = CryptoProLibApi::instance();
    PCCERT_CONTEXT context = signingCertificate(options.searchString);
    if (!context)
        return certificateNotFound(options.searchString);

    std::vector<PCCERT_CONTEXT> included;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!includedCertificates(context, included, chain))
        return GetResultWithError("CpSigner::signDetached CertGetCertificateChain");
    ScopeRelease chainRelease{[&api, chain] { api.freeCertificateChain(chain); }};
    std::vector<CERT_BLOB> encoded;
    for (PCCERT_CONTEXT certificate : included)
        encoded.push_back(CERT_BLOB{certificate->cbCertEncoded, certificate->pbCertEncoded});

    PrivateKey key;
    if (!key.acquire(context))
        return GetResultWithError("CpSigner::signDetached CryptAcquireCertificatePrivateKey");
    CMSG_SIGNER_ENCODE_INFO signer = key.signer(context);
    CMSG_SIGNED_ENCODE_INFO signedInfo{};
    signedInfo.cbSize = sizeof signedInfo;
    signedInfo.cSigners = 1;
    signedInfo.rgSigners = &signer;
    signedInfo.cCertEncoded = static_cast<DWORD>(encoded.size());
    signedInfo.rgCertEncoded = encoded.data();
    CadesSignParameters cadesPara(options.tspUrl);
    cadesPara.setType(options.cadesType);
    CADES_ENCODE_INFO encodeInfo{};
    encodeInfo.dwSize = sizeof encodeInfo;
    encodeInfo.pSignedEncodeInfo = &signedInfo;
    encodeInfo.cSignerCadesSignPara = 1;
    encodeInfo.rgSignerCadesSignPara = &cadesPara.cades;

    CpCryptMsgHandlerGuard message(
        api.CadesMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, &encodeInfo, nullptr, nullptr));
    if (!message)
        return GetResultWithError("CpSigner::signDetached CadesMsgOpenToEncode");
    // The bytes go to the provider as they come, each update with a 32-bit
    // length; the final update carries none.
    std::size_t total = 0;
    for (DataPiece part;;) {
        if (!source(part)) {
            QLOG_ERROR << "CpSigner::signDetached: the data to sign cannot be read after " << total << " bytes";
            return failure({"tr{The data to sign cannot be read}"});
        }
        if (part.size == 0)
            break;
        total += part.size;
        for (std::size_t at = 0; at < part.size; at += kMaxPiece) {
            const auto length = static_cast<DWORD>(std::min(part.size - at, kMaxPiece));
            if (!api.CryptMsgUpdate(message.get(), part.data + at, length, FALSE))
                return GetResultWithError("CpSigner::signDetached CryptMsgUpdate");
        }
    }
    if (!api.CryptMsgUpdate(message.get(), nullptr, 0, TRUE))
        return GetResultWithError("CpSigner::signDetached CryptMsgUpdate");
    QLOG_DEBUG << "Signed " << total << " bytes.";

    DWORD length = 0;
    if (!api.CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, nullptr, &length))
        return GetResultWithError("CpSigner::signDetached CryptMsgGetParam, for get signature length.");
    signature.resize(length);
    if (!api.CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, signature.data(), &length)) {
        signature.clear();
        return GetResultWithError("CpSigner::signDetached CryptMsgGetParam, for get signature data.");
    }
    signature.resize(length);
    return std::make_shared<RequestApiResult>(RequestApiResult{true, {}});
}

RequestApiResultPtr CpSigner::sign(
    const DataPieces& pieces, bool detached, SignatureBytesPtr& signature, const SignOptions& options)
{
    auto& api = CryptoProLibApi::instance();
    PCCERT_CONTEXT context = signingCertificate(options.searchString);
    if (!context)
        return certificateNotFound(options.searchString);

    std::vector<PCCERT_CONTEXT> included;
    CRYPT_SIGN_MESSAGE_PARA signPara{};
    signPara.cbSize = sizeof signPara;
    signPara.dwMsgEncodingType = kEncoding;
    signPara.pSigningCert = context;
    signPara.HashAlgorithm.pszObjId = const_cast<char*>(GetHashOid(context));

    CadesSignParameters cadesPara(options.tspUrl);
    cadesPara.setType(options.cadesType);
    CADES_SIGN_MESSAGE_PARA messagePara{};
    messagePara.dwSize = sizeof messagePara;
    messagePara.pSignMessagePara = &signPara;
    messagePara.pCadesSignPara = &cadesPara.cades;

    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!includedCertificates(context, included, chain))
        return GetResultWithError("CpSigner::signMessage CadesSignMessage");
    ScopeRelease chainRelease{[&api, chain] { api.freeCertificateChain(chain); }};
    signPara.cMsgCert = static_cast<DWORD>(included.size());
    signPara.rgpMsgCert = included.data();

    // The provider takes the pieces in one call, each with a 32-bit length:
    // longer ones go as several.
    std::vector<const BYTE*> toBeSigned;
    std::vector<DWORD> toBeSignedLength;
    for (const DataPiece& piece : pieces) {
        std::size_t at = 0;
        do {
            toBeSigned.push_back(piece.data + at);
            toBeSignedLength.push_back(static_cast<DWORD>(std::min(piece.size - at, kMaxPiece)));
            at += kMaxPiece;
        } while (at < piece.size);
    }
    PCRYPT_DATA_BLOB blob = nullptr;
    if (!api.CadesSignMessage(&messagePara, detached, static_cast<DWORD>(toBeSigned.size()), toBeSigned.data(),
            toBeSignedLength.data(), &blob))
        return GetResultWithError("CpSigner::signMessage CadesSignMessage");
    signature = std::make_unique<ProviderSignature>(blob);
    return std::make_shared<RequestApiResult>(RequestApiResult{true, {}});
}

RequestApiResultPtr CpSigner::addCoSign(const std::vector<unsigned char>& signedMessage,
    std::vector<unsigned char>& result, const SignOptions& options, InternalSignOptions&)
{
    QLOG_VERBOSE << "[M] CpSigner::addCoSign ";
    if (options.attachType == SignAttachType::Detached)
        return failure({"tr{Соподпись для отсоединённой подписи не поддерживается.}"});
    boost::system::error_code ec;
    if (!boost::filesystem::exists(options.file, ec)) {
        QLOG_ERROR << "File: " << options.file.string() << " not exists";
        return failure({"tr{File} " + options.file.string() + " tr{is not exists, exit with false}"});
    }
    const CertificateListPtr found = storage.findCertificateByString(options.searchString);
    if (found->empty())
        return certificateNotFound(options.searchString);
    const CertificatePtr chosen = found->front();

    CpVerifySign verifier;
    CpVerifySign::SignParams parameters;
    const VerifySignResultPtr verified = verifier.verifyAttachedSignInner(signedMessage, &parameters);
    if (!options.cosignForce) {
        if (!verified)
            return GetResultWithError("CpSigner::addCoSign verifyAttachedSign result is null");
        if (!verified->signInfoList)
            return GetResultWithError("CpSigner::addCoSign verifyAttachedSign signInfoList is null");
        if (verified->signInfoList->empty())
            return GetResultWithError("CpSigner::addCoSign verifyAttachedSign signInfoList is empty");
        bool allVerified = true;
        for (const SignInfoPtr& signer : *verified->signInfoList) {
            allVerified = allVerified && signer && signer->verified;
            if (signer && signer->certificate && signer->certificate->serialNumber == chosen->serialNumber) {
                std::list<std::string> errors = verified->errors;
                errors.push_back((options.lang == "ru" ? "tr{Документ уже подписан сертификатом} "
                                                       : "tr{The document is already signed with a certificate} ") +
                    chosen->serialNumber);
                return failure(std::move(errors));
            }
        }
        if (!allVerified) {
            std::list<std::string> errors = verified->errors;
            errors.push_back("tr{CpSigner::addCoSign CpSigner::addCoSign Signature is not valid}");
            return failure(std::move(errors));
        }
    }

    auto& api = CryptoProLibApi::instance();
    PCCERT_CONTEXT duplicate = api.CertDuplicateCertificateContext(storage.getContext(chosen));
    ScopeRelease duplicateRelease{[&api, duplicate] {
        if (duplicate)
            api.CertFreeCertificateContext(duplicate);
    }};
    PrivateKey key;
    if (!key.acquire(duplicate))
        return GetResultWithError("CpSigner::addCoSign CryptAcquireCertificatePrivateKey");

    const DWORD openFlags = options.attachType == SignAttachType::PAdES ? CMSG_DETACHED_FLAG : 0;
    CpCryptMsgHandlerGuard message(api.CryptMsgOpenToDecode(kEncoding, openFlags, 0, 0, nullptr, nullptr));
    if (!message)
        return GetResultWithError("CpSigner::addCoSign CryptMsgOpenToDecode");
    if (!api.CryptMsgUpdate(message.get(), signedMessage.data(), static_cast<DWORD>(signedMessage.size()), TRUE))
        return GetResultWithError("CpSigner::addCoSign CryptMsgUpdate");

    CMSG_SIGNER_ENCODE_INFO signer = key.signer(duplicate);
    CadesSignParameters cadesPara(options.tspUrl);
    CADES_COSIGN_PARA cosignPara{};
    cosignPara.dwSize = sizeof cosignPara;
    cosignPara.pSigner = &signer;
    cosignPara.pCadesSignPara = &cadesPara.cades;

    // The new signer takes the form of the existing message.
    if (parameters.type == CADES_X_LONG_TYPE_1) {
        cadesPara.setType(CADES_X_LONG_TYPE_1, true);
        if (!api.CadesMsgAddEnhancedSignature(message.get(), &cosignPara))
            return GetResultWithError("CpSigner::addCoSign CadesMsgAddEnhancedSignature failed.");
        QLOG_INFO << "CpSigner::addCoSign CadesMsgAddEnhancedSignature success";
    } else {
        // A signer or certificate the message refuses leaves it without the
        // new signature: that is a failure, not a co-signed message.
        if (!api.CryptMsgControl(message.get(), 0, CMSG_CTRL_ADD_SIGNER, &signer))
            return GetResultWithError("CpSigner::addCoSign CryptMsgControl CMSG_CTRL_ADD_SIGNER");
        CRYPT_DATA_BLOB encoded{duplicate->cbCertEncoded, duplicate->pbCertEncoded};
        if (!api.CryptMsgControl(message.get(), 0, CMSG_CTRL_ADD_CERT, &encoded))
            return GetResultWithError("CpSigner::addCoSign CryptMsgControl CMSG_CTRL_ADD_CERT");
    }

    DWORD length = 0;
    if (!api.CryptMsgGetParam(message.get(), CMSG_ENCODED_MESSAGE, 0, nullptr, &length))
        return GetResultWithError("CpSigner::addCoSign CryptMsgGetParam, for get encoded message length.");
    QLOG_INFO << "The size for the encoded BLOB is " << length;
    result.resize(length);
    if (!api.CryptMsgGetParam(message.get(), CMSG_ENCODED_MESSAGE, 0, result.data(), &length)) {
        result.clear();
        return GetResultWithError("CpSigner::addCoSign CryptMsgGetParam, for get encoded message data.");
    }
    result.resize(length);
    QLOG_INFO << "The message was cosigned successfully.";
    return std::make_shared<RequestApiResult>(RequestApiResult{true, {}});
}

} // namespace Quor::Crypto::CryptoPro
