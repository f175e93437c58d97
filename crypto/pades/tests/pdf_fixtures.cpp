/*
 * Builds the test PDFs with PoDoFo, using qpdf for the object-stream variant, and runs shell
 * commands for the tests with standard error merged into the returned output.
 */
#include "pdf_fixtures.h"

#include "quor_test_support.h"

#include <podofo/podofo.h>

#include <cstdio>
#include <stdexcept>

namespace padestest {

using namespace PoDoFo;

void makePdf(const std::string& path, int pages, bool withText)
{
    PdfMemDocument document;
    for (int i = 0; i < pages; ++i) {
        PdfPage* page = document.CreatePage(PdfPage::CreateStandardPageSize(ePdfPageSize_A4));
        if (!withText)
            continue;
        PdfPainter painter;
        painter.SetPage(page);
        PdfFont* font = document.CreateFont("Helvetica");
        font->SetFontSize(14);
        painter.SetFont(font);
        painter.DrawText(56, 780, ("Contract page " + std::to_string(i + 1)).c_str());
        painter.FinishPage();
    }
    // Pages are fetched only for the zero-page case, so that the written file still has a page
    // tree.
    if (pages == 0) {
        // PoDoFo leaves an empty page tree; a document without pages still
        // has one.
        document.GetPagesTree();
    }
    document.SetWriteMode(ePdfWriteMode_Clean);
    document.Write(path.c_str());
}

void makeObjectStreamPdf(const std::string& path, int pages)
{
    const std::string plain = path + ".plain.pdf";
    makePdf(plain, pages);
    const auto result = run("qpdf --object-streams=generate " + quote(plain) + " " + quote(path));
    // The plain intermediate file is removed before the status check, so it is gone on failure as
    // well.
    std::remove(plain.c_str());
    if (result.status != 0)
        throw std::runtime_error("qpdf failed: " + result.output);
}

CommandResult run(const std::string& command)
{
    // "2>&1" sends standard error into the captured output.
    const quortest::CommandResult r = quortest::runCommand(command + " 2>&1");
    return {r.status, r.out};
}

std::string quote(const std::string& argument) { return quortest::shellQuote(argument); }

std::string mutoolShow(const std::string& pdf, const std::string& what)
{
    return run("mutool show " + quote(pdf) + " " + what).output;
}

std::string errorsOf(const Quor::Crypto::RequestApiResultPtr& result)
{
    if (!result)
        return "(empty result)";
    std::string text = result->success ? "success" : "failure";
    for (const auto& e : result->errors)
        text += " | " + e;
    return text;
}

std::uint64_t lastStartXRef(const std::string& bytes)
{
    const auto at = bytes.rfind("startxref");
    if (at == std::string::npos)
        return 0;
    // Skips the nine letters of "startxref"; stoull passes over the line break, so
    // "startxref\n1234\n%%EOF" gives 1234. With no keyword the result is 0.
    return std::stoull(bytes.substr(at + 9, 32));
}

} // namespace padestest
