// The sign-date placeholder and the log form of requests and replies.

#include "quor/crypto/InternalSignOptions.h"
#include "requestHelpers.h"

#include <boost/regex.hpp>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace Quor::Crypto {
void addSignTime(std::string& text, boost::regex& pattern, InternalSignOptions& internal);
}

namespace {

struct DateCase {
    const char* name;
    std::string line;
    std::string expected;
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class SignDate : public ::testing::TestWithParam<DateCase> { };

TEST_P(SignDate, FillsThePlaceholder)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    boost::regex pattern(R"((.*)<\s*sign_date\s*:(.*)>(.*))");
    Quor::Crypto::InternalSignOptions internal;
    internal.signTime = 1741132800; // 2025-03-05 00:00:00 UTC
    std::string text = GetParam().line;
    Quor::Crypto::addSignTime(text, pattern, internal);
    EXPECT_EQ(text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, SignDate,
    ::testing::Values(DateCase{"Russian", "Подписано <sign_date:%d.%m.%Y>", "Подписано 05.03.2025"},
        DateCase{"Spaces", "< sign_date : %Y >", " 2025 "},
        DateCase{"EscapedPercent", "100%% <sign_date:%Y>", "100% 2025"},
        DateCase{"OtherBrackets", "<b>bold</b>", "<b>bold</b>"},
        // Far longer than the buffer allows: the line stays.
        DateCase{
            "TooLong", "<sign_date:%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c>", "<sign_date:%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c>"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(LogForm, LongStringsAreShortenedAndPasswordsMasked)
{
    using Quor::Crypto::json;
    const std::string big(300, 'a');
    const json shown = Quor::Crypto::forLog(json{{"args", {{"data", big}, {"pass", "p"}, {"list", {big, "ok"}}}}});
    const std::string shortened = std::string(64, 'a') + "... (300 bytes)";
    EXPECT_EQ(shown, (json{{"args", {{"data", shortened}, {"pass", "***"}, {"list", {shortened, "ok"}}}}}));
    EXPECT_EQ(Quor::Crypto::forLog(std::string(256, 'b')), std::string(256, 'b'));

    const std::string reply = R"({"data":")" + big + R"(","error":["tr{\"x\"}"]})";
    EXPECT_EQ(Quor::Crypto::replyForLog(reply), R"({"data":")" + shortened + R"(","error":["tr{\"x\"}"]})");
}

} // namespace
