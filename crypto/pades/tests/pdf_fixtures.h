#pragma once

// Test PDFs and the command-line peers (qpdf, poppler, mupdf, openssl) the
// signing tests check their outputs with.

#include "quor/crypto/RequestApiResult.h"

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

// A PDF object shown by mutool; array items count from 1 ("Fields/1").
std::string mutoolShow(const std::string& pdf, const std::string& what);

// "success" or "failure", then " | " and each message: for test failures.
std::string errorsOf(const Quor::Crypto::RequestApiResultPtr& result);

// The offset after the last "startxref" keyword of the file's bytes.
std::uint64_t lastStartXRef(const std::string& bytes);

} // namespace padestest
