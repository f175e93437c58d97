// The request frame as the editor meets it: the probe module is loaded with
// dlopen and driven through its exported aliases.

#include "home_env.h"
#include "module_loader.h"
#include "quor/core/logger_setup.h"
#include "quor/frame/frame.h"
#include "quor_test_support.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// One loaded probe module, shared by every test in the process. It is loaded on first use inside a
// test, after the global test environment has been set up.
quorhost::Module& probe()
{
    static quorhost::Module m(PROBE_A_PATH);
    return m;
}

using quortest::PluginCall;

// Both helpers send the same request to the probe. The suites below use viaEntry for the
// entry-function path and viaObject for the factory-made object path.
PluginCall viaEntry(const std::string& request) { return quortest::callPlugin(probe(), request, true); }
PluginCall viaObject(const std::string& request) { return quortest::callPlugin(probe(), request); }

// One request with its expected outcome. When reply is empty, the reply is instead checked to be
// an error envelope whose single message starts with prefix. returns is the call's expected
// boolean result.
struct Case {
    const char* name;
    std::string request;
    std::string reply;  // exact reply, or
    std::string prefix; // the start of the single error message
    bool returns;
};

// The reply to any request that is not an object holding both method and args, as the cases show
// for arrays, strings and objects missing either member.
const std::string kEnvelope = R"({"data":null,"error":["Request not contains param 'method' or 'args'"]})";

// Covers the envelope check (a null args still counts as present), type and parse errors (given
// only a prefix, since their full text comes from the parser), exact case-sensitive method lookup,
// the mapping of thrown exceptions, and reply serialization with sorted keys, compact output and
// raw UTF-8. Only nothing_for_do returns false.
std::vector<Case> cases()
{
    return {
        {"empty_object", "{}", kEnvelope, "", true},
        {"method_without_args", R"({"method":"echo"})", kEnvelope, "", true},
        {"args_without_method", R"({"args":1})", kEnvelope, "", true},
        {"top_level_array", "[1,2]", kEnvelope, "", true},
        {"top_level_string", R"("x")", kEnvelope, "", true},
        {"args_null_passes", R"({"method":"echo","args":null})", R"({"data":null,"error":null})", "", true},
        {"method_number", R"({"method":5,"args":1})", "",
            "JSON Exception: [json.exception.type_error.302] type must be string, but is number", true},
        {"empty_text", "", "", "JSON Exception: [json.exception.parse_error.101]", true},
        {"malformed", "{\"method\":", "", "JSON Exception: [json.exception.parse_error.101]", true},
        {"trailing_garbage", R"({"method":"echo","args":1} x)", "", "JSON Exception: [json.exception.parse_error.101]",
            true},
        {"unknown_method", R"({"method":"frob","args":1})",
            R"({"data":null,"error":["Unknown input JSON method: frob"]})", "", true},
        {"method_case_matters", R"({"method":"ECHO","args":1})",
            R"({"data":null,"error":["Unknown input JSON method: ECHO"]})", "", true},
        {"std_exception", R"({"method":"throw_std","args":1})", R"({"data":null,"error":["Exception: boom"]})", "",
            true},
        {"other_exception", R"({"method":"throw_other","args":1})", R"({"data":null,"error":["Unknown exception"]})",
            "", true},
        {"sorted_compact_raw_utf8", R"({"method":"echo","args":{"b":1,"a":[1, "жук"], "c": {"z":null,"y":true}}})",
            R"({"data":{"a":[1,"жук"],"b":1,"c":{"y":true,"z":null}},"error":null})", "", true},
        {"extra_members_ignored", R"({"zzz":0,"method":"echo","args":"x"})", R"({"data":"x","error":null})", "", true},
        {"nothing_for_do", R"({"method":"silent","args":1})", R"({"data":null,"error":["Nothing for do."]})", "",
            false},
    };
}

// The bool parameter picks the path: true drives the factory-made object, false the entry
// function.
class FrameCases : public ::testing::TestWithParam<bool> { };

TEST_P(FrameCases, RepliesAsTheEditorExpects)
{
    const bool object = GetParam();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const PluginCall r = object ? viaObject(c.request) : viaEntry(c.request);
        EXPECT_EQ(r.returned, c.returns);
        // Parser-made messages are checked by shape instead of exact text: data null, exactly one
        // error, the expected prefix, a single line, and data written before error.
        if (!c.reply.empty()) {
            EXPECT_EQ(r.reply, c.reply);
        } else {
            const auto j = nlohmann::json::parse(r.reply);
            ASSERT_TRUE(j["data"].is_null());
            ASSERT_TRUE(j["error"].is_array());
            ASSERT_EQ(j["error"].size(), 1u);
            // rfind with position 0 can only match at the start, so a result of 0 means the
            // message begins with prefix.
            EXPECT_EQ(j["error"][0].get<std::string>().rfind(c.prefix, 0), 0u) << r.reply;
            EXPECT_EQ(r.reply.find('\n'), std::string::npos);
            EXPECT_LT(r.reply.find("\"data\""), r.reply.find("\"error\""));
        }
    }
}

// The name generator turns the bool into the suffixes entry and object.
INSTANTIATE_TEST_SUITE_P(EntryAndObject, FrameCases, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "object" : "entry"; });

TEST(Frame, NothingForDoReplacesThePreviousReply)
{
    const std::string first = R"({"method":"echo","args":[1,2]})";
    const std::string silent = R"({"method":"silent","args":1})";
    const std::string nothing = R"({"data":null,"error":["Nothing for do."]})";

    // An object that already holds a reply.
    auto plugin = probe().factory()();
    // A successful echo first, so the silent call below must overwrite a reply the object already
    // holds instead of filling an empty one.
    ASSERT_TRUE(plugin->executeRequest(first.data(), first.size()));
    EXPECT_STREQ(plugin->getResultString(), R"({"data":[1,2],"error":null})");
    // The silent method writes no result, so executeRequest returns false and the reply becomes
    // the Nothing for do envelope, not the previous reply.
    EXPECT_FALSE(plugin->executeRequest(silent.data(), silent.size()));
    EXPECT_STREQ(plugin->getResultString(), nothing.c_str());

    // The entry function called with a result string that holds text.
    std::string result = "previous reply";
    // The entry function likewise replaces whatever text the caller's string held.
    EXPECT_FALSE(probe().entry()(silent, result));
    EXPECT_EQ(result, nothing);
}

TEST(Frame, HookRunsAfterTheCallRecordAndBeforeDispatch)
{
    // An unknown method still goes through the call record and the hook before dispatch fails, so
    // all three records reach the module's log under HOME.
    const PluginCall unknown = viaEntry(R"({"method":"hook_order","args":1})");
    EXPECT_EQ(unknown.reply, R"({"data":null,"error":["Unknown input JSON method: hook_order"]})");
    const std::string log = quortest::readFile(std::string(std::getenv("HOME")) + "/.Quor/logs/QuorProbeA.log");
    // Searching backwards from the last warning finds the records of this same call, not those of
    // earlier tests writing to the same file. The call record must come before the hook's record.
    const auto warning = log.rfind("Unknown input JSON method: hook_order");
    ASSERT_NE(warning, std::string::npos) << log;
    const auto hook = log.rfind("QuorProbeA before dispatch", warning);
    const auto call = log.rfind("QuorProbeA call.", warning);
    ASSERT_NE(hook, std::string::npos) << log;
    ASSERT_NE(call, std::string::npos) << log;
    EXPECT_LT(call, hook);

    // What it throws is answered like a handler's exception.
    EXPECT_EQ(viaEntry(R"({"method":"fail_next_hook","args":1})").reply, R"({"data":null,"error":null})");
    // The state set through the entry function is seen on the object path. The failing call still
    // returns true with the exception's message, and the next echo succeeds, so the failure lasts
    // one call.
    const PluginCall failed = viaObject(R"({"method":"echo","args":1})");
    EXPECT_TRUE(failed.returned);
    EXPECT_EQ(failed.reply, R"({"data":null,"error":["Exception: hook failed"]})");
    EXPECT_EQ(viaEntry(R"({"method":"echo","args":1})").reply, R"({"data":1,"error":null})");
}

TEST(Frame, ExecuteRequestReadsExactlySizeBytes)
{
    const std::string json = R"({"method":"echo","args":"exact"})";
    // A buffer of exactly the request's bytes, no terminating NUL (under
    // ASan any read past it is reported).
    std::unique_ptr<char[]> buffer(new char[json.size()]);
    std::memcpy(buffer.get(), json.data(), json.size());
    auto plugin = probe().factory()();
    EXPECT_TRUE(plugin->executeRequest(buffer.get(), json.size()));
    EXPECT_STREQ(plugin->getResultString(), R"({"data":"exact","error":null})");
    // getResultLength must agree with the NUL-terminated length of getResultString.
    EXPECT_EQ(plugin->getResultLength(), std::strlen(plugin->getResultString()));

    // Bytes after `size` are not part of the request.
    const std::string longer = json + "}}garbage";
    // Only json.size() bytes of the longer buffer are passed. The trailing braces and garbage
    // would cause a parse error if they were read.
    EXPECT_TRUE(plugin->executeRequest(longer.data(), json.size()));
    EXPECT_STREQ(plugin->getResultString(), R"({"data":"exact","error":null})");

    // A NUL inside the range stays part of the text: the parser sees it
    // inside the string and rejects the unescaped control character.
    const std::string withNul = std::string(R"({"method":"echo","args":"a)") + '\0' + R"(b"})";
    EXPECT_TRUE(plugin->executeRequest(withNul.data(), withNul.size()));
    // U+0000 appears in the parser's message about the NUL. This shows the NUL reached the parser
    // inside the string instead of ending the text early.
    EXPECT_NE(std::string(plugin->getResultString()).find("U+0000"), std::string::npos) << plugin->getResultString();

    // An empty request is a parse error, not a crash.
    EXPECT_TRUE(plugin->executeRequest(nullptr, 0));
    EXPECT_NE(std::string(plugin->getResultString()).find("parse_error"), std::string::npos);
}

TEST(Frame, InvalidUtf8NeverEscapesAsAnException)
{
    // An unknown method whose name is not valid UTF-8: the reply cannot
    // carry it verbatim, yet it must still be a well-formed reply.
    const std::string request = "{\"method\":\"fr\xff\xfeob\",\"args\":1}";
    for (bool object : {false, true}) {
        const PluginCall r = object ? viaObject(request) : viaEntry(request);
        // The expected message is a JSON exception, not the unknown-method text, yet the whole
        // reply still parses. The message put into the reply must therefore be valid UTF-8.
        EXPECT_TRUE(r.returned);
        const auto j = nlohmann::json::parse(r.reply);
        EXPECT_TRUE(j["data"].is_null());
        EXPECT_EQ(j["error"][0].get<std::string>().rfind("JSON Exception: ", 0), 0u) << r.reply;
    }
    // Echoing invalid UTF-8 back fails the same way.
    const PluginCall echo = viaEntry("{\"method\":\"echo\",\"args\":\"\xc3\"}");
    // Only parseability is checked: the echoed lone lead byte has no continuation, so the reply
    // cannot hold it verbatim.
    EXPECT_NO_THROW(nlohmann::json::parse(echo.reply));
}

TEST(Frame, ExportsAliasesInTheBoostdllSection)
{
    // Checked on the file itself: the aliases are data symbols in "boostdll".
    const auto symbols = quortest::runCommand("objdump -t " + quortest::shellQuote(PROBE_A_PATH) +
        " | grep -cE 'boostdll.*(QuorExecuteJsonRequest|createRequestBuffer|ProbeModuleCppExecFunc|createQuorProbe)$'");
    EXPECT_EQ(symbols.out, "4\n") << symbols.err;
}

TEST(Frame, ExtraAliasesPointAtTheSameEntryAndFactory)
{
    // alias looks up an extra exported name. Casting it to the entry and factory types lets the
    // test compare addresses with the standard ones and call through the factory.
    const auto entry = reinterpret_cast<quorhost::EntryFunction>(probe().alias("ProbeModuleCppExecFunc"));
    const auto factory = reinterpret_cast<quorhost::PluginFactory>(probe().alias("createQuorProbe"));
    EXPECT_EQ(entry, probe().entry());
    EXPECT_EQ(factory, probe().factory());
    EXPECT_EQ(
        quortest::callPlugin(*factory(), R"({"method":"echo","args":"x"})").reply, R"({"data":"x","error":null})");
}

// An input text and the form expected after shortening or masking, shared by the two text suites.
struct LogTextCase {
    const char* name;
    std::string text;
    std::string shown;
};

class ShortenedReply : public ::testing::TestWithParam<LogTextCase> { };

TEST_P(ShortenedReply, CutsLongStringLiteralsInTheText)
{
    EXPECT_EQ(Quor::Core::frame::shortenedReplyForLog(GetParam().text), GetParam().shown);
}

// big is long enough to be cut, and kept is the 64-byte head a cut string keeps. So 300 A's become
// cut: 64 A's followed by "... (300 bytes)". padding lengthens a text without adding string
// literals.
const std::string big(300, 'A');
const std::string kept(64, 'A');
const std::string cut = kept + "... (300 bytes)";
const std::string padding(300, ' ');

// Pins the limit: a 256-byte literal stays whole, while a 300-byte one is cut. Keys are cut like
// values, an escaped quote does not end a literal, and an unterminated literal is left as it is,
// even after an earlier cut.
INSTANTIATE_TEST_SUITE_P(Frame, ShortenedReply,
    ::testing::Values(LogTextCase{"ShortTextUnchanged", R"({"data":"x","error":null})", R"({"data":"x","error":null})"},
        LogTextCase{"LongValue", R"({"data":")" + big + R"(","error":["tr{\"x\"}"]})",
            R"({"data":")" + cut + R"(","error":["tr{\"x\"}"]})"},
        LogTextCase{"Exactly256Kept", "[\"" + std::string(256, 'x') + "\"," + padding + "1]",
            "[\"" + std::string(256, 'x') + "\"," + padding + "1]"},
        LogTextCase{"LongKey", "{\"" + big + "\":1}", "{\"" + cut + "\":1}"},
        LogTextCase{"EscapedQuoteInside", R"(["a\"b",")" + big + R"("])", R"(["a\"b",")" + cut + R"("])"},
        LogTextCase{"Unterminated", "{\"a\":1," + padding + "\"open", "{\"a\":1," + padding + "\"open"},
        LogTextCase{"UnterminatedAfterACut", "[\"" + big + "\",\"open " + big, "[\"" + cut + "\",\"open " + big}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Frame, ShortenedValuesCutLongStringsAndMaskPasswords)
{
    using Quor::Core::frame::json;
    const std::string b256(256, 'b');
    // Long strings and keys are cut the same way. The value of a pass or password member becomes
    // *** whatever its type, even an object. The word pass as an array element is no member name
    // and stays.
    const json shown = Quor::Core::frame::shortenedForLog(
        json{{"args", {{"data", big}, {"pass", "p"}, {"password", {{"nested", "x"}}}, {"list", {big, "pass", b256}}}}});
    EXPECT_EQ(
        shown, (json{{"args", {{"data", cut}, {"pass", "***"}, {"password", "***"}, {"list", {cut, "pass", b256}}}}}));
    // A bare string is cut too, while 256 bytes is still within the limit.
    EXPECT_EQ(Quor::Core::frame::shortenedForLog(big), cut);
    EXPECT_EQ(Quor::Core::frame::shortenedForLog(b256), b256);
}

// A request that does not parse is logged as text: the values of "pass" and
// "password" members are masked in it all the same.
class MaskedText : public ::testing::TestWithParam<LogTextCase> { };

TEST_P(MaskedText, HidesPasswordsInTextThatDoesNotParse)
{
    EXPECT_EQ(Quor::Core::frame::passwordsMaskedForLog(GetParam().text), GetParam().shown);
}

// Masking finds a pass or password key, with whitespace allowed around the colon, followed by a
// string value. That value may hold escaped quotes or be unterminated. Names used as values,
// longer key names and number values are left unchanged.
INSTANTIATE_TEST_SUITE_P(Frame, MaskedText,
    ::testing::Values(LogTextCase{"Password", R"({"args":{"password":"hunter2"},)", R"({"args":{"password":"***"},)"},
        LogTextCase{
            "PassWithSpaces", "{\"pass\" :\n \"s3cr\\\"et\" ,\"file\":\"x\"", "{\"pass\" :\n \"***\" ,\"file\":\"x\""},
        LogTextCase{"Unterminated", R"({"args":{"password":"hunt)", R"({"args":{"password":"***")"},
        LogTextCase{"NamesAsValuesKept", R"(["pass","password",{"passwords":"x"}])",
            R"(["pass","password",{"passwords":"x"}])"},
        LogTextCase{"NumberValueKept", R"({"pass":12,)", R"({"pass":12,)"},
        LogTextCase{"Two", R"({"pass":"a","x":{"password":"b"}} trailing)",
            R"({"pass":"***","x":{"password":"***"}} trailing)"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Frame, ProbeRecordsShowTheShortenedForms)
{
    // The probe logs through shortenedLogForms: the request parsed, the
    // reply as text, both cut.
    const std::string marked = "B" + big;
    const std::string markedCut = "B" + kept.substr(1) + "... (301 bytes)";
    // Replies go back unshortened and unmasked; only the log records are cut or masked.
    EXPECT_EQ(viaEntry(R"({"method":"echo","args":")" + marked + R"("})").reply,
        R"({"data":")" + marked + R"(","error":null})");
    EXPECT_EQ(viaEntry(R"({"method":"echo","args":{"password":"hunter2"}})").reply,
        R"({"data":{"password":"hunter2"},"error":null})");
    // A request that does not parse is shown as one text, passwords masked.
    EXPECT_TRUE(viaEntry("{" + marked).returned);
    // This request lacks its closing brace, so it fails to parse and is logged as text with the
    // password masked.
    EXPECT_TRUE(viaEntry(R"({"method":"echo","args":{"password":"hunter3"})").returned);

    const std::string log = quortest::readFile(std::string(std::getenv("HOME")) + "/.Quor/logs/QuorProbeA.log");
    // The full marked string never reaches the log, neither in the call record nor in the exit
    // record.
    EXPECT_EQ(log.find(marked), std::string::npos);
    // The parsed request is dumped with sorted keys, so args comes before method.
    EXPECT_NE(log.find(R"(call.{"args":")" + markedCut + R"(","method":"echo"})"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(Exit with result: {"data":")" + markedCut + R"(","error":null})"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(call.{"args":{"password":"***"},"method":"echo"})"), std::string::npos) << log;
    // The unparsed text is cut like one long string: "{" plus the 301-byte marked string is 302
    // bytes, of which the first 64 are kept with the total length after them.
    EXPECT_NE(log.find("call.{B" + kept.substr(2) + "... (302 bytes)"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter3"), std::string::npos) << log;
    // Masked text keeps its original member order, unlike the parsed form above.
    EXPECT_NE(log.find(R"(call.{"method":"echo","args":{"password":"***"})"), std::string::npos) << log;
}

// A module record with its own parser and log forms, run in-process: the
// hooks note what they saw, in call order.
std::vector<std::string>& steps()
{
    // Shared record of hook calls in call order. Each test clears it before the call it checks.
    static std::vector<std::string> seen;
    return seen;
}

Quor::Core::frame::json parseNoted(const std::string& text)
{
    steps().push_back("parse");
    return Quor::Core::frame::json::parse(text);
}

std::string requestNoted(const std::string& text, const Quor::Core::frame::json* parsed)
{
    // Notes whether the request record received the parsed document or only the raw text.
    steps().push_back(parsed ? "record parsed " + parsed->dump() : "record text " + text);
    return text;
}

std::string replyNoted(const std::string& reply)
{
    steps().push_back("exit " + reply);
    return reply;
}

Quor::Core::frame::json valueNoted(const Quor::Core::frame::json& value)
{
    steps().push_back("value " + value.dump());
    return value;
}

void hookNoted() { steps().push_back("hook"); }

// The log forms are evaluated only for records that are written.
void logNoted()
{
    // setUpHomeModuleLogging runs its setup once per flag, so repeated executes share one
    // QuorFrameTest.log output at info level.
    static std::once_flag once;
    Quor::Core::log::setUpHomeModuleLogging(once, "QuorFrameTest.log", [] { return Quor::Core::info; });
}

void echoNoted(const Quor::Core::frame::json& request, std::string& result)
{
    steps().push_back("handler");
    // at throws when args is missing. The envelope check before dispatch keeps such a request from
    // reaching this handler.
    Quor::Core::frame::writeSuccess(result, request.at("args"));
}

TEST(Frame, ModuleParsesBeforeTheCallRecordWithItsOwnLogForms)
{
    // The module takes a call-record prefix, its only handler and its log setup. The flags below
    // put the request in the call record, log the exit result, add a hook, and parse with
    // parseNoted before the call record.
    Quor::Core::frame::Module module("call ", {{"echo", &echoNoted}}, &logNoted);
    module.callRecordWithRequest = true;
    module.logExitResult = true;
    module.beforeDispatch = &hookNoted;
    module.parse = &parseNoted;
    module.parseBeforeCallRecord = true;
    // The three log forms, in order: request text or document, reply text and single value.
    module.logForms = {&requestNoted, &replyNoted, &valueNoted};
    std::string result;

    steps().clear();
    EXPECT_TRUE(Quor::Core::frame::execute(module, R"({"method":"echo","args":[1]})", result));
    EXPECT_EQ(result, R"({"data":[1],"error":null})");
    // Parsing comes first, then the record with the parsed document, then the hook, the handler
    // and the exit record with the final reply.
    EXPECT_EQ(steps(),
        (std::vector<std::string>{
            "parse", R"(record parsed {"args":[1],"method":"echo"})", "hook", "handler", "exit " + result}));

    // A request that does not parse is shown as text and answered after the hook.
    steps().clear();
    EXPECT_TRUE(Quor::Core::frame::execute(module, "{oops", result));
    EXPECT_EQ(result.rfind(R"({"data":null,"error":["JSON Exception: [json.exception.parse_error)", 0), 0u) << result;
    // No handler runs. The parse error is answered only after the hook, and the value form is not
    // used.
    EXPECT_EQ(steps(), (std::vector<std::string>{"parse", "record text {oops", "hook", "exit " + result}));

    // The envelope check's error record shows the request in the module's form.
    steps().clear();
    EXPECT_TRUE(Quor::Core::frame::execute(module, R"({"method":"echo"})", result));
    EXPECT_EQ(result, R"({"data":null,"error":["Request not contains param 'method' or 'args'"]})");
    // The envelope error record passes the parsed request through the value form after the hook,
    // and no handler runs.
    EXPECT_EQ(steps(),
        (std::vector<std::string>{
            "parse", R"(record parsed {"method":"echo"})", "hook", R"(value {"method":"echo"})", "exit " + result}));
}

} // namespace

// AddGlobalTestEnvironment takes ownership of the environment, whose setup runs before any test.
// The tests read their log files under the HOME it leaves in place.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);
    return RUN_ALL_TESTS();
}
