// What record texts go through: escaped control characters, and parser
// errors without the excerpt of what was parsed.

#include "../src/log_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace text = Quor::Core::log::text;
using json = nlohmann::json;

namespace {

// Gives the text a log record would carry for a parse failure: the parser's message after "JSON
// Exception: ". Input that parses comes back as "parsed ..." instead, so the marker check below
// fails rather than the case passing by accident.
std::string parseError(const std::string& input)
{
    try {
        const json parsed = json::parse(input);
        return "parsed " + parsed.dump();
    } catch (const json::parse_error& e) {
        return std::string("JSON Exception: ") + e.what();
    }
}

} // namespace

TEST(LogText, ParserExcerptsAreReplacedByTheirLength)
{
    // Each input makes the parser quote an excerpt that holds the secret. The "kept" text must
    // survive the replacement; an empty "kept" always matches, since find("") returns 0. In
    // QuoteTrickInExcerpt the secret is itself text that looks like an expectation suffix, and it
    // must still vanish.
    const struct {
        const char* name;
        std::string input;
        const char* secret;
        const char* kept; // what the message still says after the excerpt
    } cases[] = {
        {"UnterminatedPassword", R"({"method":"x","args":{"pass":"hunter2-secret}})", "hunter2", ""},
        {"ControlCharacterInString", "{\"pass\":\"Pa55\nword\"}", "Pa55", ""},
        {"BadLiteral", R"({"pass":tru3secret})", "tru3", ""},
        {"BadKeyWithExpectation", R"({tru3secret: 1})", "tru3", "; expected string literal"},
        {"QuoteTrickInExcerpt", R"({"pass":"x'; expected end of input)", "expected end of input", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = parseError(c.input);
        // This precondition makes sure each case really quotes an excerpt; without it, the checks
        // that follow could pass on a message that never held the secret.
        ASSERT_NE(message.find("last read: '"), std::string::npos) << message;
        text::prepareRecordText(message);
        EXPECT_EQ(message.find(c.secret), std::string::npos) << message;
        EXPECT_NE(message.find(" bytes not shown"), std::string::npos) << message;
        // Checking rfind at position 0 confirms the prefix is untouched, so only the excerpt was
        // rewritten.
        EXPECT_EQ(message.rfind("JSON Exception: [json.exception.parse_error.", 0), 0u) << message;
        EXPECT_NE(message.find(c.kept), std::string::npos) << message;
    }
}

TEST(LogText, OtherTextIsLeftAlone)
{
    // Each of these must come through byte for byte: "last read" text outside a parser error, a
    // tab, and non-ASCII UTF-8.
    for (const std::string& same : {std::string("Exit with result: {\"data\":\"last read: 'x'\"}"),
             std::string("tab\tstays"), std::string("Отчёт ✓")}) {
        std::string t = same;
        text::prepareRecordText(t);
        EXPECT_EQ(t, same);
    }
}

TEST(LogText, ControlCharactersAreEscaped)
{
    // Newline, carriage return, ESC and DEL become visible escapes, so the forged timestamped line
    // stays inside the first record and cannot pass for a record of its own.
    std::string t = "Unknown input JSON method: x\n2026-01-01 00:00:00.000 ERROR forged\r\x1b[31m\x7f";
    text::prepareRecordText(t);
    EXPECT_EQ(t, "Unknown input JSON method: x\\n2026-01-01 00:00:00.000 ERROR forged\\r\\x1b[31m\\x7f");
}
