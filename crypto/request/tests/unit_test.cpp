// The sign-date placeholder and the log form of requests and replies.

#include "parseRequest.h"
#include "quor/core/base64.h"
#include "quor/crypto/InternalSignOptions.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "quor_test_support.h"
#include "requestHelpers.h"

#include <boost/regex.hpp>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>

namespace Quor::Crypto {
void addSignTime(std::string& text, boost::regex& pattern, InternalSignOptions& internal);
}

namespace {

// One sign-date case: the name shown for the case, the line before the placeholder is filled, and
// the line expected after.
struct DateCase {
    const char* name;
    std::string line;
    std::string expected;
};
// gtest prints a parameter through PrintTo, so a failing case is shown by its name rather than by
// its strings.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class SignDate : public ::testing::TestWithParam<DateCase> { };

// TZ is forced to UTC so that the fixed sign time formats to the same calendar date on any
// machine.
TEST_P(SignDate, FillsThePlaceholder)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Three groups: the text before the placeholder, the format after the colon, and the text
    // after the closing bracket; spaces are allowed around sign_date.
    boost::regex pattern(R"((.*)<\s*sign_date\s*:(.*)>(.*))");
    Quor::Crypto::InternalSignOptions internal;
    internal.signTime = 1741132800; // 2025-03-05 00:00:00 UTC
    std::string text = GetParam().line;
    Quor::Crypto::addSignTime(text, pattern, internal);
    EXPECT_EQ(text, GetParam().expected);
}

// The Spaces case keeps the spaces inside the format (" %Y " gives " 2025 "). In EscapedPercent
// the text outside the placeholder is formatted too: "%%" comes out as "%". A line without
// sign_date, as in OtherBrackets, stays unchanged.
INSTANTIATE_TEST_SUITE_P(Lines, SignDate,
    ::testing::Values(DateCase{"Russian", "Подписано <sign_date:%d.%m.%Y>", "Подписано 05.03.2025"},
        DateCase{"Spaces", "< sign_date : %Y >", " 2025 "},
        DateCase{"EscapedPercent", "100%% <sign_date:%Y>", "100% 2025"},
        DateCase{"OtherBrackets", "<b>bold</b>", "<b>bold</b>"},
        // Far longer than the buffer allows: the line stays.
        DateCase{
            "TooLong", "<sign_date:%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c>", "<sign_date:%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c>"}),
    [](const auto& i) { return std::string(i.param.name); });

// Strings of 300 bytes become their first 64 characters plus "... (300 bytes)", also inside
// arrays. The 256-byte string passes unchanged, and the pass value is replaced by "***".
TEST(LogForm, LongStringsAreShortenedAndPasswordsMasked)
{
    using Quor::Crypto::json;
    const std::string big(300, 'a');
    const json shown = Quor::Crypto::forLog(json{{"args", {{"data", big}, {"pass", "p"}, {"list", {big, "ok"}}}}});
    const std::string shortened = std::string(64, 'a') + "... (300 bytes)";
    EXPECT_EQ(shown, (json{{"args", {{"data", shortened}, {"pass", "***"}, {"list", {shortened, "ok"}}}}}));
    EXPECT_EQ(Quor::Crypto::forLog(std::string(256, 'b')), std::string(256, 'b'));

    // replyForLog works on the reply text: the long data string is shortened, while the short
    // error entry with escaped quotes is copied exactly.
    const std::string reply = R"({"data":")" + big + R"(","error":["tr{\"x\"}"]})";
    EXPECT_EQ(Quor::Crypto::replyForLog(reply), R"({"data":")" + shortened + R"(","error":["tr{\"x\"}"]})");
    // Text that is cut off inside a string is kept as it is from there on.
    const std::string cut = "{\"a\":1," + std::string(300, ' ') + "\"unterminated";
    // The 300 spaces lie outside any string, so they are not shortened. The unterminated string
    // keeps the rest of the text as it is.
    EXPECT_EQ(Quor::Crypto::replyForLog(cut), cut);
    // Closing the string makes no difference: "unterminated" is short and the spaces are still not
    // a string value.
    EXPECT_EQ(Quor::Crypto::replyForLog(cut + "\""), cut + "\"");
}

} // namespace

namespace {

// One parse case: its name and the request text that is given both to the library parser and to
// the module's parsers.
struct ParseCase {
    const char* name;
    std::string text;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class RequestParsing : public ::testing::TestWithParam<ParseCase> { };

// Long values taken out of the text come back unchanged, and every text
// parses (or fails, with the same message) exactly as the library parses it.
TEST_P(RequestParsing, MatchesTheLibrary)
{
    using Quor::Crypto::json;
    // The expected form is the library's compact dump, or its exception message when the text does
    // not parse.
    std::string expected;
    std::string got;
    try {
        expected = json::parse(GetParam().text).dump();
    } catch (const json::exception& e) {
        expected = e.what();
    }
    try {
        // parseRequest must give the same dump, or throw an exception with exactly the same
        // message.
        got = Quor::Crypto::parseRequest(GetParam().text).dump();
    } catch (const json::exception& e) {
        got = e.what();
    }
    EXPECT_EQ(got, expected);
    // The entry's parse: the values left in the text read back the same.
    try {
        // The in-place parse can leave string values in the text. requestString reads each one
        // back, so after resolving, the tree must equal the library's result.
        json inPlace = Quor::Crypto::parseRequestInPlace(GetParam().text);
        // std::function lets the lambda call itself. It replaces every string with its read-back
        // value and walks into each object and array element.
        std::function<void(json&)> resolve = [&resolve](json& value) {
            if (value.is_string())
                value = std::string(Quor::Crypto::requestString(value));
            else if (value.is_structured())
                for (json& item : value)
                    resolve(item);
        };
        resolve(inPlace);
        got = inPlace.dump();
    } catch (const json::exception& e) {
        got = e.what();
    }
    EXPECT_EQ(got, expected);
}

// 70000 characters: the long cases use it to make values, keys and the method name long.
const std::string kLong(70000, 'Q');

INSTANTIATE_TEST_SUITE_P(Texts, RequestParsing,
    ::testing::Values(ParseCase{"Short", R"({"method":"save_file","args":{"data":"QUJD"}})"},
        ParseCase{"LongValues", R"({"method":"save_file","args":{"data":")" + kLong + R"(","x":[")" + kLong + "b\"]}}"},
        ParseCase{"LongValueWithEscapes", R"({"args":{"data":")" + kLong + R"(\"\\\n\u0416"}, "method":"x"})"},
        ParseCase{"LongKey", "{\"" + kLong + "\" : 1, \"method\":\"" + kLong + "\"}"},
        ParseCase{"LongNonAscii", "{\"args\":\"" + kLong + "\xd0\x96\"}"},
        ParseCase{"BrokenAfterLongValue", R"({"args":{"data":")" + kLong + R"("}, "method": x})"},
        ParseCase{"UnterminatedLongValue", R"({"args":{"data":")" + kLong},
        ParseCase{"TrailingBackslash", R"({"args":{"data":")" + kLong + "\\"},
        ParseCase{"MarkerSpelledInRequest", R"({"args":{"a":"\u0001\u00020","data":")" + kLong + R"("}})"},
        ParseCase{"InPlaceMarkerSpelledInRequest",
            R"({"method":"save_file","args":{"a":"\u0001\u00030","data":")" + kLong + R"("}})"}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace

namespace {

// HOME points at a temporary folder so that the module's settings and log files are made there.
TEST(CommandFile, RunsEachLineButCommentsAndBlankLines)
{
    quortest::TempDir dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    // A comment line, a blank line, one request, and a line with a single slash, which is not a
    // comment.
    quortest::writeFile(dir.fsPath() / "commands", "// a comment\n\n{\"method\":\"log\",\"args\":1}\n/\n");
    const std::string transcript = Quor::Crypto::executeCommandsFromFile((dir.fsPath() / "commands").string());
    // Only the request and the slash line produce replies, each followed by a blank line. The
    // slash line fails to parse and reports a JSON Exception error.
    EXPECT_EQ(
        transcript.rfind("{\"data\":null,\"error\":null}\n\n{\"data\":null,\"error\":[\"tr{JSON Exception:} ", 0), 0u)
        << transcript;
    EXPECT_EQ(transcript.substr(transcript.size() - 2), "\n\n");
    // A file that cannot be read gives an empty transcript.
    EXPECT_EQ(Quor::Crypto::executeCommandsFromFile((dir.fsPath() / "missing").string()), "");
}

} // namespace

namespace {

// save_file decodes its text a piece (2^20 characters) at a time: a valid
// text gives the file what decoding it whole gives; a text that is not valid
// Base64 as a whole, wherever its fault lies, writes nothing.
struct SaveCase {
    const char* name;
    std::string text;
    // Defaults to false, so every invalid case leaves it out.
    bool valid = false;
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveFromBase64 : public ::testing::TestWithParam<SaveCase> { };

TEST_P(SaveFromBase64, WritesWhatDecodingTheWholeTextGives)
{
    // With HOME in the temporary folder, the module's .Quor folder is the only other entry that
    // folder can get.
    quortest::TempDir dir;
    ::setenv("HOME", dir.path().c_str(), 1);
    const std::string target = (dir.fsPath() / "saved").string();
    std::string result;
    // The file name is passed Base64-encoded. The entry returns true even when the data is
    // rejected, and the failure is shown only in the reply.
    ASSERT_TRUE(Quor::Crypto::executeJsonRequest(R"({"method":"save_file","args":{"file":")" +
            Quor::Core::base64::encode(target) + R"(","data":")" + GetParam().text + R"("}})",
        result));
    if (GetParam().valid) {
        EXPECT_EQ(result, R"({"data":true,"error":null})");
        EXPECT_TRUE(quortest::readFile(target) == Quor::Core::base64::decode(GetParam().text));
    } else {
        // A rejected text gives data false and an empty error list.
        EXPECT_EQ(result, R"({"data":false,"error":[]})");
        // Only .Quor is present, so no target file was made, not even a partial one.
        EXPECT_EQ(quortest::namesIn(dir.fsPath()), std::vector<std::string>{".Quor"});
    }
}

// The piece size, 1048576 characters of Base64 text.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Valid Base64 of `bytes` pseudo-random bytes, with `change` applied.
std::string text(std::size_t bytes, const std::function<void(std::string&)>& change = {})
{
    // xorshift32 with a fixed seed, so every run encodes the same bytes.
    std::string data(bytes, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    // The encoded length is 4 × ceil(bytes / 3) characters, with '=' padding when bytes is not a
    // multiple of 3.
    std::string encoded = Quor::Core::base64::encode(data);
    if (change)
        change(encoded);
    return encoded;
}

// ExactlyTwoPieces: 1572864 bytes encode to 2097152 characters, exactly two pieces with no
// padding. SeveralPieces: 2098152 bytes give 2797536 characters, running into a third piece. The
// invalid cases use 2097152 bytes, which give 2796204 characters ending in one '=', and place
// their fault at or next to the first piece boundary. Cutting 2 characters leaves a length that is
// 2 mod 4.
INSTANTIATE_TEST_SUITE_P(Texts, SaveFromBase64,
    ::testing::Values(SaveCase{"Empty", "", true}, SaveCase{"SeveralPieces", text(kPiece * 2 + 1000), true},
        SaveCase{"ExactlyTwoPieces", text(kPiece / 4 * 6), true},
        SaveCase{"InvalidInSecondPiece", text(kPiece * 2, [](std::string& t) { t[kPiece + 10] = '*'; })},
        SaveCase{"InvalidAtPieceStart", text(kPiece * 2, [](std::string& t) { t[kPiece] = '!'; })},
        SaveCase{"InvalidEndingFirstPiece", text(kPiece * 2, [](std::string& t) { t[kPiece - 1] = '-'; })},
        SaveCase{"PaddingEndsFirstPiece", text(kPiece * 2, [](std::string& t) { t[kPiece - 1] = '='; })},
        SaveCase{
            "TwoPaddingsEndFirstPiece", text(kPiece * 2, [](std::string& t) { t[kPiece - 1] = t[kPiece - 2] = '='; })},
        SaveCase{"CutInLastQuad", text(kPiece * 2, [](std::string& t) { t.resize(t.size() - 2); })}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
