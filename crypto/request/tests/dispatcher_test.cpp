// Requests and their replies, byte for byte, through the module's JSON entry
// loaded the way the editor loads it.

#include "module_call.h"
#include "module_loader.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <regex>

namespace fs = boost::filesystem;
using cryptotest::b64;
using cryptotest::call;

namespace {

// One request and the exact reply text expected. returned is the value the entry point should
// report.
struct ReplyCase {
    const char* name;
    std::string request;
    std::string reply;
    bool returned = true;
};
// Makes gtest print the case by its name rather than its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class Replies : public ::testing::TestWithParam<ReplyCase> { };

TEST_P(Replies, ByteForByte)
{
    // Starts at the opposite of the expected value, so a call that never sets the flag fails the
    // second check.
    bool returned = !GetParam().returned;
    EXPECT_EQ(call(GetParam().request, &returned), GetParam().reply);
    EXPECT_EQ(returned, GetParam().returned);
}

// Expected reply for a request that is not an object holding both "method" and "args", including a
// top-level array.
const std::string kEnvelope = R"({"data":null,"error":["tr{Request not contains param 'method' or 'args'}"]})";
// Expected reply when a handler leaves its result empty. Those cases expect the call to report
// false.
const std::string kNothing = R"({"data":null,"error":["tr{Nothing for do.}"]})";

// The unknown lower-case "cryptopro" fails like Native. A missing "file" reaches the readers'
// internal error. The file signing path wraps its empty-signer message in tr{} and the data path
// does not. A string "cosign" makes option parsing throw, and a verify request with neither "file"
// nor "document" leaves the result empty. The final lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Dispatcher, Replies,
    ::testing::Values(ReplyCase{"EmptyObject", "{}", kEnvelope},
        ReplyCase{"ArgsMissing", R"({"method":"version"})", kEnvelope}, ReplyCase{"TopLevelArray", "[1]", kEnvelope},
        ReplyCase{"NumericMethod", R"({"method":1,"args":{}})",
            R"({"data":null,"error":["tr{JSON Exception:} [json.exception.type_error.302] type must be string, but is number"]})"},
        ReplyCase{"UnknownMethod", R"({"method":"frob","args":null})",
            R"({"data":null,"error":["tr{Unknown input JSON method:} frob"]})"},
        ReplyCase{"TrailingText", R"({"method":"log","args":1} x)",
            R"({"data":null,"error":["tr{JSON Exception:} [json.exception.parse_error.101] parse error at line 1, column 27: syntax error while parsing value - invalid literal; last read: '1} x'; expected end of input"]})"},
        ReplyCase{"LogAnything", R"({"method":"log","args":5})", R"({"data":null,"error":null})"},
        ReplyCase{"ProvidersLoaded", R"({"method":"get_providers","args":{}})",
            R"({"data":["CryptoPRO","Native"],"error":null})"},
        ReplyCase{"ListWithoutProvider", R"({"method":"get_list","args":{}})",
            R"({"data":null,"error":["tr{Param 'provider' in 'args' is not exists}"]})"},
        ReplyCase{"ListNative", R"({"method":"get_list","args":{"provider":"Native"}})",
            R"({"data":null,"error":["tr{Certificate storage is null}"]})"},
        ReplyCase{"ListUnknownProvider", R"({"method":"get_list","args":{"provider":"cryptopro"}})",
            R"({"data":null,"error":["tr{Certificate storage is null}"]})"},
        ReplyCase{"Installed", R"({"method":"is_cryptopro_installed","args":{}})", R"({"data":true,"error":null})"},
        ReplyCase{"ExistsWithoutFile", R"({"method":"exists","args":{}})",
            R"({"data":null,"error":["tr{Param 'file' in 'args' is not exists}"]})"},
        ReplyCase{"ExistsFolder", R"({"method":"exists","args":{"file":")" + b64("/tmp") + R"("}})",
            R"({"data":true,"error":null})"},
        ReplyCase{"ExistsMissing", R"({"method":"exists","args":{"file":")" + b64("/no/such/thing") + R"("}})",
            R"({"data":false,"error":null})"},
        ReplyCase{"ReadWithoutFile", R"({"method":"get_file_on_base64","args":{}})",
            R"({"data":null,"error":["tr{parseGetFileOnBase64 internal unhandled error}"]})"},
        ReplyCase{"ReadMissing", R"({"method":"get_file_on_base64","args":{"file":")" + b64("/no/such") + R"("}})",
            R"({"data":null,"error":["tr{Error convert to base64}"]})"},
        ReplyCase{"SaveWithoutData", R"({"method":"save_file","args":{"file":"eA=="}})",
            R"({"data":null,"error":["tr{parseSaveFileFromBase64 internal unhandled error}"]})"},
        ReplyCase{"SignWithoutSignInfo", R"({"method":"sign","args":{"file":"eA=="}})",
            R"({"data":null,"error":["tr{Request without sign_info}"]})"},
        ReplyCase{"SignNativeFile",
            R"({"method":"sign","args":{"file":")" + b64("/no/such.txt") +
                R"(","sign_info":{"provider":"Native","attach_type":"Attached"}}})",
            R"({"data":null,"error":["tr{Объект создания подпись пуст!}"]})"},
        ReplyCase{"SignNativeData", R"({"method":"sign","args":{"document":"YWJj","sign_info":{"provider":"Native"}}})",
            R"({"data":null,"error":["Объект создания подпись пуст!"]})"},
        ReplyCase{"SignBadOptionType", R"({"method":"sign","args":{"sign_info":{"cosign":"yes"}}})", kNothing, false},
        ReplyCase{"VerifyNothing", R"({"method":"verify","args":{"provider":"CryptoPro"}})", kNothing, false},
        ReplyCase{"VerifyAttachedAsString", R"({"method":"verify","args":{"document":"YWJj","attached":"true"}})",
            kNothing, false},
        ReplyCase{"VerifyMessageNative",
            R"({"method":"verify","args":{"document":"YWJj","attached":true,"provider":"Native"}})",
            R"({"chain":[],"data":[],"error":null})"},
        ReplyCase{"ExtractWithoutFile", R"({"method":"extract","args":{"provider":"CryptoPro"}})", kNothing, false},
        ReplyCase{"ExtractWrongExtension", R"({"method":"extract","args":{"file":")" + b64("/x/report.docx") + R"("}})",
            R"({"data":null,"error":["tr{Расширение файла не соответствует подписи!}"]})"},
        ReplyCase{"ExtractNative",
            R"({"method":"extract","args":{"file":")" + b64("/x/a.sig") + R"(","provider":"Native"}})",
            R"({"data":null,"error":["tr{Объект извлечения данных пуст!}"]})"},
        // Without a provider the extraction uses CryptoPro, which reads the file.
        ReplyCase{"ExtractMissingNoProvider", R"({"method":"extract","args":{"file":")" + b64("/x/a.sig") + R"("}})",
            R"({"data":null,"error":["tr{Не удалось прочитать файл}"]})"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Dispatcher, VersionCarriesTheBuildMomentUnderBothNames)
{
    const std::string reply = call(R"({"method":"version","args":{}})");
    // The version text is "1.0.6-" followed by exactly ten digits.
    EXPECT_TRUE(std::regex_match(reply, std::regex(R"(\{"data":"1\.0\.6-\d{10}","error":null\})"))) << reply;
    // The alias answers with the same text, whatever the args hold.
    EXPECT_EQ(call(R"({"method":"tbv_version","args":[]})"), reply);
}

TEST(Dispatcher, NotJsonAnswersTheParserError)
{
    bool returned = false;
    const std::string reply = call("not json", &returned);
    // rfind at position 0 checks only that the reply starts with the parser's error.
    EXPECT_EQ(reply.rfind(R"({"data":null,"error":["tr{JSON Exception:} [json.exception.parse_error.101])", 0), 0u)
        << reply;
    // A parse failure is still answered as a returned reply.
    EXPECT_TRUE(returned);
}

TEST(Dispatcher, PluginObjectNeverAnswersWithThePreviousReply)
{
    quorhost::Module module(QUOR_CRYPTO_MODULE_PATH);
    // The module's environment is set up through the JSON entry before the plug-in object is made.
    call("{}"); // sets up the test environment
    const auto object = module.factory()();
    const std::string version = R"({"method":"version","args":{}})";
    // The version request succeeds and leaves its reply in the object.
    EXPECT_TRUE(object->executeRequest(version.data(), version.size()));
    const std::string verify = R"({"method":"verify","args":{}})";
    EXPECT_FALSE(object->executeRequest(verify.data(), verify.size()));
    // After the failing request, the object must give the empty-result reply, not the version text
    // left from before.
    EXPECT_EQ(std::string(object->getResultString(), object->getResultLength()), kNothing);
}

TEST(Dispatcher, FilesTravelAsBase64AndSavingMakesTheFolders)
{
    quortest::TempDir dir;
    const fs::path target = dir.fsPath() / "a" / "b" / "file.bin";
    // The length is given because the bytes hold a NUL, which would otherwise end the string
    // early.
    const std::string bytes("\0\1\2binary\xff", 10);
    // The target's parent folders a and b do not exist yet, so saving has to create them.
    EXPECT_EQ(call(R"({"method":"save_file","args":{"file":")" + b64(target.string()) + R"(","data":")" + b64(bytes) +
                  R"("}})"),
        R"({"data":true,"error":null})");
    EXPECT_EQ(quortest::readFile(target), bytes);
    // Reading the file back must give the same Base64 text that was sent.
    EXPECT_EQ(call(R"({"method":"get_file_on_base64","args":{"file":")" + b64(target.string()) + R"("}})"),
        R"({"data":")" + b64(bytes) + R"(","error":null})");
}

TEST(Dispatcher, FailedSaveKeepsTheOldFileAndSaysSo)
{
    quortest::TempDir dir;
    // The target is a folder holding a file: it can be neither replaced nor removed.
    const fs::path target = dir.fsPath() / "taken";
    quortest::writeFile(target / "inside", "old");
    // The failed save answers false with an empty error list.
    EXPECT_EQ(call(R"({"method":"save_file","args":{"file":")" + b64(target.string()) + R"(","data":"bmV3"}})"),
        R"({"data":false,"error":[]})");
    EXPECT_EQ(quortest::readFile(target / "inside"), "old");
    // Only the folder remains in the directory, so no temporary copy is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.fsPath()), fs::directory_iterator()), 1);
}

TEST(Dispatcher, LogShowsLongValuesShortenedAndPasswordsMasked)
{
    quortest::TempDir dir;
    const std::string big(100000, 'Z');
    call(R"({"method":"save_file","args":{"file":")" + b64((dir.fsPath() / "big").string()) + R"(","data":")" +
        b64(big) + R"(","password":"secret-value"}})");
    // Reading the running executable gives a long reply, so the reply's log form must be shortened
    // as well.
    call(R"({"method":"get_file_on_base64","args":{"file":")" + b64("/proc/self/exe") + R"("}})");
    // A request that does not parse is logged as text, its passwords masked.
    call(R"({"method":"sign","args":{"sign_info":{"pass":"unparsed-secret","password" : "other-secret"}})");
    // The log is read from the module's file under the test home folder.
    const std::string log = quortest::readFile(cryptotest::homeDir() / ".Quor" / "editor" / "QuorCryptoModule.log");
    EXPECT_EQ(log.find("unparsed-secret"), std::string::npos);
    EXPECT_EQ(log.find("other-secret"), std::string::npos);
    EXPECT_EQ(log.find(b64(big)), std::string::npos);
    // The marker carries the byte count of the whole Base64 text, not of the part kept.
    EXPECT_NE(log.find("... (" + std::to_string(b64(big).size()) + " bytes)"), std::string::npos);
    EXPECT_EQ(log.find("secret-value"), std::string::npos);
    // In the parsed request's log form, the password shows as "***".
    EXPECT_NE(log.find("\"password\":\"***\""), std::string::npos);
    // Nothing in the log is anywhere near the size of the documents.
    std::istringstream lines(log);
    // Every single log line must stay under 2000 bytes, even with a 100000-byte value in the
    // request.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 2000u);
}

} // namespace
