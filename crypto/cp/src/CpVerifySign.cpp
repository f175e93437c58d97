/*
 * Verifies signatures made with the CryptoPro provider: attached ones, detached ones over
 * in-memory pieces, and detached ones over streamed data. Each signer becomes a SignInfo record
 * with a verified flag and a signing time. Every entry point first decodes the message with
 * getSignParams to learn its type. It then runs a signer loop that asks the provider about index
 * 0, 1, ... until a call fails: CAdES types go through the CAdES calls, everything else through
 * the CryptoAPI calls. The failed call is kept in a LoopEnd, which closeLoop turns into an
 * unverified signer or an error text. The detached paths also list the certificates the signature
 * carries.
 */
#include "quor/crypto/cp/CpVerifySign.h"

#include "quor/core/log.h"
#include "quor/crypto/cp/CpCertificateStorage.h"
#include "quor/crypto/cp/CpCryptMsgHandlerGuard.h"
#include "quor/crypto/cp/CpErrors.h"
#include "quor/crypto/cp/CryptoProLibApi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

namespace Quor::Crypto::CryptoPro {

namespace {

// The one encoding used for messages and certificates alike, passed to every decode, verify and
// store call.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// The provider's parameter blocks of one verification.
struct VerifyParameters {
    CRYPT_VERIFY_MESSAGE_PARA crypt{};
    CADES_VERIFICATION_PARA cades{};
    CADES_VERIFY_MESSAGE_PARA message{};

    // `message` stores the addresses of `crypt` and `cades`, so the object must stay in place
    // while the provider uses `message`.
    explicit VerifyParameters(DWORD cadesType)
    {
        crypt.cbSize = sizeof crypt;
        crypt.dwMsgAndCertEncodingType = kEncoding;
        cades.dwSize = sizeof cades;
        cades.dwCadesType = cadesType;
        message.dwSize = sizeof message;
        message.pVerifyMessagePara = &crypt;
        message.pCadesVerifyPara = &cades;
    }
    // A copy would still point at the original's `crypt` and `cades`, so copying is refused.
    VerifyParameters(const VerifyParameters&) = delete;
    VerifyParameters& operator=(const VerifyParameters&) = delete;
};

// Why a signer loop stopped: the verification information the last call
// left (CAdES only) or the error of that call, read when it failed.
struct LoopEnd {
    // `info` and `content` stay allocated by the provider until closeLoop frees them and resets
    // the LoopEnd.
    PCADES_VERIFICATION_INFO info = nullptr;
    PCRYPT_DATA_BLOB content = nullptr;
    std::string errorText;
};

// The text of the last error, or "Error 0x" and its code when the provider
// has no text for it; empty when there is no error code.
std::string lastErrorText()
{
    // The code is read first, so it is the one the failed provider call left.
    const DWORD code = CryptoProLibApi::instance().GetLastError();
    std::string text = GetLastErrorMessage();
    // When the provider has a message it is returned as is; code 0x57 with no message gives "Error
    // 0x57".
    if (text.empty() && code != 0) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "Error 0x%x", unsigned(code));
        text = hex;
    }
    return text;
}

// Gives an empty subject when no certificate record could be built from the context.
std::string subjectOf(const CertificatePtr& certificate) { return certificate ? certificate->subject : std::string(); }

// The signing time is set only when both a certificate record was built and a time was given; a
// null `signingTime` leaves the record without one.
SignInfoPtr signerOf(PCCERT_CONTEXT context, const FILETIME* signingTime, bool verified)
{
    auto info = std::make_shared<SignInfo>();
    info->certificate = CpCertificateStorage::certContextToObject(context);
    if (info->certificate && signingTime) {
        // MyCertGetFileTime works on a local copy, so the caller's time is never passed on.
        FILETIME time = *signingTime;
        info->certificate->signingTime = MyCertGetFileTime(&time);
    }
    info->verified = verified;
    return info;
}

// One signer reported by a successful CAdES call: verified when its status
// is 0, otherwise listed unverified (the messages are left to the closing
// step). A signer whose certificate was not found has no certificate record.
void addCadesSigner(ResultWithSigners& result, const CADES_VERIFICATION_INFO* info)
{
    // A successful call that left no information adds no signer.
    if (!info)
        return;
    const bool ok = info->dwStatus == CADES_VERIFY_SUCCESS;
    SignInfoPtr signer = signerOf(info->pSignerCert, info->pSigningTime, ok);
    if (ok) {
        QLOG_INFO << "CAdES-BES message verified successfully: " << subjectOf(signer->certificate);
    } else {
        QLOG_INFO << "CAdES-BES message is not verified successfully: " << subjectOf(signer->certificate);
    }
    result.signInfoList->push_back(signer);
}

// Signers 0, 1, ... through `verify` until a call fails.
LoopEnd cadesLoop(
    ResultWithSigners& result, const std::function<BOOL(DWORD, PCRYPT_DATA_BLOB*, PCADES_VERIFICATION_INFO*)>& verify)
{
    auto& api = CryptoProLibApi::instance();
    // There is no upper bound: the loop ends only on a failed call. So even a fully verified
    // message ends with a LoopEnd, and closeLoop always adds an entry to `errors`.
    for (DWORD index = 0;; ++index) {
        PCRYPT_DATA_BLOB content = nullptr;
        PCADES_VERIFICATION_INFO info = nullptr;
        // On failure the information and blob go to the LoopEnd unfreed. The error text is read
        // only when there is no information, because then nothing else explains the stop.
        if (!verify(index, &content, &info)) {
            LoopEnd end{info, content, std::string()};
            if (!info)
                end.errorText = lastErrorText();
            return end;
        }
        addCadesSigner(result, info);
        // Each successful call's blocks are freed here, after addCadesSigner has read them.
        if (info)
            api.CadesFreeVerificationInfo(info);
        if (content)
            api.CadesFreeBlob(content);
    }
}

// Reads the signingTime attribute of one signer into `time`. It returns 0 for a null handle or a
// failed time decode, 1 on success or when the signer has no authenticated attributes, and 2, 3 or
// 4 for the failed size query, zero size or failed read. `time` is left unchanged unless a value
// decodes. The callers ignore the return value.
int getSigningTime(FILETIME& time, HCRYPTMSG handle, int signerIndex)
{
    if (!handle)
        return 0;
    auto& api = CryptoProLibApi::instance();
    const DWORD index = static_cast<DWORD>(signerIndex);
    DWORD length = 0;
    // A null buffer makes this call report only the size the attributes need.
    if (!api.CryptMsgGetParam(handle, CMSG_SIGNER_AUTH_ATTR_PARAM, index, nullptr, &length)) {
        if (api.GetLastError() == CRYPT_E_ATTRIBUTES_MISSING) {
            QLOG_INFO << "The attribute CMSG_SIGNER_AUTH_ATTR_PARAM is not included into message.\r\n";
            return 1;
        }
        QLOG_INFO << "Decode CMSG_SIGNER_AUTH_ATTR_PARAM failed";
        return 2;
    }
    QLOG_INFO << "The attribute (CMSG_SIGNER_AUTH_ATTR_PARAM) has been acquired. Attribute size: " << length;
    if (length == 0) {
        QLOG_INFO << "Decode memory allocation failed";
        return 3;
    }
    // Whole attribute records, so that the pointers inside line up.
    std::vector<std::max_align_t> buffer((length + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    if (!api.CryptMsgGetParam(handle, CMSG_SIGNER_AUTH_ATTR_PARAM, index, buffer.data(), &length)) {
        QLOG_INFO << "Decode CMSG_SIGNER_AUTH_ATTR_PARAM #2 failed";
        return 4;
    }
    QLOG_INFO << "The attribute (CMSG_SIGNER_AUTH_ATTR_PARAM) returned. Length is " << length;
    const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.data());
    // If several signingTime attributes are present, each later one overwrites the earlier value.
    for (DWORD i = 0; i < attributes->cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = attributes->rgAttr[i];
        if (!attribute.pszObjId || std::strcmp(attribute.pszObjId, szOID_RSA_signingTime) != 0 || attribute.cValue == 0)
            continue;
        FILETIME decoded{};
        DWORD size = sizeof decoded;
        // Only the first value of the attribute is decoded.
        if (!api.CryptDecodeObject(kEncoding, szOID_RSA_signingTime, attribute.rgValue[0].pbData,
                attribute.rgValue[0].cbData, 0, &decoded, &size))
            return 0;
        time = decoded;
    }
    return 1;
}

// The signing time of signer `index` of a message read by a fresh decoder;
// the zero time when there is none.
FILETIME signingTimeOf(const std::vector<unsigned char>& message, DWORD index)
{
    auto& api = CryptoProLibApi::instance();
    FILETIME time{};
    // A separate decoder is opened for each call, so the message is decoded again for every
    // signer.
    CpCryptMsgHandlerGuard decoder(api.CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    // When opening or feeding the decoder fails, the error is only logged and the zero time is
    // returned.
    if (decoder && api.CryptMsgUpdate(decoder.get(), message.data(), static_cast<DWORD>(message.size()), TRUE))
        getSigningTime(time, decoder.get(), static_cast<int>(index));
    else
        QLOG_ERROR << GetLastErrorMessage();
    return time;
}

// Signers 0, 1, ... through the CryptoAPI `verify` until a call fails; every
// signer it returns verified. `message` is what the signing times are read
// from.
LoopEnd cryptoApiLoop(ResultWithSigners& result, const std::vector<unsigned char>& message, bool logTime,
    const std::function<BOOL(DWORD, PCCERT_CONTEXT*)>& verify)
{
    auto& api = CryptoProLibApi::instance();
    // The provider call itself verifies the signer, so every signer it returns is pushed as
    // verified.
    for (DWORD index = 0;; ++index) {
        PCCERT_CONTEXT signerCertificate = nullptr;
        if (!verify(index, &signerCertificate))
            return LoopEnd{nullptr, nullptr, lastErrorText()};
        // A signer without a signingTime attribute keeps the zero time, which is still stored on
        // its record.
        FILETIME time = signingTimeOf(message, index);
        SignInfoPtr signer = signerOf(signerCertificate, &time, true);
        if (logTime)
            QLOG_VERBOSE << "getSigningTime:" << MyCertGetFileTime(&time);
        if (signer->certificate)
            QLOG_INFO << "Message verified successfully: " << signer->certificate->subject;
        else
            QLOG_INFO << "Message verified successfully.";
        result.signInfoList->push_back(signer);
        // The context the verify call returned is released once signerOf has built the record from
        // it.
        if (signerCertificate)
            api.CertFreeCertificateContext(signerCertificate);
    }
}

// Describes why the loop stopped: the unverified signer and status text of
// the last verification information, or the error of the call that ended it.
void closeLoop(ResultWithSigners& result, LoopEnd& end)
{
    auto& api = CryptoProLibApi::instance();
    // A CAdES stop with information: its signer, when it names one, is listed unverified, and its
    // status becomes the error text.
    if (end.info) {
        if (end.info->pSignerCert)
            result.signInfoList->push_back(signerOf(end.info->pSignerCert, end.info->pSigningTime, false));
        result.errors.push_back(CadesVerifyMessageDwStatus(end.info->dwStatus));
        if (!api.CadesFreeVerificationInfo(end.info))
            QLOG_ERROR << "CadesFreeVerificationInfo() failed";
    } else {
        result.errors.push_back(end.errorText);
    }
    // The content blob is freed whichever way the loop stopped.
    if (end.content)
        api.CadesFreeBlob(end.content);
    // Reset so the freed blocks are never used or freed again.
    end = LoopEnd{};
}

VerifySignResultPtr emptyResult()
{
    auto result = std::make_shared<ResultWithSigners>();
    result->signInfoList = std::make_shared<SignInfoList>();
    return result;
}

// The CAdES calls are used only for a recognised, non-PKCS7 type; an unrecognised or undecoded
// message goes through CryptoAPI.
bool cadesPath(const CpVerifySign::SignParams& p) { return p.valid && p.type != PKCS7_TYPE; }

// The certificates a signature carries, in `chain`, none of them verified.
void collectCarriedCertificates(ResultWithSigners& result, const std::vector<unsigned char>& signature)
{
    auto& api = CryptoProLibApi::instance();
    // const_cast is needed only to fill the blob; the store is opened read-only.
    CRYPT_DATA_BLOB carried{static_cast<DWORD>(signature.size()), const_cast<BYTE*>(signature.data())};
    HCERTSTORE store = api.CertOpenStore(CERT_STORE_PROV_PKCS7, kEncoding, 0, CERT_STORE_READONLY_FLAG, &carried);
    if (!store) {
        QLOG_ERROR << "Failed CertOpenStore";
        return;
    }
    // `chain` is replaced even when the store holds no certificates, and left untouched when the
    // store fails to open.
    result.chain = std::make_shared<SignInfoList>();
    PCCERT_CONTEXT context = nullptr;
    // Each enumeration call releases the context passed in, and the loop ends when it returns
    // null, so no context is left to free.
    while ((context = api.CertEnumCertificatesInStore(store, context)) != nullptr)
        result.chain->push_back(signerOf(context, nullptr, false));
    // CERT_CLOSE_STORE_CHECK_FLAG makes the close report failure while contexts from the store are
    // still in use.
    if (!api.CertCloseStore(store, CERT_CLOSE_STORE_CHECK_FLAG))
        QLOG_ERROR << "Failed CertCloseStore";
}

} // namespace

// `decoded` turns true once the whole message decodes. `valid` and `type` come from the first
// entry of the table that the message matches, so the order of the table decides between types
// that both match.
CpVerifySign::SignParams CpVerifySign::getSignParams(const std::vector<unsigned char>& message, bool detached)
{
    auto& api = CryptoProLibApi::instance();
    HCRYPTMSG handle = api.CryptMsgOpenToDecode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr);
    if (!handle) {
        QLOG_ERROR << GetLastErrorMessage();
        // A decoder that cannot be opened yields the default SignParams.
        return {};
    }
    SignParams found;
    if (!api.CryptMsgUpdate(handle, message.data(), static_cast<DWORD>(message.size()), TRUE)) {
        QLOG_ERROR << GetLastErrorMessage();
    } else {
        found.decoded = true;
        static const struct {
            DWORD type;
            const char* text;
        } types[] = {{CADES_X_LONG_TYPE_1, "Message is CADES_X_LONG_TYPE_1 message type"},
            {CADES_BES, "Message is CADES_BES message type"}, {CADES_T, "Message is CADES_T message type"},
            {CADES_DEFAULT, "Message is CADES_DEFAULT message type"},
            {PKCS7_TYPE, "Message is PKCS7_TYPE message type"}};
        for (const auto& t : types) {
            BOOL isType = FALSE;
            // A type whose check fails is skipped, and the next one is tried.
            if (!api.CadesMsgIsType(handle, 0, t.type, &isType)) {
                QLOG_ERROR << "CadesMsgIsType() failed";
                continue;
            }
            if (isType) {
                QLOG_INFO << t.text;
                // The decoded flag is kept, and the message is marked valid with this type.
                found = SignParams{true, t.type, true};
                break;
            }
        }
        if (!found.valid)
            QLOG_ERROR << "Message is unknown CAdES message TYPE";
    }
    if (!api.CryptMsgClose(handle))
        QLOG_ERROR << "CryptMsgClose() failed";
    return found;
}

VerifySignResultPtr CpVerifySign::verifyAttachedSign(const std::vector<unsigned char>& signedMessage)
{
    return verifyAttachedSignInner(signedMessage, nullptr);
}

VerifySignResultPtr CpVerifySign::verifyAttachedSignInner(
    const std::vector<unsigned char>& signedMessage, SignParams* parameters)
{
    VerifySignResultPtr result = emptyResult();
    const SignParams p = getSignParams(signedMessage, false);
    // The caller receives the parameters even when verification later fails.
    if (parameters)
        *parameters = p;
    VerifyParameters para(p.type);
    auto& api = CryptoProLibApi::instance();
    const BYTE* bytes = signedMessage.data();
    const DWORD size = static_cast<DWORD>(signedMessage.size());
    LoopEnd end;
    if (cadesPath(p)) {
        end = cadesLoop(*result, [&](DWORD index, PCRYPT_DATA_BLOB* content, PCADES_VERIFICATION_INFO* info) {
            return api.CadesVerifyMessage(&para.message, index, bytes, size, content, info);
        });
    } else {
        end = cryptoApiLoop(*result, signedMessage, false, [&](DWORD index, PCCERT_CONTEXT* signer) {
            DWORD decodedLength = 0;
            // With a null output buffer the call fills only `decodedLength`; the content itself is
            // not returned.
            return api.CryptVerifyMessageSignature(&para.crypt, index, bytes, size, nullptr, &decodedLength, signer);
        });
    }
    closeLoop(*result, end);
    return result;
}

VerifySignResultPtr CpVerifySign::verifyDetachedSign(
    const std::vector<unsigned char>& signature, const std::vector<unsigned char>& data)
{
    // The whole of `data` is verified as a single piece.
    return verifyDetachedPieces(signature, {DataPiece{data.data(), data.size()}});
}

VerifySignResultPtr CpVerifySign::verifyDetachedPieces(
    const std::vector<unsigned char>& signature, const DataPieces& pieces)
{
    VerifySignResultPtr result = emptyResult();
    const SignParams p = getSignParams(signature, true);
    VerifyParameters para(p.type);
    auto& api = CryptoProLibApi::instance();
    const BYTE* bytes = signature.data();
    const DWORD size = static_cast<DWORD>(signature.size());
    // Each piece with a 32-bit length: longer ones go as several.
    std::vector<const BYTE*> toBeSigned;
    std::vector<DWORD> toBeSignedLength;
    for (const DataPiece& piece : pieces) {
        // A piece of size 0 adds no entries.
        for (std::size_t at = 0; at < piece.size; at += kMaxPiece) {
            toBeSigned.push_back(piece.data + at);
            toBeSignedLength.push_back(static_cast<DWORD>(std::min(piece.size - at, kMaxPiece)));
        }
    }
    if (toBeSigned.empty()) { // no data: one empty piece
        // When pieces were given but are all empty, the first piece's pointer is kept rather than
        // null.
        toBeSigned.push_back(pieces.empty() ? nullptr : pieces.front().data);
        toBeSignedLength.push_back(0);
    }
    const auto count = static_cast<DWORD>(toBeSigned.size());
    // The end of the loop is read as soon as the loop stops: collecting the
    // carried certificates below sets errors of its own.
    LoopEnd end;
    if (cadesPath(p)) {
        end = cadesLoop(*result, [&](DWORD index, PCRYPT_DATA_BLOB*, PCADES_VERIFICATION_INFO* info) {
            return api.CadesVerifyDetachedMessage(
                &para.message, index, bytes, size, count, toBeSigned.data(), toBeSignedLength.data(), info);
        });
    } else {
        end = cryptoApiLoop(*result, signature, true, [&](DWORD index, PCCERT_CONTEXT* signer) {
            return api.CryptVerifyDetachedMessageSignature(
                &para.crypt, index, bytes, size, count, toBeSigned.data(), toBeSignedLength.data(), signer);
        });
    }

    collectCarriedCertificates(*result, signature);
    // Closing the loop after the collection puts its signer and error after everything else.
    closeLoop(*result, end);
    return result;
}

// An undecodable signature is handed to verifyDetachedPieces with no data, which then reports the
// failure. A non-CAdES type uses the base stream implementation. For CAdES, one decoder receives
// the signature, then the streamed data, and its signers are verified one by one.
VerifySignResultPtr CpVerifySign::verifyDetachedStream(
    const std::vector<unsigned char>& signature, const DataSource& source)
{
    const SignParams p = getSignParams(signature, true);
    if (!p.decoded)
        return verifyDetachedPieces(signature, {}); // refused before any data is looked at
    if (!cadesPath(p))
        return IVerify::verifyDetachedStream(signature, source);
    VerifySignResultPtr result = emptyResult();
    VerifyParameters para(p.type);
    auto& api = CryptoProLibApi::instance();
    LoopEnd end;
    bool unreadable = false;
    CpCryptMsgHandlerGuard message(api.CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    if (!message || !api.CryptMsgUpdate(message.get(), signature.data(), static_cast<DWORD>(signature.size()), TRUE)) {
        end.errorText = lastErrorText();
    } else {
        // The signed bytes, each part with a 32-bit length; an empty final
        // update ends them.
        bool given = true;
        DataPiece part;
        while (given && !unreadable) {
            // A source that cannot deliver marks the data unreadable; no signer is verified after
            // that.
            if (!source(part)) {
                unreadable = true;
                break;
            }
            // An empty part ends the data.
            if (part.size == 0)
                break;
            // Checking `given` makes the first rejected update stop the feeding.
            for (std::size_t at = 0; given && at < part.size; at += kMaxPiece) {
                const auto length = static_cast<DWORD>(std::min(part.size - at, kMaxPiece));
                given = api.CryptMsgUpdate(message.get(), part.data + at, length, FALSE);
            }
        }
        if (given && !unreadable)
            given = api.CryptMsgUpdate(message.get(), nullptr, 0, TRUE);
        if (!given) {
            end.errorText = lastErrorText();
        } else if (!unreadable) {
            end = cadesLoop(*result, [&](DWORD index, PCRYPT_DATA_BLOB*, PCADES_VERIFICATION_INFO* info) {
                return api.CadesMsgVerifySignature(message.get(), index, &para.cades, info);
            });
        }
    }
    // The carried certificates are listed even when the data could not be read.
    collectCarriedCertificates(*result, signature);
    if (unreadable) {
        QLOG_ERROR << "The signed data could not be read";
        // For unreadable data only UnreadableData is reported; the signer loop never ran, so `end`
        // holds nothing to close.
        result->errors.push_back(UnreadableData);
        return result;
    }
    closeLoop(*result, end);
    return result;
}

} // namespace Quor::Crypto::CryptoPro
