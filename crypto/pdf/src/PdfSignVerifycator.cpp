/*
 * Checks each signature a PDF carries against the bytes its byte range covers, then folds those
 * checks into one result. verifyEach opens the document with PdfReader. For every signature it
 * feeds the two covered stretches of the file to the IVerify given at construction, through a
 * FileRangeReader on the reader's descriptor. A range the reader marked invalid, or one the file
 * cannot supply, still goes to the verifier, so its signer can be listed as unverified. verify
 * merges the per-signature results, keeping signers and errors in file order.
 */
#include "quor/crypto/PdfSignVerifycator.h"

#include "quor/core/log.h"
#include "quor/crypto/FileRangeReader.h"
#include "quor/crypto/PdfReader.h"

#include <algorithm>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Quor::Crypto {

namespace {

// Appends part's signers and errors after those already in into. The signer list is created only
// when part brings one, so a result with no signers anywhere keeps a null list.
void merge(ResultWithSigners& into, const ResultWithSigners& part)
{
    if (part.signInfoList) {
        if (!into.signInfoList)
            into.signInfoList = std::make_shared<SignInfoList>();
        into.signInfoList->insert(into.signInfoList->end(), part.signInfoList->begin(), part.signInfoList->end());
    }
    into.errors.insert(into.errors.end(), part.errors.begin(), part.errors.end());
}

bool hasSigners(const ResultWithSigners& r) { return r.signInfoList && !r.signInfoList->empty(); }

// The signer of a signature the provider rejected without naming a signer
// (a plain PKCS #7 signature over changed bytes fails that way): the one
// certificate it carries that issued none of the others. None when that is
// not exactly one certificate.
SignInfoPtr unverifiedSigner(const ResultWithSigners& r)
{
    if (!r.chain)
        return nullptr;
    CertificatePtr leaf;
    for (const SignInfoPtr& candidate : *r.chain) {
        if (!candidate || !candidate->certificate)
            continue;
        const Certificate& c = *candidate->certificate;
        // A certificate issues another when a different certificate object names its subject as
        // issuer. Another certificate with the same subject as the candidate is not counted.
        // Example: with a root, an intermediate and an end certificate, only the end one issues
        // none and becomes the signer.
        const bool issuesAnother = std::any_of(r.chain->begin(), r.chain->end(), [&](const SignInfoPtr& other) {
            return other && other->certificate && other->certificate != candidate->certificate &&
                other->certificate->issuer == c.subject && other->certificate->subject != c.subject;
        });
        if (issuesAnother)
            continue;
        // A second certificate that issues none leaves the signer ambiguous, so none is named.
        if (leaf)
            return nullptr;
        leaf = candidate->certificate;
    }
    if (!leaf)
        return nullptr;
    auto signer = std::make_shared<SignInfo>();
    // The certificate is copied, so the returned signer shares no Certificate object with the
    // result's chain.
    signer->certificate = std::make_shared<Certificate>(*leaf);
    signer->verified = false;
    return signer;
}

// The signers a result names, none of them verified; the one certificate
// the signature carries when it names none.
void markUnverified(ResultWithSigners& one)
{
    // When nothing names a signer, the chain's single leaf stands in. With no chain, or without
    // exactly one leaf, the result is left as it was.
    if (!hasSigners(one)) {
        if (SignInfoPtr signer = unverifiedSigner(one)) {
            QLOG_INFO << "Signature not verified, signer: " << signer->certificate->subject;
            one.signInfoList = std::make_shared<SignInfoList>(1, signer);
        }
        return;
    }
    for (SignInfoPtr& signer : *one.signInfoList) {
        if (signer && signer->verified) {
            // The entry is replaced by a copy before its flag is cleared, so the SignInfo object
            // the old pointer shared keeps its verified flag.
            signer = std::make_shared<SignInfo>(*signer);
            signer->verified = false;
        }
    }
}

} // namespace

SignInfoPtr PdfSignatureCheck::signer() const
{
    // The first listed signer, or null when the result names none.
    return hasSigners(*result) ? result->signInfoList->front() : SignInfoPtr();
}

PdfSignVerifycator::PdfSignVerifycator(const std::shared_ptr<IVerify>& verifier)
    : verifier_(verifier)
{
}

PdfVerification PdfSignVerifycator::verifyEach(const fs::path& pdfFile)
{
    PdfVerification out;
    // On any exception, every check gathered so far is dropped and only the error text is
    // returned.
    auto failure = [&](const std::string& text) {
        QLOG_ERROR << text;
        out.signatures.clear();
        out.error = text;
        return out;
    };
    try {
        PdfReader reader(pdfFile);
        const std::vector<PdfSignature> signatures = reader.signatures();
        QLOG_INFO << "[M] Found signatures count: " << signatures.size();
        // The signed bytes are read from the file the reader checked, a
        // buffer at a time: a file cut short meanwhile is a read error.
        FileRangeReader file(reader.fd());
        for (const PdfSignature& s : signatures) {
            QLOG_VERBOSE << "Found ByteRange: " << s.byteRangeText;
            PdfSignatureCheck check;
            check.field = s.field;
            check.byteRangeText = s.byteRangeText;
            check.rangeValid = s.rangeValid;
            std::copy(std::begin(s.range), std::end(s.range), std::begin(check.range));
            if (!s.rangeValid) {
                // Listed like a signature over changed bytes: its signer, when
                // it names one, not verified.
                const std::string text = "tr{Неверный диапазон байтов подписи:} " + s.byteRangeText;
                QLOG_ERROR << text << " in a file of " << reader.size() << " bytes";
                // No file bytes are passed when the range is invalid; the call only learns who
                // signed. The verifier's own errors are then cleared, so the range message is the
                // one reported.
                check.result = verifier_->verifyDetachedSign(s.contents, {});
                if (check.result) {
                    markUnverified(*check.result);
                    check.result->errors.clear();
                } else {
                    check.result = std::make_shared<ResultWithSigners>();
                }
                check.result->errors.push_back(text);
                out.signatures.push_back(std::move(check));
                continue;
            }
            // Example: for [0 100 200 50] this logs 101 and 98, the gap between the two covered
            // stretches less one byte at each end.
            QLOG_VERBOSE << "Sign [" << s.range[1] + 1 << " " << s.range[2] - s.range[1] - 2 << "]";
            file.clearRanges();
            // ByteRange entries are start, length, start, length. With [0 100 200 50] the verifier
            // reads bytes 0–99 and then 200–249. addRange fails when a stretch reaches past the
            // file, and the && then skips the second one.
            const bool inFile = file.addRange(0, static_cast<std::int64_t>(s.range[1])) &&
                file.addRange(static_cast<std::int64_t>(s.range[2]), static_cast<std::int64_t>(s.range[3]));
            check.result = inFile ? verifier_->verifyDetachedStream(s.contents, file.source())
                                  : verifier_->verifyDetachedSign(s.contents, {});
            // Whatever the verifier answered, a failed read replaces the errors with
            // UnreadableData and unverifies the signers, since that answer did not cover the
            // signed bytes.
            if (!inFile || !file.error().empty()) {
                QLOG_ERROR << "The signed bytes of " << s.byteRangeText << " could not be read: "
                           << (inFile ? file.error() : "the file is shorter than its byte range");
                if (!check.result)
                    check.result = std::make_shared<ResultWithSigners>();
                markUnverified(*check.result);
                check.result->errors.assign(1, IVerify::UnreadableData);
            }
            if (check.result) {
                // Every signature that fails is listed as its signer, unverified.
                if (!hasSigners(*check.result))
                    markUnverified(*check.result);
                // A check counts as verified only with at least one signer and every signer
                // verified; a null entry fails it.
                check.verified = hasSigners(*check.result) &&
                    std::all_of(check.result->signInfoList->begin(), check.result->signInfoList->end(),
                        [](const SignInfoPtr& signer) { return signer && signer->verified; });
            } else {
                check.result = std::make_shared<ResultWithSigners>();
            }
            out.signatures.push_back(std::move(check));
        }
    } catch (const PdfReadError& e) {
        return failure(e.what());
    } catch (const std::exception& e) {
        return failure(e.what());
    }
    return out;
}

VerifySignResultPtr PdfSignVerifycator::verify(const fs::path& pdfFile)
{
    QLOG_VERBOSE << "[M] PdfSignVerifycator::verifySign " << Core::log::plain(pdfFile);
    const PdfVerification checked = verifyEach(pdfFile);
    auto result = std::make_shared<ResultWithSigners>();
    if (checked.error) {
        result->errors.push_back(*checked.error);
        return result;
    }
    if (checked.signatures.empty()) {
        result->errors.push_back("Файл не содержит подписей");
        return result;
    }
    // Each check's result is non-null here, because verifyEach gives every check one.
    for (const PdfSignatureCheck& check : checked.signatures)
        merge(*result, *check.result);
    return result;
}

} // namespace Quor::Crypto
