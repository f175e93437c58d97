// Reading the signing options from the "args" of a sign request.
#include "quor/core/base64.h"
#include "quor/crypto/SignOptions.h"

#include <gtest/gtest.h>

using namespace Quor::Crypto;
using nlohmann::json;

namespace {

// Encodes test inputs the way the host sends paths, reasons, search strings and stamp text.
std::string b64(const std::string& s) { return Quor::Core::base64::encode(s); }

// Every field of the options as one JSON object, so that a table row can name
// the fields it expects.
json describe(const SignOptions& o)
{
    // Each stamp line becomes an object under the same keys the reader uses, with the alignment
    // written by its enum name.
    json lines = json::array();
    for (const auto& l : o.watermark.strings)
        lines.push_back({{"text", l.text}, {"font", l.font}, {"font_color", l.fontColor}, {"alignment", l.alignment},
            {"font_size", l.fontSize}, {"line_spacing", l.lineSpacing}, {"bold", l.bold}, {"italic", l.italic}});
    const auto& w = o.watermark;
    // Enums are cast to int so that a row can expect -1 for Unknown, which has no JSON name; paths
    // are compared in their string form.
    return {{"strings", lines}, {"page", w.page}, {"x", w.x}, {"y", w.y}, {"x2", w.x2}, {"y2", w.y2},
        {"padding", w.padding}, {"stroke_width", w.strokeWidth}, {"clickable", w.clickable},
        {"split_long_strings", w.splitLongStrings}, {"file", o.file.string()}, {"output_file", o.outputFile.string()},
        {"search_string", o.searchString}, {"tsp_url", o.tspUrl}, {"ocsp_url", o.ocspUrl}, {"reason", o.reason},
        {"document", o.document}, {"signature", o.signature}, {"attach_type", static_cast<int>(o.attachType)},
        {"cades_type", static_cast<int>(o.cadesType)}, {"provider", static_cast<int>(o.provider)}, {"cosign", o.cosign},
        {"cosign_force", o.cosignForce}, {"save_with_errors", o.saveWithErrors}, {"lang", o.lang}};
}

} // namespace

// Each row holds args as the host would send them and the fields expected after reading, in the
// form that describe() gives.
struct ReadCase {
    const char* name;
    json args;
    json expected; // the fields checked, in the form of describe()
};

class SignOptionsRead : public ::testing::TestWithParam<ReadCase> { };

TEST_P(SignOptionsRead, GivesTheExpectedFields)
{
    // get<SignOptions> default-constructs the options and then calls the from_json reader, so
    // fields that a row's args leave out keep the struct defaults.
    SignOptions options = GetParam().args.get<SignOptions>();
    const json got = describe(options);
    // Only the keys a row names are compared, which keeps rows short and leaves other fields
    // unchecked; at() throws on a key that describe() does not produce.
    for (const auto& [key, value] : GetParam().expected.items())
        EXPECT_EQ(got.at(key), value) << key;
}

// A non-ASCII reason checks that Base64 decoding returns the UTF-8 bytes unchanged, while document
// and signature, which are not decoded, stay as the given text.
const std::string kRussianReason = "Согласовано с юридическим отделом";

// In the defaults row cades_type is 0 because CadesBes is the field default, while attach_type and
// provider start as Unknown. Names are compared exactly, so lower-case detached reads as Unknown;
// a number such as cades_type 1 matches no name and falls to the first listed value, Unknown, and
// alignment right likewise becomes Left. A sign_info that is not an object is skipped, but
// top-level keys are still read. Numbers are converted by the JSON library: page 2.9 truncates to
// 2, and true read as a float gives 1.0.
INSTANTIATE_TEST_SUITE_P(Args, SignOptionsRead,
    ::testing::Values(
        ReadCase{"EmptySignInfoGivesDefaults", {{"sign_info", json::object()}},
            {{"attach_type", -1}, {"cades_type", 0}, {"provider", -1}, {"save_with_errors", true}, {"lang", "ru"},
                {"reason", "Причина не указана"}, {"file", ""}, {"output_file", ""}, {"cosign", false},
                {"cosign_force", false}, {"strings", json::array()}, {"page", -1}, {"x", -1.0}, {"padding", 5.0},
                {"stroke_width", 2.0}, {"clickable", false}, {"split_long_strings", true}}},
        ReadCase{"EnumsByExactName",
            {{"sign_info", {{"attach_type", "PAdES"}, {"cades_type", "CadesXLongType1"}, {"provider", "CryptoPro"}}}},
            {{"attach_type", 2}, {"cades_type", 1}, {"provider", 1}}},
        ReadCase{"LowerCaseAttachTypeIsUnknown", {{"sign_info", {{"attach_type", "detached"}, {"cades_type", 1}}}},
            {{"attach_type", -1}, {"cades_type", -1}}},
        ReadCase{"OutputFileDefaultsToFile", {{"sign_info", json::object()}, {"file", b64("/tmp/a b.docx")}},
            {{"file", "/tmp/a b.docx"}, {"output_file", "/tmp/a b.docx"}}},
        ReadCase{"OutputFileGiven",
            {{"sign_info", json::object()}, {"file", b64("/tmp/a")}, {"output_file", b64("/tmp/b.sig")}},
            {{"file", "/tmp/a"}, {"output_file", "/tmp/b.sig"}}},
        ReadCase{"Base64TextsDecoded",
            {{"sign_info", {{"search_string", b64("Иванов")}, {"tsp_url", "http://tsp"}, {"ocsp_url", "o"}}},
                {"reason", b64(kRussianReason)}, {"lang", "en"}, {"document", "ZGF0YQ=="}, {"signature", "c2ln"}},
            {{"search_string", "Иванов"}, {"tsp_url", "http://tsp"}, {"ocsp_url", "o"}, {"reason", kRussianReason},
                {"lang", "en"}, {"document", "ZGF0YQ=="}, {"signature", "c2ln"}}},
        ReadCase{"SignInfoNotObjectReadsNothingThere", {{"sign_info", "x"}, {"lang", "en"}},
            {{"attach_type", -1}, {"lang", "en"}}},
        ReadCase{"FlagsRead", {{"sign_info", {{"cosign", true}, {"cosign_force", true}, {"save_with_errors", false}}}},
            {{"cosign", true}, {"cosign_force", true}, {"save_with_errors", false}}},
        ReadCase{"PageTruncatesAndBooleanIsNumber",
            {{"sign_info", {{"watermark", {{"page", 2.9}, {"x", true}, {"y2", 7}, {"clickable", true}}}}}},
            {{"page", 2}, {"x", 1.0}, {"y2", 7.0}, {"clickable", true}}},
        ReadCase{"WatermarkNotObjectKeepsDefaults", {{"sign_info", {{"watermark", "stamp"}}}},
            {{"strings", json::array()}, {"page", -1}, {"padding", 5.0}}},
        ReadCase{"NumberLineGetsDefaults", {{"sign_info", {{"watermark", {{"strings", {7}}}}}}},
            {{"strings",
                {{{"text", ""}, {"font", "Courier New"}, {"font_color", "#6480e8"}, {"alignment", "Left"},
                    {"font_size", 9.0}, {"line_spacing", 0.0}, {"bold", false}, {"italic", false}}}}}},
        ReadCase{"LineFieldsRead",
            {{"sign_info",
                {{"watermark",
                    {{"strings",
                        {{{"text", b64("Подписано")}, {"font", "Arial"}, {"font_color", "#000000"},
                             {"alignment", "Right"}, {"font_size", 12}, {"line_spacing", 1.5}, {"bold", true},
                             {"italic", true}},
                            {{"alignment", "right"}}}}}}}}},
            {{"strings",
                {{{"text", "Подписано"}, {"font", "Arial"}, {"font_color", "#000000"}, {"alignment", "Right"},
                     {"font_size", 12.0}, {"line_spacing", 1.5}, {"bold", true}, {"italic", true}},
                    {{"text", ""}, {"font", "Courier New"}, {"font_color", "#6480e8"}, {"alignment", "Left"},
                        {"font_size", 9.0}, {"line_spacing", 0.0}, {"bold", false}, {"italic", false}}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is matched against the end of what() because the JSON library puts its own error
// prefix before the text.
struct ErrorCase {
    const char* name;
    json args;
    std::string message; // the end of the JSON library's text
};

class SignOptionsError : public ::testing::TestWithParam<ErrorCase> { };

TEST_P(SignOptionsError, ThrowsTheJsonTypeError)
{
    // FAIL() marks the test failed when reading returns normally; only json::type_error is caught,
    // so any other exception also fails the test.
    try {
        (void)GetParam().args.get<SignOptions>();
        FAIL() << "no error";
    } catch (const json::type_error& e) {
        const std::string what = e.what();
        // ASSERT_GE stops the test before substr when what() is shorter than the expected tail,
        // since the start position would otherwise wrap and substr would throw out_of_range.
        ASSERT_GE(what.size(), GetParam().message.size());
        EXPECT_EQ(what.substr(what.size() - GetParam().message.size()), GetParam().message) << what;
    }
}

// A non-object or null args throws 305 from the sign_info access. The other rows throw 302 for a
// present key of the wrong type, including a null file and a line's bold given as 1, which the
// boolean read refuses.
INSTANTIATE_TEST_SUITE_P(Args, SignOptionsError,
    ::testing::Values(ErrorCase{"ArgsNotObject", "text", "cannot use operator[] with a string argument with string"},
        ErrorCase{"ArgsNull", nullptr, "cannot use operator[] with a string argument with null"},
        ErrorCase{"CosignString", {{"sign_info", {{"cosign", "true"}}}}, "type must be boolean, but is string"},
        ErrorCase{"TspUrlNumber", {{"sign_info", {{"tsp_url", 5}}}}, "type must be string, but is number"},
        ErrorCase{"FileNull", {{"sign_info", json::object()}, {"file", nullptr}}, "type must be string, but is null"},
        ErrorCase{
            "PageString", {{"sign_info", {{"watermark", {{"page", "1"}}}}}}, "type must be number, but is string"},
        ErrorCase{"PaddingObject", {{"sign_info", {{"watermark", {{"padding", json::object()}}}}}},
            "type must be number, but is object"},
        ErrorCase{"StringsObject", {{"sign_info", {{"watermark", {{"strings", json::object()}}}}}},
            "type must be array, but is object"},
        ErrorCase{"LineBoldNumber", {{"sign_info", {{"watermark", {{"strings", {{{"bold", 1}}}}}}}}},
            "type must be boolean, but is number"}),
    [](const auto& info) { return std::string(info.param.name); });

// search_string is read before cosign, so it keeps its decoded value when cosign's number throws,
// while cosign itself is left at its default.
TEST(SignOptionsError, FieldsReadBeforeTheErrorKeepTheirValues)
{
    SignOptions options;
    const json args = {{"sign_info", {{"search_string", b64("abc")}, {"cosign", 1}}}};
    EXPECT_THROW(from_json(args, options), json::type_error);
    EXPECT_EQ(options.searchString, "abc");
    EXPECT_FALSE(options.cosign);
}
