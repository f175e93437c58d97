/*
 * Signs with a certificate from the personal-store snapshot. sign() takes the first certificate
 * matching the search string and fills the CryptoAPI and CAdES parameters. It includes the
 * signer's chain without the root and hands all data runs to CadesSignMessage in one call. The
 * blob stays in the provider's buffer inside a ProviderSignature: signMessageBytes passes it out,
 * while signMessage and signDetached copy it into a vector. addCoSign verifies the existing
 * message first, then either adds an enhanced signature or a signer and its certificate, and
 * re-encodes. ScopeRelease and the message guard free chains, keys, contexts and messages on every
 * return.
 */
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
// 2^30 bytes (1073741824), the largest run handed to the provider as one length; it fits in a
// DWORD.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

RequestApiResultPtr failure(std::list<std::string> errors)
{
    return std::make_shared<RequestApiResult>(RequestApiResult{false, std::move(errors)});
}

RequestApiResultPtr certificateNotFound(const std::string& searchString)
{
    QLOG_ERROR << "Certificate " << searchString << " not found!";
    // The log line names the search string; the result carries only the fixed text.
    return failure({"tr{Certificate not found}"});
}

// Each byte of the address becomes one wide character (addresses are ASCII).
std::wstring widen(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    // A byte above 0x7F becomes the wide character of the same value; nothing is decoded as UTF-8.
    for (unsigned char c : text)
        wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

// The CAdES signing parameters with their time-stamp connection: the
// connection is used only when `withTimeStamp`.
struct CadesSignParameters {
    // tsp.wszUri points into this string, which is why copying is deleted: a copy would leave the
    // pointer aimed at the original.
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
        // The time-stamp connection is attached only when asked; otherwise it is null and the
        // address is never read.
        cades.pTspConnectionPara = withTimeStamp ? &tsp : nullptr;
    }
};

// Releases what a call obtained from the provider, on every path out of it.
template <class Release>
struct ScopeRelease {
    Release release;
    // Runs the release when the scope ends. Objects declared later are released earlier, so a key
    // goes before the context it came from.
    ~ScopeRelease() { release(); }
};
// Lets ScopeRelease{lambda} deduce the lambda's type.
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
        // A destructor cannot report the failure, so it is only logged.
        if (!CryptoProLibApi::instance().CadesFreeBlob(blob_))
            QLOG_ERROR << "CadesFreeBlob() failed";
    }
    // Points into the provider's buffer; it is valid only while this object lives.
    const unsigned char* data() const override { return blob_->pbData; }
    std::size_t size() const override { return blob_->cbData; }

private:
    PCRYPT_DATA_BLOB blob_;
};

bool isDetached(const SignOptions& options)
{
    // PAdES counts as detached: its signature is embedded in the PDF, not wrapped around the data.
    return options.attachType == SignAttachType::Detached || options.attachType == SignAttachType::PAdES;
}

void copyTo(const SignatureBytesPtr& bytes, std::vector<unsigned char>& signature)
{
    // When signing failed, no bytes exist and `signature` is left as it was.
    if (bytes)
        signature.assign(bytes->data(), bytes->data() + bytes->size());
}

} // namespace

CpSigner::CpSigner()
    : storage(CpCertificateStorage::Storage::My)
{
}

RequestApiResultPtr CpSigner::signMessage(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
    const SignOptions& options, InternalSignOptions&)
{
    QLOG_VERBOSE << "[M] CpSigner::signMessage";
    SignatureBytesPtr bytes;
    // The whole buffer goes in as a single piece.
    RequestApiResultPtr result = sign({DataPiece{data.data(), data.size()}}, isDetached(options), bytes, options);
    copyTo(bytes, signature);
    return result;
}

RequestApiResultPtr CpSigner::signMessageBytes(
    const DataPieces& pieces, SignatureBytesPtr& signature, const SignOptions& options, InternalSignOptions&)
{
    QLOG_VERBOSE << "[M] CpSigner::signMessageBytes";
    // `signature` is set only when signing succeeds.
    return sign(pieces, isDetached(options), signature, options);
}

RequestApiResultPtr CpSigner::signDetached(
    const DataPieces& pieces, std::vector<unsigned char>& signature, const SignOptions& options, InternalSignOptions&)
{
    QLOG_VERBOSE << "[M] CpSigner::signDetached";
    SignatureBytesPtr bytes;
    // Always detached, whatever attach type the options carry.
    RequestApiResultPtr result = sign(pieces, true, bytes, options);
    copyTo(bytes, signature);
    return result;
}

RequestApiResultPtr CpSigner::sign(
    const DataPieces& pieces, bool detached, SignatureBytesPtr& signature, const SignOptions& options)
{
    auto& api = CryptoProLibApi::instance();
    // An exact serial number match gives one entry; otherwise the first substring match, in
    // serial-text order, is used.
    const CertificateListPtr found = storage.findCertificateByString(options.searchString);
    if (found->empty())
        return certificateNotFound(options.searchString);
    PCCERT_CONTEXT context = storage.getContext(found->front());

    // Without a usable chain, the message carries only the signer's certificate.
    std::vector<PCCERT_CONTEXT> included{context};
    CRYPT_SIGN_MESSAGE_PARA signPara{};
    signPara.cbSize = sizeof signPara;
    signPara.dwMsgEncodingType = kEncoding;
    signPara.pSigningCert = context;
    // Null when the key is not one of the three GOST algorithms GetHashOid knows.
    signPara.HashAlgorithm.pszObjId = const_cast<char*>(GetHashOid(context));

    CadesSignParameters cadesPara(options.tspUrl);
    // CadesBes signs without a time stamp, CadesXLongType1 with one, and any other type as
    // CADES_DEFAULT without one.
    switch (options.cadesType) {
    case CadesType::CadesBes:
        cadesPara.setType(CADES_BES, false);
        break;
    case CadesType::CadesXLongType1:
        cadesPara.setType(CADES_X_LONG_TYPE_1, true);
        break;
    default:
        cadesPara.setType(CADES_DEFAULT, false);
        break;
    }
    CADES_SIGN_MESSAGE_PARA messagePara{};
    messagePara.dwSize = sizeof messagePara;
    messagePara.pSignMessagePara = &signPara;
    messagePara.pCadesSignPara = &cadesPara.cades;

    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Builds the chain with the default engine, the current time and no extra store.
    if (!api.CertGetCertificateChain(nullptr, context, nullptr, nullptr, &chainPara, 0, nullptr, &chain))
        return GetResultWithError("CpSigner::signMessage CadesSignMessage");
    // From here the chain is freed on every return; a null chain is ignored.
    ScopeRelease chainRelease{[&api, chain] { api.freeCertificateChain(chain); }};
    // The signer and its intermediate certificates, without the root.
    if (chain && chain->cChain > 0 && chain->rgpChain[0]->cElement > 1) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        included.clear();
        // For example, signer, intermediate and root: i runs 0 and 1, so the signer and the
        // intermediate go in. A single-element chain keeps just the signer.
        for (DWORD i = 0; i + 1 < simple->cElement; ++i)
            included.push_back(simple->rgpElement[i]->pCertContext);
    }
    signPara.cMsgCert = static_cast<DWORD>(included.size());
    // Points into `included`, which lives until sign returns.
    signPara.rgpMsgCert = included.data();

    // The provider takes the pieces in one call, each with a 32-bit length:
    // longer ones go as several.
    std::vector<const BYTE*> toBeSigned;
    std::vector<DWORD> toBeSignedLength;
    // A 2.5 GiB piece becomes runs of 1 GiB, 1 GiB and 0.5 GiB at offsets 0, 1 GiB and 2 GiB. The
    // do-while still adds one run of length 0 for an empty piece.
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
    // The blob now belongs to the ProviderSignature, which frees it when the caller drops it.
    signature = std::make_unique<ProviderSignature>(blob);
    return std::make_shared<RequestApiResult>(RequestApiResult{true, {}});
}

RequestApiResultPtr CpSigner::addCoSign(const std::vector<unsigned char>& signedMessage,
    std::vector<unsigned char>& result, const SignOptions& options, InternalSignOptions&)
{
    QLOG_VERBOSE << "[M] CpSigner::addCoSign ";
    // Only Detached is refused; PAdES goes on and is decoded as detached below.
    if (options.attachType == SignAttachType::Detached)
        return failure({"tr{Соподпись для отсоединённой подписи не поддерживается.}"});
    boost::system::error_code ec;
    // Only the file's existence is checked. The error code keeps the check from throwing, and a
    // failed check counts as missing.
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
    // Runs even when forced, because `parameters.type` chooses how the new signer is added below.
    const VerifySignResultPtr verified = verifier.verifyAttachedSignInner(signedMessage, &parameters);
    if (!options.cosignForce) {
        // GetResultWithError returns an empty pointer when the provider has no error code set.
        if (!verified)
            return GetResultWithError("CpSigner::addCoSign verifyAttachedSign result is null");
        if (!verified->signInfoList)
            return GetResultWithError("CpSigner::addCoSign verifyAttachedSign signInfoList is null");
        if (verified->signInfoList->empty())
            return GetResultWithError("CpSigner::addCoSign verifyAttachedSign signInfoList is empty");
        bool allVerified = true;
        // Returns as soon as a signer has the chosen serial number, with the verifier's errors and
        // a message in Russian when `lang` is "ru". Any null or unverified signer clears
        // allVerified.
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
    // A duplicate, so the storage's own context is not freed here.
    PCCERT_CONTEXT duplicate = api.CertDuplicateCertificateContext(storage.getContext(chosen));
    ScopeRelease duplicateRelease{[&api, duplicate] {
        if (duplicate)
            api.CertFreeCertificateContext(duplicate);
    }};
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL mustRelease = FALSE;
    // `mustRelease` tells whether this call owns the key handle it received.
    if (!api.CryptAcquireCertificatePrivateKey(duplicate, 0, nullptr, &key, &keySpec, &mustRelease))
        return GetResultWithError("CpSigner::addCoSign CryptAcquireCertificatePrivateKey");
    // `mustRelease` is captured by reference, so the release sees the value written by the acquire
    // call.
    ScopeRelease keyRelease{[&api, key, &mustRelease] {
        if (mustRelease)
            api.CryptReleaseContext(key, 0);
    }};

    // A PAdES message is decoded as detached, the content being outside it.
    const DWORD openFlags = options.attachType == SignAttachType::PAdES ? CMSG_DETACHED_FLAG : 0;
    CpCryptMsgHandlerGuard message(api.CryptMsgOpenToDecode(kEncoding, openFlags, 0, 0, nullptr, nullptr));
    if (!message)
        return GetResultWithError("CpSigner::addCoSign CryptMsgOpenToDecode");
    // The whole message goes in one final update.
    if (!api.CryptMsgUpdate(message.get(), signedMessage.data(), static_cast<DWORD>(signedMessage.size()), TRUE))
        return GetResultWithError("CpSigner::addCoSign CryptMsgUpdate");

    CMSG_SIGNER_ENCODE_INFO signer{};
    signer.cbSize = sizeof signer;
    // Points into the duplicate, which lives until addCoSign returns.
    signer.pCertInfo = duplicate->pCertInfo;
    signer.hCryptProv = key;
    signer.dwKeySpec = keySpec;
    signer.HashAlgorithm.pszObjId = const_cast<char*>(GetHashOid(duplicate));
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
        // The blob points into the duplicate's encoded bytes; the message adds the certificate so
        // that verifiers can find the new signer.
        if (!api.CryptMsgControl(message.get(), 0, CMSG_CTRL_ADD_CERT, &encoded))
            return GetResultWithError("CpSigner::addCoSign CryptMsgControl CMSG_CTRL_ADD_CERT");
    }

    DWORD length = 0;
    // Length first, then the bytes.
    if (!api.CryptMsgGetParam(message.get(), CMSG_ENCODED_MESSAGE, 0, nullptr, &length))
        return GetResultWithError("CpSigner::addCoSign CryptMsgGetParam, for get encoded message length.");
    QLOG_INFO << "The size for the encoded BLOB is " << length;
    result.resize(length);
    if (!api.CryptMsgGetParam(message.get(), CMSG_ENCODED_MESSAGE, 0, result.data(), &length)) {
        result.clear();
        return GetResultWithError("CpSigner::addCoSign CryptMsgGetParam, for get encoded message data.");
    }
    // The second call may report fewer bytes than the first, so the result is cut to that length.
    result.resize(length);
    QLOG_INFO << "The message was cosigned successfully.";
    return std::make_shared<RequestApiResult>(RequestApiResult{true, {}});
}

} // namespace Quor::Crypto::CryptoPro
