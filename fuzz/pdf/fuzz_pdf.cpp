// libFuzzer target over raw PDF bytes: every input is written to a file
// named *.pdf and goes through format detection and the PDF verifier, as a
// document the editor verifies would. The verifier's cryptography is a stub
// that reads every signed byte it is given, so that a byte range reaching
// outside the file is a finding; a signer the stub never verified that comes
// back verified is one too.

#include "quor/crypto/PdfReader.h"
#include "quor/crypto/PdfSignVerifycator.h"
#include "quor/crypto/SignTypeDeterminator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Quor::Crypto;

namespace {

std::string file;

// Reads the signed bytes; names no signer and verifies nothing.
class TouchingVerify : public IVerify {
public:
    VerifySignResultPtr verifyAttachedSign(const std::vector<unsigned char>& message) override
    {
        return verifyDetachedSign(message, {});
    }
    VerifySignResultPtr verifyDetachedSign(
        const std::vector<unsigned char>& signature, const std::vector<unsigned char>& data) override
    {
        unsigned sum = 0;
        for (unsigned char c : data)
            sum += c;
        return stub(signature, sum);
    }
    VerifySignResultPtr verifyDetachedStream(
        const std::vector<unsigned char>& signature, const DataSource& source) override
    {
        unsigned sum = 0;
        DataPiece part;
        while (source(part) && part.size > 0) {
            for (std::size_t i = 0; i < part.size; ++i)
                sum += part.data[i];
        }
        return stub(signature, sum);
    }

private:
    static VerifySignResultPtr stub(const std::vector<unsigned char>& signature, unsigned sum)
    {
        for (unsigned char c : signature)
            sum += c;
        auto result = std::make_shared<ResultWithSigners>();
        result->signInfoList = std::make_shared<SignInfoList>();
        result->errors.push_back("stub " + std::to_string(sum & 1));
        return result;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/quor-fuzz-pdf-XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    ::setenv("HOME", folder, 1);
    file = std::string(folder) + "/input.pdf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    SignTypeDeterminator::getSignFormats(file);
    const VerifySignResultPtr result = PdfSignVerifycator(std::make_shared<TouchingVerify>()).verify(file);
    if (!result)
        std::abort();
    if (result->signInfoList) {
        for (const auto& signer : *result->signInfoList) {
            if (signer && signer->verified)
                std::abort();
        }
    }
    try {
        PdfReader reader(file);
        for (const PdfSignature& s : reader.signatures()) {
            if (s.rangeValid && (s.range[0] != 0 || s.range[2] + s.range[3] > reader.size()))
                std::abort();
        }
    } catch (const PdfReadError&) {
    }
    ::unlink(file.c_str());
    return 0;
}
