#include "quor/crypto/pades/PAdESTypeSigner.h"

#include "quor/crypto/FileRangeReader.h"
#include "quor/crypto/PdfReader.h"
#include "quor/crypto/pades/PdfIncrementalUpdate.h"
#include "quor/crypto/pades/PdfText.h"
#include "quor/crypto/pades/PdfUpdateError.h"
#include "quor/crypto/pades/Watermark.h"

#include "quor/core/fstools.h"
#include "quor/core/log.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace Quor::Crypto {

using namespace PoDoFo;

namespace {

RequestApiResultPtr failure(const std::string& message)
{
    auto result = std::make_shared<RequestApiResult>();
    result->errors.push_back(message);
    return result;
}

RequestApiResultPtr success()
{
    auto result = std::make_shared<RequestApiResult>();
    result->success = true;
    return result;
}

bool fileExists(const boost::filesystem::path& file)
{
    boost::system::error_code error;
    return boost::filesystem::exists(file, error);
}

RequestApiResultPtr noPages(const boost::filesystem::path& file)
{
    QLOG_ERROR << "Pages in " << file.string() << " zero, exit.";
    return failure("tr{File}  " + file.string() + " tr{not contains pages}");
}

const std::string SaveFailed = "tr{Не удалось сохранить файл}";

RequestApiResultPtr loadFailure(const PdfError& e)
{
    QLOG_ERROR << "Error on load file: '" << pdfErrorName(e) << "' message: '" << pdfErrorText(e) << "'";
    return failure("tr{Error on load file:} " + pdfErrorText(e));
}

// Opens `file` for an incremental update; a failure becomes the result.
// The PDF writer only ever loads a document the reader accepted.
RequestApiResultPtr loadForUpdate(const boost::filesystem::path& file, std::unique_ptr<PdfIncrementalUpdate>& pdf)
{
    try {
        PdfReader accepted(file);
    } catch (const PdfReadError& e) {
        QLOG_ERROR << "Error on load file: " << file.string() << ": " << e.what();
        return failure(std::string("tr{Error on load file:} ") + e.what());
    }
    try {
        pdf = std::make_unique<PdfIncrementalUpdate>(file);
        QLOG_VERBOSE << "Read to pdfBuff " << pdf->originalLength() << " bytes";
        return nullptr;
    } catch (const PdfError& e) {
        return loadFailure(e);
    } catch (const PdfUpdateError& e) {
        QLOG_ERROR << "Error on load file: " << file.string() << ": " << e.what();
        return failure(std::string("tr{Error on load file:} ") + e.what());
    } catch (...) {
        QLOG_ERROR << "Error on load file: " << file.string();
        return failure("tr{Error on load file:} " + file.string());
    }
}

using Core::fstools::ReplacingFile;

// A new file beside the output (missing folders made, a link the request
// named written through), renamed over it once it is complete.
std::unique_ptr<ReplacingFile> openOutput(const boost::filesystem::path& target)
{
    Core::fstools::WriteOptions options;
    options.makeFolders = true;
    std::string error;
    auto file = ReplacingFile::create(target, options, &error);
    if (!file)
        QLOG_ERROR << "Cannot write " << target.string() << ": " << error;
    return file;
}

// Whether all `written` bytes reached the file: a full disk can take the
// last of them when the stream is flushed or closed.
bool wholeOnDisk(const ReplacingFile& output, const boost::filesystem::path& target, pdf_long written)
{
    struct stat st { };
    if (::fstat(output.descriptor(), &st) == 0 && st.st_size == static_cast<off_t>(written))
        return true;
    QLOG_ERROR << "Cannot save " << target.string() << ": " << st.st_size << " of " << written
               << " bytes reached the disk";
    return false;
}

// The output replaces the file only when it is whole.
bool commitOutput(ReplacingFile& output, const boost::filesystem::path& target, pdf_long written)
{
    if (!wholeOnDisk(output, target, written))
        return false;
    std::string error;
    if (output.commit(&error))
        return true;
    QLOG_ERROR << "Cannot save " << target.string() << ": " << error;
    return false;
}

RequestApiResultPtr writeFailure(const boost::filesystem::path& target, const PdfError& e)
{
    QLOG_ERROR << "Cannot save " << target.string() << ": '" << pdfErrorName(e) << "' message: '" << pdfErrorText(e)
               << "'";
    return failure(SaveFailed);
}

// -1 the last page, -2 every page in order, otherwise the page with that
// index (from 0).
std::vector<PdfPage*> choosePages(PdfMemDocument& document, int page)
{
    const int count = document.GetPageCount();
    std::vector<PdfPage*> pages;
    if (page == -2) {
        for (int i = 0; i < count; ++i)
            pages.push_back(document.GetPage(i));
    } else {
        const int index = page == -1 ? count - 1 : page;
        if (index < 0 || index >= count)
            throw std::out_of_range(
                "page " + std::to_string(page) + " is not in the document (" + std::to_string(count) + " pages)");
        pages.push_back(document.GetPage(index));
    }
    for (PdfPage* p : pages) {
        if (!p)
            throw std::out_of_range("page " + std::to_string(page) + " cannot be read");
    }
    return pages;
}

// Runs the drawing of the stamp and the field; a failure becomes the
// operation's result.
template <class Draw>
RequestApiResultPtr guarded(Draw&& draw)
{
    try {
        draw();
        return nullptr;
    } catch (const PdfError& e) {
        QLOG_ERROR << "Error on create watermark: '" << pdfErrorName(e) << "' message: '" << pdfErrorText(e) << "'";
        return failure("tr{Error on create watermark:} " + pdfErrorText(e));
    } catch (const std::exception& e) {
        QLOG_ERROR << "Error on create watermark: " << e.what();
        return failure(std::string("tr{Error on create watermark:} ") + e.what());
    } catch (...) {
        QLOG_ERROR << "Error create watermark!";
        return failure("tr{Unknown error on create watermark}");
    }
}

// A stamp on every page gives one field per page. They all share the first
// field's signature value, so that the document holds one placeholder for
// the one signature this update carries.
void shareSignatureValue(PdfIncrementalUpdate& pdf)
{
    PdfObject* first = nullptr;
    std::vector<PdfObject*> others;
    std::vector<PdfObject*> fields;
    for (PdfObject* object : pdf.document().GetObjects()) {
        if (!pdf.isNew(*object) || !object->IsDictionary())
            continue;
        const PdfDictionary& dict = object->GetDictionary();
        const PdfObject* type = dict.GetKey(PdfName::KeyType);
        if (type && type->IsName() && type->GetName() == PdfName("Sig") && dict.HasKey("ByteRange"))
            (first ? others.push_back(object) : void(first = object));
        else if (dict.HasKey("V"))
            fields.push_back(object);
    }
    if (others.empty())
        return;
    for (PdfObject* field : fields) {
        const PdfObject* value = field->GetDictionary().GetKey("V");
        const bool shared = value->IsReference() && std::any_of(others.begin(), others.end(), [&](PdfObject* other) {
            return value->GetReference() == other->Reference();
        });
        if (shared)
            field->GetDictionary().AddKey("V", first->Reference());
    }
    for (PdfObject* other : others)
        delete pdf.document().GetObjects().RemoveObject(other->Reference());
}

// A detached signature over the bytes the byte range [start length start
// length] names in the written file. The file is read a buffer at a time and
// each part goes to the signer as it is read: the signed bytes are never held
// whole.
RequestApiResultPtr signByteRange(ISign& signer, const boost::filesystem::path& file, const PdfArray& byteRange,
    std::vector<unsigned char>& signature, const SignOptions& options, InternalSignOptions& internal)
{
    std::unique_ptr<FileRangeReader> reader;
    try {
        reader = std::make_unique<FileRangeReader>(file);
    } catch (const std::system_error& e) {
        QLOG_ERROR << "Cannot read the signed bytes: " << e.what();
        return failure("tr{Не удалось прочитать файл}");
    }
    std::int64_t total = 0;
    for (std::size_t i = 0; i + 1 < byteRange.size(); i += 2) {
        if (!reader->addRange(byteRange[i].GetNumber(), byteRange[i + 1].GetNumber()))
            throw std::out_of_range("the byte range lies outside the written document");
        total += byteRange[i + 1].GetNumber();
    }
    QLOG_DEBUG << "Read for sign: " << total << " bytes.";
    auto result = signer.signDetachedStream(
        [&reader](DataPiece& part) { return reader->next(part); }, signature, options, internal);
    if (!reader->error().empty()) {
        QLOG_ERROR << "Cannot read the signed bytes of " << file.string() << ": " << reader->error();
        signature.clear();
        return failure("tr{Не удалось прочитать файл}");
    }
    return result;
}

// SigFlags 2 (append only) and no need-appearances flag.
void prepareForm(PdfMemDocument& document)
{
    PdfAcroForm* form = document.GetAcroForm(true, ePdfAcroFormDefaultAppearance_BlackText12pt);
    if (!form) {
        QLOG_ERROR << "Error, AcroForm is null";
        return;
    }
    PdfDictionary& dict = form->GetObject()->GetDictionary();
    const PdfObject* flags = dict.GetKey("SigFlags");
    if (!flags || !flags->IsNumber() || flags->GetNumber() != 2) {
        dict.RemoveKey("SigFlags");
        dict.AddKey("SigFlags", static_cast<pdf_int64>(2));
    }
    if (form->GetNeedAppearances())
        form->SetNeedAppearances(false);
}

} // namespace

PAdESTypeSigner::PAdESTypeSigner(std::shared_ptr<ISign> signer, PdfVerifier verifier)
    : signer_(std::move(signer))
    , verifier_(std::move(verifier))
{
}

RequestApiResultPtr PAdESTypeSigner::checkExistingSignatures(const SignOptions& options)
{
    const VerifySignResultPtr verified = verifier_ ? verifier_(options.provider, options.file) : nullptr;
    if (!verified)
        return failure("tr{PAdESTypeSigner::sign verifyAttachedSign result is null}");
    if (!verified->signInfoList)
        return failure("tr{PAdESTypeSigner::sign verifyAttachedSign signInfoList is null}");
    if (verified->signInfoList->empty())
        return failure("tr{PAdESTypeSigner::sign verifyAttachedSign signInfoList is empty}");
    for (const auto& signer : *verified->signInfoList) {
        if (!signer || !signer->verified) {
            auto result = std::make_shared<RequestApiResult>();
            result->errors = verified->errors;
            result->errors.push_back("tr{PAdESTypeSigner::sign CpSigner::addCoSign Signature is not valid}");
            return result;
        }
    }
    return nullptr;
}

RequestApiResultPtr PAdESTypeSigner::sign(const SignOptions& options, InternalSignOptions& internal)
{
    QLOG_VERBOSE << "[M] PAdESTypeSigner::sign";
    if (!fileExists(options.file))
        return failure("tr{Файл не существет!}");
    if (options.cosign && !options.cosignForce) {
        if (auto refused = checkExistingSignatures(options))
            return refused;
    }
    if (!signer_) {
        QLOG_ERROR << "Объект создания подпись пуст!";
        return failure("tr{Объект создания подпись пуст!}");
    }

    std::unique_ptr<PdfIncrementalUpdate> pdf;
    if (auto refused = loadForUpdate(options.file, pdf))
        return refused;
    return writeSigned(*pdf, options, internal);
}

RequestApiResultPtr PAdESTypeSigner::writeSigned(
    PdfIncrementalUpdate& pdf, const SignOptions& options, InternalSignOptions& internal)
{
    PdfMemDocument& document = pdf.document();
    if (document.GetPageCount() == 0)
        return noPages(options.file);

    auto output = openOutput(options.outputFile);
    if (!output)
        return failure(SaveFailed);

    RequestApiResultPtr signedResult;
    pdf_long written = 0;
    try {
        // The document's own bytes go straight to the file; the update goes
        // through the signing device, which notes where the placeholder is.
        PdfOutputDevice file(output->path().c_str(), true);
        pdf.copyOriginal(file);
        PdfSignOutputDevice device(&file);
        device.SetSignatureSize(options.cadesType == CadesType::CadesXLongType1 ? 0x10000 : 0x3FD8);

        prepareForm(document);
        auto drawn = guarded([&] {
            if (!options.hasWatermark) {
                createSignatureField(document.GetPage(0), document, device, options, PdfRect(0, 0, 0, 0));
            } else {
                for (PdfPage* page : choosePages(document, options.watermark.page))
                    drawWatermark(page, document, &device, options);
                shareSignatureValue(pdf);
            }
        });
        if (drawn)
            return drawn;

        pdf.writeUpdate(device);
        if (!device.HasSignaturePosition()) {
            QLOG_ERROR << "Cannot find signature position in document data";
            return failure("tr{Cannot find signature position in document data}");
        }
        const PdfArray byteRange = device.AdjustByteRange();
        device.Flush();
        written = static_cast<pdf_long>(file.GetLength());
        // What is signed is read back from the file: all of it must be there.
        if (!wholeOnDisk(*output, options.outputFile, written))
            return failure(SaveFailed);

        std::vector<unsigned char> signature;
        signedResult = signByteRange(*signer_, output->path(), byteRange, signature, options, internal);
        if (!signedResult)
            signedResult = std::make_shared<RequestApiResult>(); // a failure without message
        QLOG_DEBUG << "Created detached sign size: " << signature.size();

        // Without a signature the document would carry an empty placeholder
        // that no reader verifies: nothing is written.
        if (signature.empty()) {
            QLOG_ERROR << "No signature was made, " << options.outputFile.string() << " is not written";
            return signedResult->success ? std::make_shared<RequestApiResult>() : signedResult;
        }
        if (signature.size() * 2 > device.GetSignatureBeacon()->data().size()) {
            QLOG_ERROR << "The signature of " << signature.size() << " bytes does not fit into its placeholder";
            return failure("tr{Signature is larger than the space reserved for it}");
        }
        device.SetSignature(PdfData(reinterpret_cast<const char*>(signature.data()), signature.size()));
        device.Flush();
    } catch (const PdfError& e) {
        // The output could not be written (a full disk among others).
        return writeFailure(options.outputFile, e);
    }

    if (!signedResult->success && !options.saveWithErrors)
        return signedResult;
    if (!commitOutput(*output, options.outputFile, written))
        return failure(SaveFailed);
    return signedResult->success ? success() : signedResult;
}

RequestApiResultPtr PAdESTypeSigner::addWatermarkToPdf(
    PdfMemDocument& document, const SignOptions& options, InternalSignOptions& /*internal*/)
{
    QLOG_VERBOSE << "[M] FileSigner::signPdfFile";
    if (document.GetPageCount() == 0)
        return noPages(options.file);
    if (options.hasWatermark) {
        auto drawn = guarded([&] {
            for (PdfPage* page : choosePages(document, options.watermark.page))
                drawWatermark(page, document, nullptr, options);
        });
        if (drawn)
            return drawn;
    }
    return success();
}

RequestApiResultPtr PAdESTypeSigner::addWatermarkToPdf(const SignOptions& options, InternalSignOptions& internal)
{
    QLOG_VERBOSE << "[M] FileSigner::signPdfFile";
    if (!fileExists(options.file))
        return failure("tr{Файл не существет!}");

    // The stamp is appended as an incremental update: the document's bytes,
    // and with them every signature it already holds, stay as they are.
    std::unique_ptr<PdfIncrementalUpdate> pdf;
    if (auto refused = loadForUpdate(options.file, pdf))
        return refused;
    auto drawn = addWatermarkToPdf(pdf->document(), options, internal);
    if (!drawn->success)
        return drawn;

    auto output = openOutput(options.outputFile);
    if (!output)
        return failure(SaveFailed);
    pdf_long written = 0;
    try {
        PdfOutputDevice file(output->path().c_str(), true);
        pdf->copyOriginal(file);
        // Without a stamp nothing changed: the copy is the document itself.
        if (options.hasWatermark)
            pdf->writeUpdate(file);
        file.Flush();
        written = static_cast<pdf_long>(file.GetLength());
    } catch (const PdfError& e) {
        return writeFailure(options.outputFile, e);
    }
    if (!commitOutput(*output, options.outputFile, written))
        return failure(SaveFailed);
    return success();
}

} // namespace Quor::Crypto
