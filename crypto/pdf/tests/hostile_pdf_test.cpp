// PDFs an attacker would send: signatures wrapped or transplanted into other
// documents, byte ranges outside signature fields, copies of a signature,
// structures that are deep, looping or huge. Each gets its verdict in
// bounded time (the test's time limit) and none verifies what was not signed.

#include "crypto_test_support.h"
#include "quor/crypto/PdfReader.h"
#include "quor/crypto/SignTypeDeterminator.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = boost::filesystem;
using namespace Quor::Crypto;

namespace {

const std::string BadRange = "tr{Неверный диапазон байтов подписи:} [";
const std::string NoSignature = "tr{This PDF file does not contain a signature.}";

enum class Errors {
    Any,         // the verifier's own texts
    BadRange,    // the last one is the bad-range text
    NoSignature, // only "no signature"
    Refused,     // one text, the reader's: the file is not read at all
};

struct Hostile {
    const char* kind;
    std::vector<bool> verdicts; // signers in order, verified or not
    Errors errors;
};
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.kind; }

std::vector<bool> verdicts(const ResultWithSigners& r)
{
    std::vector<bool> out;
    if (r.signInfoList) {
        for (const auto& s : *r.signInfoList)
            out.push_back(s && s->verified);
    }
    return out;
}

std::string joined(const std::list<std::string>& errors)
{
    std::string out;
    for (const std::string& e : errors)
        out += e + "\n";
    return out;
}

class HostilePdf : public ::testing::TestWithParam<Hostile> { };

TEST_P(HostilePdf, GetsItsVerdictAndVerifiesNothingUnsigned)
{
    quortest::TempDir dir;
    const fs::path pdf = dir.fsPath() / "hostile.pdf";
    std::string out;
    ASSERT_EQ(cryptotest::makeHostilePdf(GetParam().kind, pdf, &out), 0) << out;

    const VerifySignResultPtr r = SignTypeDeterminator().verifySign(pdf, CryptoProvider::CryptoPro);
    ASSERT_TRUE(r);
    EXPECT_EQ(verdicts(*r), GetParam().verdicts) << joined(r->errors);
    switch (GetParam().errors) {
    case Errors::Any:
        break;
    case Errors::BadRange:
        ASSERT_FALSE(r->errors.empty());
        EXPECT_EQ(r->errors.back().rfind(BadRange, 0), 0u) << joined(r->errors);
        break;
    case Errors::NoSignature:
        EXPECT_EQ(r->errors, std::list<std::string>{NoSignature});
        break;
    case Errors::Refused:
        EXPECT_FALSE(r->signInfoList);
        ASSERT_EQ(r->errors.size(), 1u) << joined(r->errors);
        EXPECT_NE(r->errors.front(), NoSignature);
        EXPECT_THROW(PdfReader{pdf}, PdfReadError);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostilePdf,
    ::testing::Values(
        // The signer is named, never verified: the range is not the
        // document's own.
        Hostile{"wrapped", {false}, Errors::BadRange},
        // A correct range over other bytes: the signature fails.
        Hostile{"transplant", {false}, Errors::Any},
        // A /ByteRange outside any signature field is no signature.
        Hostile{"page-range", {}, Errors::NoSignature},
        // Text in a comment of a file that does not load is never read.
        Hostile{"comment", {}, Errors::Refused},
        // Copies of the signature dictionary that no field holds: one signer.
        Hostile{"orphans", {true}, Errors::Any},
        // The first signature's range and CMS in a second field: only the
        // first verifies.
        Hostile{"reused-range", {true, false}, Errors::BadRange}, Hostile{"deep-nesting", {}, Errors::Refused},
        Hostile{"nesting-150", {}, Errors::Refused}, Hostile{"page-cycle", {}, Errors::Refused},
        Hostile{"prev-cycle", {}, Errors::Refused}, Hostile{"many-fields", {true}, Errors::Any},
        // An object stream that expands a thousandfold is refused before it is
        // decoded into memory.
        Hostile{"stream-bomb", {}, Errors::Refused}),
    [](const auto& i) {
        std::string name = i.param.kind;
        for (char& c : name)
            c = c == '-' ? '_' : c;
        return name;
    });

// A named pipe is never opened for reading in a way that waits for a writer.
TEST(HostilePdfFile, NamedPipeIsRefusedWithoutBlocking)
{
    quortest::TempDir dir;
    const fs::path pipe = dir.fsPath() / "pipe.pdf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto formats = SignTypeDeterminator::getSignFormats(pipe);
    ASSERT_FALSE(formats.empty());
    const VerifySignResultPtr r = SignTypeDeterminator().verifySign(pipe, CryptoProvider::CryptoPro);
    EXPECT_FALSE(r->signInfoList);
    ASSERT_EQ(r->errors.size(), 1u) << joined(r->errors);
    EXPECT_NE(r->errors.front().find("not a regular file"), std::string::npos) << r->errors.front();
}

} // namespace
