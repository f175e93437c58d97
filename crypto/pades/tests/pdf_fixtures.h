#pragma once

// Test PDFs and the command-line peers (qpdf, poppler, mupdf, openssl) the
// signing tests check their outputs with.

#include <cstdint>
#include <string>

namespace padestest {

// A PDF with `pages` A4 pages (PDF 1.4, classic cross-reference table), each
// with a line of text; `pages` 0 gives a document without pages.
void makePdf(const std::string& path, int pages, bool withText = true);
// The same document rewritten by qpdf with object streams and a
// cross-reference stream.
void makeObjectStreamPdf(const std::string& path, int pages);

struct CommandResult {
    int status = -1;    // exit status, -1 when it did not exit normally
    std::string output; // standard output and standard error together
};
// Runs a shell command line (arguments quoted by the caller with quote()).
CommandResult run(const std::string& command);
std::string quote(const std::string& argument);

// The offset after the last "startxref" keyword of the file's bytes.
std::uint64_t lastStartXRef(const std::string& bytes);

} // namespace padestest
