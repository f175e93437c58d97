// The module's requests as the editor sends them, each scenario in a fresh
// process with its own temporary home folder.

#include "support.h"

#include "private_mount.h"
#include "quor/templates/default_image.h"

#include <gtest/gtest.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tt {
namespace {

// Request text for "version". It is sent after failing calls to show the module still answers.
const std::string kVersion = request("version", nullptr);

// Parses the settings file as it stands on disk after the run.
json settingsOf(const fs::path& home) { return json::parse(readFile(settingsFile(home))); }

unsigned modeOf(const fs::path& p)
{
    // stat's result is not checked: for a missing file the zeroed struct gives mode 0.
    struct stat st { };
    ::stat(p.c_str(), &st);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so 0100600
    // gives 0600.
    return st.st_mode & 07777;
}

// Reads four bytes from at as one unsigned number, most significant byte first, the way PNG stores
// header fields.
std::uint32_t bigEndian(const std::string& s, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
        (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

TEST(Requests, Version)
{
    TempDir home;
    ModuleRun run = runModule(home.path(), {kVersion});
    // Compared as text: key data before error, with no spaces.
    EXPECT_EQ(run.calls[0].reply, R"({"data":"1.0.0","error":null})");
    EXPECT_TRUE(run.calls[0].returned);
}

TEST(Requests, FreshInstallationCreatesFolderDefaultImageAndSettings)
{
    TempDir home;
    // No settings file exists yet. The first request creates the default folder, its default image
    // and the settings file.
    ModuleRun run = runModule(home.path(), {request("get_templates", nullptr)});
    const fs::path templates = home.path() / ".Quor" / "editor" / "templates";
    const fs::path image = templates / "default.png";
    EXPECT_TRUE(fs::is_directory(templates));
    ASSERT_TRUE(fs::is_regular_file(image));
    // The written image holds the bytes of the built-in Base64 default.
    EXPECT_EQ(readFile(image), unb64(Quor::DocumentTemplate::kDefaultImageBase64));

    const json reply = run.calls[0].parsed();
    ASSERT_TRUE(reply.at("error").is_null()) << run.calls[0].reply;
    const json& defaults = reply.at("data").at("defaults");
    // All three defaults point at that same default.png, as Base64 of its full path.
    for (const char* key : {"document_default_image", "spreadsheet_default_image", "presentation_default_image"})
        EXPECT_EQ(unb64(defaults.at(key).get<std::string>()), image.string()) << key;
    EXPECT_EQ(
        reply.at("data").at("template_struct"), json::parse(R"({"category":"","subcategory":[],"templates":[]})"));

    const json settings = settingsOf(home.path());
    EXPECT_EQ(unb64(settings.at("templatesPath").get<std::string>()), templates.string());
    EXPECT_EQ(settings.at("user"), "");
    EXPECT_EQ(settings.at("pass"), "");
    EXPECT_EQ(settings.at("logLevel"), "info");
    // The settings file holds credentials and must be readable by its owner only.
    EXPECT_EQ(modeOf(settingsFile(home.path())), 0600u);
    // Folders of the home tree and the log.
    for (const char* dir : {"logs", "editor", "cache", "tmp"})
        EXPECT_TRUE(fs::is_directory(home.path() / ".Quor" / dir)) << dir;
    // The log file records the call.
    EXPECT_NE(readFile(logFile(home.path())).find("QuorDocumentTemplate call."), std::string::npos);
}

TEST(Requests, DefaultImageIsA128PixelPalettePng)
{
    const std::string png = unb64(Quor::DocumentTemplate::kDefaultImageBase64);
    // Over 33 bytes, because the 8-byte signature and the 25-byte header chunk (length, type, 13
    // data bytes, CRC) come first.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The chunk length is at 8, its type at 12, width at 16, height at 20, bit depth at 24 and
    // colour type at 25.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian(png, 16), 128u); // width
    EXPECT_EQ(bigEndian(png, 20), 128u); // height
    EXPECT_EQ(png[24], 8);               // bit depth
    EXPECT_EQ(png[25], 3);               // palette
    EXPECT_NE(png.find("PLTE"), std::string::npos);
    // The closing chunk has no data, so its type lies eight bytes before the end, ahead of its
    // CRC.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST(Requests, ImagesAsDataAndDefaultsAsPlainBase64)
{
    TempDir home;
    TempDir tree;
    writeFile(tree.path() / "Offer.docx", "doc");
    writeFile(tree.path() / "Offer.png", "preview bytes");
    writeFile(tree.path() / "own.png", "own default");
    // Only the spreadsheet image name is set. The other two fall back to default.png, which the
    // module writes into the templates folder.
    writeFile(settingsFile(home.path()),
        json{{"templatesPath", b64(tree.path().string())}, {"spreadsheet_default_image_name", "own.png"}}.dump());
    ModuleRun run = runModule(home.path(), {request("get_templates", {{"imageAsBase64", true}})});
    const json reply = run.calls[0].parsed();
    ASSERT_TRUE(reply.at("error").is_null()) << run.calls[0].reply;
    const json& unit = reply.at("data").at("template_struct").at("templates").at(0);
    // With imageAsBase64, a unit's preview becomes a data URL of the file's bytes. The defaults
    // are plain Base64 of their bytes, with no prefix.
    EXPECT_EQ(unit.at("image"), "data:image/png;base64," + b64("preview bytes"));
    const json& defaults = reply.at("data").at("defaults");
    const std::string fallback = readFile(tree.path() / "default.png");
    EXPECT_EQ(defaults.at("document_default_image"), b64(fallback));
    EXPECT_EQ(defaults.at("presentation_default_image"), b64(fallback));
    EXPECT_EQ(defaults.at("spreadsheet_default_image"), b64("own default"));
}

TEST(Requests, ExistingDefaultImageIsNotOverwritten)
{
    TempDir home;
    TempDir tree;
    writeFile(tree.path() / "default.png", "mine");
    writeFile(settingsFile(home.path()), json{{"templatesPath", b64(tree.path().string())}}.dump());
    // The reply is not looked at; only the content of the existing file matters.
    runModule(home.path(), {request("get_templates", nullptr)});
    EXPECT_EQ(readFile(tree.path() / "default.png"), "mine");
}

TEST(Requests, SetThenGetPathReturnsTheSameText)
{
    TempDir home;
    TempDir tree;
    // A non-ASCII folder name that is never created. The path is stored as the Base64 text sent.
    const std::string sent = b64((tree.path() / "Общие шаблоны").string());
    ModuleRun run = runModule(
        home.path(), {request("set_templates_path", {{"search_path", sent}}), request("get_templates_path", nullptr)});
    // The stored Base64 text comes back unchanged.
    EXPECT_EQ(run.calls[1].parsed(), (json{{"data", sent}, {"error", nullptr}}));
    EXPECT_EQ(settingsOf(home.path()).at("templatesPath"), sent);
}

TEST(Requests, SetPathWritesNoReplySoTheFrameEndRuleDecides)
{
    TempDir home;
    const std::string set = request("set_templates_path", {{"search_path", b64("/srv/templates")}});
    // A fresh plug-in object: nothing written, "Nothing for do." and false.
    ModuleRun fresh = runModule(home.path(), {set});
    EXPECT_EQ(fresh.calls[0].reply, R"({"data":null,"error":["Nothing for do."]})");
    EXPECT_FALSE(fresh.calls[0].returned);
    // An object that still holds a reply answers the same: the previous
    // reply is never taken for this call's.
    ModuleRun reused = runModule(home.path(), {kVersion, set});
    EXPECT_EQ(reused.calls[1].reply, R"({"data":null,"error":["Nothing for do."]})");
    EXPECT_FALSE(reused.calls[1].returned);
    // Through the entry function with an empty result string each time.
    RunOptions entry;
    entry.entryFunction = true;
    ModuleRun direct = runModule(home.path(), {kVersion, set}, entry);
    EXPECT_EQ(direct.calls[1].reply, R"({"data":null,"error":["Nothing for do."]})");
    EXPECT_FALSE(direct.calls[1].returned);
    // In every case the path was stored.
    EXPECT_EQ(settingsOf(home.path()).at("templatesPath"), b64("/srv/templates"));
}

TEST(Requests, MissingSearchPathStillStoresCredentialsPrivately)
{
    TempDir home;
    // An existing file readable by all is narrowed when it is rewritten.
    writeFile(settingsFile(home.path()), R"({"templatesPath":"", "extra":{"kept":true}})");
    fs::permissions(settingsFile(home.path()), fs::perms(0644));
    // user and pass are given but search_path is not.
    ModuleRun run =
        runModule(home.path(), {request("set_templates_path", {{"user", "ivanov"}, {"pass", "s3cr,et=x"}})});
    // The error reply still reports the call as returned, unlike the empty reply below.
    EXPECT_EQ(run.calls[0].reply, R"({"data":null,"error":["Param 'search_path' in 'args' is not exists"]})");
    EXPECT_TRUE(run.calls[0].returned);
    const json settings = settingsOf(home.path());
    EXPECT_EQ(settings.at("user"), "ivanov");
    EXPECT_EQ(settings.at("pass"), "s3cr,et=x");
    // Keys the module does not know survive the rewrite.
    EXPECT_EQ(settings.at("extra"), json::parse(R"({"kept":true})"));
    EXPECT_EQ(modeOf(settingsFile(home.path())), 0600u);
    // The failure is recorded, without the password.
    const std::string log = readFile(logFile(home.path()));
    EXPECT_NE(log.find("Json parameter: 'search_path' is not exists in json: "), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr,et=x"), std::string::npos) << log;
    // Nor does the password appear in the run's captured output.
    EXPECT_EQ(run.out.find("s3cr,et=x"), std::string::npos);
}

TEST(Requests, PasswordNeverReachesTheLogAtVerbose)
{
    TempDir home;
    writeFile(settingsFile(home.path()), R"({"logLevel":"verbose"})");
    // Four calls at verbose level. One has no search_path and one gives a number for it; the
    // password reaches none of the log records.
    ModuleRun run = runModule(home.path(),
        {request("set_templates_path", {{"search_path", b64("/x")}, {"pass", "Pa55word"}}),
            request("set_templates_path", {{"pass", "Pa55word"}}),
            request("set_templates_path", {{"search_path", 7}, {"pass", "Pa55word"}}),
            request("get_templates_path", nullptr)});
    const std::string log = readFile(logFile(home.path()));
    // The verbose log records the parse function's failure.
    EXPECT_NE(log.find("[F] parseSetTemplatesPath"), std::string::npos) << log;
    EXPECT_EQ(log.find("Pa55word"), std::string::npos) << log;
    EXPECT_EQ(run.out.find("Pa55word"), std::string::npos);
    // The password is still stored in the settings file; only the log leaves it out.
    EXPECT_EQ(settingsOf(home.path()).at("pass"), "Pa55word");
}

// A request with an argument of the wrong JSON type, and a fragment of the library's message it
// must produce.
struct WrongType {
    const char* name;
    std::string request;
    const char* message; // what the library says
};

void PrintTo(const WrongType& c, std::ostream* os) { *os << c.name; }

class WrongTypes : public ::testing::TestWithParam<WrongType> { };

// Each wrong type answers "JSON Exception: " with the library's message and leaves the settings
// file byte for byte. The module then answers the version call.
TEST_P(WrongTypes, AnswerJsonExceptionAndStoreNothing)
{
    TempDir home;
    // Settings with values, so any change written would show in the file.
    writeFile(settingsFile(home.path()), R"({"templatesPath":"L29sZA==","user":"u0","pass":"p0"})");
    const std::string before = readFile(settingsFile(home.path()));
    ModuleRun run = runModule(home.path(), {GetParam().request, kVersion});
    const json reply = run.calls[0].parsed();
    ASSERT_TRUE(reply.at("data").is_null()) << run.calls[0].reply;
    const std::string message = reply.at("error").at(0).get<std::string>();
    EXPECT_EQ(message.rfind("JSON Exception: ", 0), 0u) << run.calls[0].reply;
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
    EXPECT_EQ(run.calls[1].reply, R"({"data":"1.0.0","error":null})");
    EXPECT_EQ(readFile(settingsFile(home.path())), before);
}

// The last case shows pass is type-checked even when search_path is missing.
INSTANTIATE_TEST_SUITE_P(Arguments, WrongTypes,
    ::testing::Values(WrongType{"ImageAsBase64String", request("get_templates", {{"imageAsBase64", "yes"}}),
                          "type must be boolean, but is string"},
        WrongType{"SearchPathNumber", request("set_templates_path", {{"search_path", 5}, {"user", "new"}}),
            "type must be string, but is number"},
        WrongType{"UserNumber", request("set_templates_path", {{"search_path", b64("/new")}, {"user", 1}}),
            "type must be string, but is number"},
        WrongType{"PassArray", request("set_templates_path", {{"search_path", b64("/new")}, {"pass", json::array()}}),
            "type must be string, but is array"},
        WrongType{"MissingPathButPassObject", request("set_templates_path", {{"pass", json::object()}}),
            "type must be string, but is object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Requests, UnreadableFolderAnswersException)
{
    TempDir home;
    TempDir tree;
    writeFile(tree.path() / "ok.docx", "");
    writeFile(tree.path() / "Locked" / "secret.docx", "");
    // A folder without any permission makes listing fail. The whole request answers "Exception: "
    // instead of a partial tree.
    fs::permissions(tree.path() / "Locked", fs::perms(0));
    writeFile(settingsFile(home.path()), json{{"templatesPath", b64(tree.path().string())}}.dump());
    RunOptions options;
    if (::geteuid() == 0) {
        // Root reads any folder: the module runs as an ordinary user.
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        options.asUser = nobody->pw_uid;
        // Opened to all so that the other user can use the settings and log files in the home
        // folder.
        fs::permissions(home.path(), fs::perms(0777));
    }
    // The version call shows the module keeps answering after the failure.
    ModuleRun run = runModule(home.path(), {request("get_templates", nullptr), kVersion}, options);
    const json reply = run.calls[0].parsed();
    ASSERT_TRUE(reply.at("data").is_null()) << run.calls[0].reply;
    const std::string message = reply.at("error").at(0).get<std::string>();
    EXPECT_EQ(message.rfind("Exception: ", 0), 0u) << message;
    EXPECT_EQ(run.calls[1].reply, R"({"data":"1.0.0","error":null})");
}

TEST(Requests, BrokenSettingsFileIsReportedAndLeftAlone)
{
    TempDir home;
    // Cut off after a key, so parsing fails.
    const std::string broken = "{\"templatesPath\": \"L3g=\", \"logLevel\": ";
    writeFile(settingsFile(home.path()), broken);
    ModuleRun run = runModule(home.path(),
        {request("get_templates", nullptr), kVersion, request("set_templates_path", {{"search_path", b64("/y")}}),
            request("get_templates_path", nullptr)});
    // Calls 0, 2 and 3 read the settings and fail with the parser's message. The set call does not
    // replace the broken file.
    for (std::size_t i : {0, 2, 3}) {
        const json reply = run.calls[i].parsed();
        ASSERT_TRUE(reply.at("data").is_null()) << run.calls[i].reply;
        const std::string message = reply.at("error").at(0).get<std::string>();
        EXPECT_EQ(message.rfind("JSON Exception: ", 0), 0u) << message;
        EXPECT_NE(message.find("parse_error"), std::string::npos) << message;
    }
    // "version" does not read the settings.
    EXPECT_EQ(run.calls[1].reply, R"({"data":"1.0.0","error":null})");
    EXPECT_EQ(readFile(settingsFile(home.path())), broken);
    // The logging set-up says why it gave up, and the module ran without a log.
    EXPECT_NE(run.err.find("parse_error"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(logFile(home.path())));
}

TEST(Requests, SettingsThatAreNoObjectAreNotOverwritten)
{
    TempDir home;
    // Valid JSON, but an array rather than an object.
    writeFile(settingsFile(home.path()), "[1]");
    ModuleRun run = runModule(home.path(),
        {request("set_templates_path", {{"search_path", b64("/x")}}), request("get_templates_path", nullptr)});
    // Saving into a non-object fails with the library's error before anything is written.
    const std::string message = run.calls[0].parsed().at("error").at(0).get<std::string>();
    EXPECT_EQ(message.rfind("JSON Exception: ", 0), 0u) << message;
    // What was not stored is not reported either.
    EXPECT_EQ(run.calls[1].parsed().at("data"), "");
    EXPECT_EQ(readFile(settingsFile(home.path())), "[1]");
}

// Image names are read from the "_name" keys and written under the plain keys. A stale plain key
// is ignored when read and overwritten on save, and other keys are kept.
TEST(Settings, NameKeysAreReadAndPlainKeysWritten)
{
    TempDir home;
    TempDir tree;
    writeFile(tree.path() / "doc.png", "D");
    writeFile(settingsFile(home.path()),
        json{{"templatesPath", b64(tree.path().string())}, {"document_default_image_name", "doc.png"},
            {"document_default_image", "stale.png"}, {"logLevel", "debug"}, {"editorOwn", 42}}
            .dump());
    // The set call makes the module save, which writes the plain keys.
    ModuleRun run = runModule(home.path(),
        {request("get_templates", {{"imageAsBase64", true}}),
            request("set_templates_path", {{"search_path", b64(tree.path().string())}})});
    EXPECT_EQ(run.calls[0].parsed().at("data").at("defaults").at("document_default_image"), b64("D"));
    const json settings = settingsOf(home.path());
    EXPECT_EQ(settings.at("document_default_image"), "doc.png");
    // The "_name" key already in the file is kept, since a save leaves keys it does not write
    // alone.
    EXPECT_EQ(settings.at("document_default_image_name"), "doc.png");
    EXPECT_EQ(settings.at("spreadsheet_default_image"), "default.png");
    // No "_name" key is added for an image whose name came from the default.
    EXPECT_FALSE(settings.contains("spreadsheet_default_image_name"));
    EXPECT_EQ(settings.at("logLevel"), "debug");
    EXPECT_EQ(settings.at("editorOwn"), 42);
}

TEST(Settings, EmptyPathResetsToTheDefaultFolderKeepingCredentials)
{
    TempDir home;
    // An empty stored path counts as none.
    writeFile(settingsFile(home.path()), R"({"templatesPath":"","user":"bob","pass":"pw"})");
    ModuleRun run = runModule(home.path(), {request("get_templates_path", nullptr)});
    const fs::path templates = home.path() / ".Quor" / "editor" / "templates";
    // The default folder is created and saved, and the saved file keeps the credentials.
    EXPECT_EQ(run.calls[0].parsed().at("data"), b64(templates.string()));
    EXPECT_TRUE(fs::is_directory(templates));
    const json settings = settingsOf(home.path());
    EXPECT_EQ(settings.at("templatesPath"), b64(templates.string()));
    EXPECT_EQ(settings.at("user"), "bob");
    EXPECT_EQ(settings.at("pass"), "pw");
}

TEST(Settings, MissingPathKeyAlsoSelectsTheDefaultFolder)
{
    TempDir home;
    // A settings file with no templatesPath key.
    writeFile(settingsFile(home.path()), R"({"logLevel":"warning"})");
    ModuleRun run = runModule(home.path(), {request("get_templates", nullptr)});
    EXPECT_TRUE(run.calls[0].parsed().at("error").is_null()) << run.calls[0].reply;
    // The default folder and its default.png are made as on a fresh installation.
    EXPECT_TRUE(fs::is_regular_file(home.path() / ".Quor" / "editor" / "templates" / "default.png"));
}

TEST(Settings, InvalidBase64PathIsDecodedLeniently)
{
    TempDir home;
    // "L3Rt" is "/tm"; the rest is cut at the first invalid character.
    ModuleRun run = runModule(home.path(),
        {request("set_templates_path", {{"search_path", "L3Rt*&"}}), request("get_templates_path", nullptr)});
    EXPECT_EQ(unb64(run.calls[1].parsed().at("data").get<std::string>()), "/tm");
}

// A settings file that cannot be replaced (full disk, read-only folder):
// the request says so, the old file stays whole, and the module goes on
// with the settings it had.
class FailedSave : public ::testing::TestWithParam<bool> { };

// The editor folder becomes a 16 KiB private tmpfs inside a child process. It is either filled up
// or remounted read-only before the module runs. The three results come back as lines of text.
TEST_P(FailedSave, AnswersAnErrorAndKeepsTheOldSettings)
{
    const bool readOnly = GetParam();
    TempDir home;
    const fs::path editor = home.path() / ".Quor" / "editor";
    fs::create_directories(editor);
    // After the failed save the file must still equal this text.
    const std::string old = json{{"templatesPath", b64("/old/templates")}, {"user", "olduser"}, {"pass", "oldpass"},
        {"padding",
            std::string(
                3000, 'p')}}.dump();
    const auto r = quortest::runInChild([&]() -> std::string {
        quortest::mountPrivateTmpfs(editor.string(), "size=16k");
        writeFile(settingsFile(home.path()), old);
        if (readOnly)
            quortest::remountReadOnly(editor.string());
        else
            quortest::fillFileSystem(editor.string());
        ModuleRun run = runModule(home.path(),
            {request("set_templates_path", {{"search_path", b64("/new")}, {"user", "newuser"}, {"pass", "newpass"}}),
                request("get_templates_path", nullptr)});
        // The set reply, the get reply and the file content, one per line. Compact JSON holds no
        // newline, so the lines split cleanly.
        return run.calls[0].reply + "\n" + run.calls[1].reply + "\n" + readFile(settingsFile(home.path()));
    });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> parts;
    std::istringstream in(r.value);
    for (std::string line; std::getline(in, line);)
        parts.push_back(line);
    ASSERT_EQ(parts.size(), 3u) << r.value;
    const json failure = json::parse(parts[0]);
    EXPECT_TRUE(failure.at("data").is_null()) << parts[0];
    const std::string message = failure.at("error").at(0).get<std::string>();
    // The error carries the system's own message for the failed write.
    EXPECT_EQ(message.rfind("Templates settings are not saved: ", 0), 0u) << message;
    EXPECT_NE(message.find(readOnly ? "Read-only file system" : "No space left on device"), std::string::npos)
        << message;
    // The module keeps the path it had before, not the one from the failed request.
    EXPECT_EQ(json::parse(parts[1]).at("data"), b64("/old/templates"));
    EXPECT_EQ(parts[2], old);
}

// false fills the file system; true makes it read-only.
INSTANTIATE_TEST_SUITE_P(Disks, FailedSave, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReadOnly" : "Full"; });

TEST(Requests, PathWithNulIsRefusedAndNothingStored)
{
    TempDir home;
    writeFile(settingsFile(home.path()), R"({"templatesPath":"L29sZA==","user":"u0","pass":"p0"})");
    const std::string before = readFile(settingsFile(home.path()));
    // The decoded path holds a NUL byte. It is refused, and nothing, not even the new user, is
    // stored.
    ModuleRun run = runModule(home.path(),
        {request("set_templates_path", {{"search_path", b64(std::string("/tmp/a\0b", 8))}, {"user", "u1"}}),
            request("get_templates_path", nullptr)});
    EXPECT_EQ(run.calls[0].reply, R"({"data":null,"error":["Param 'search_path' in 'args' is not a valid path"]})");
    // The old stored text is reported unchanged.
    EXPECT_EQ(run.calls[1].parsed().at("data"), "L29sZA==");
    EXPECT_EQ(readFile(settingsFile(home.path())), before);
}

// Default image names come from the settings file: only plain file names
// inside the templates folder are used, anything else falls back to
// "default.png".
TEST(Settings, DefaultImageNamesArePlainFileNamesOnly)
{
    // name labels the case, value is written into the settings, and used is the file the module
    // must use.
    const struct {
        const char* name;
        std::string value;
        const char* used;
    } cases[] = {
        {"plain", "doc.png", "doc.png"},
        {"up", "../../outside.png", "default.png"},
        {"sub", "sub/inner.png", "default.png"},
        {"absolute", "/etc/hostname", "default.png"},
        {"dotdot", "..", "default.png"},
        {"nul", std::string("a\0b.png", 7), "default.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        TempDir outer;
        // The tree sits two levels under outer, so "../../outside.png" would land directly in
        // outer, which is checked below.
        const fs::path tree = outer.path() / "a" / "b";
        fs::create_directories(tree);
        writeFile(settingsFile(home.path()),
            json{{"templatesPath", b64(tree.string())}, {"document_default_image_name", c.value}}.dump());
        // The first call returns paths and the second data, and both must name the same file.
        ModuleRun run = runModule(home.path(),
            {request("get_templates", {{"imageAsBase64", false}}),
                request("get_templates", {{"imageAsBase64", true}})});
        const json defaults = run.calls[0].parsed().at("data").at("defaults");
        EXPECT_EQ(unb64(defaults.at("document_default_image").get<std::string>()), (tree / c.used).string());
        // Even doc.png, which nothing here writes, must exist after the run. The module creates
        // the image under whichever name it uses.
        EXPECT_TRUE(fs::is_regular_file(tree / c.used));
        EXPECT_EQ(
            unb64(run.calls[1].parsed().at("data").at("defaults").at("document_default_image").get<std::string>()),
            readFile(tree / c.used));
        EXPECT_FALSE(fs::exists(outer.path() / "outside.png"));
        // The settings keep the name as given; only the name in use is replaced.
        EXPECT_EQ(settingsOf(home.path()).at("document_default_image_name"), c.value);
    }
}

// Something other than a regular file where a file is read (a named pipe,
// a device, a huge file) neither blocks the request nor is read: it counts
// as missing or unreadable.
TEST(Requests, FilesOfTheWrongKindAreNotRead)
{
    TempDir home;
    TempDir tree;
    // Previews of kinds that must not be read: a pipe, a link to an endless device and a file one
    // byte over 16 MiB, next to an ordinary one.
    writeFile(tree.path() / "Pipe.docx", "");
    ASSERT_EQ(::mkfifo((tree.path() / "Pipe.png").c_str(), 0600), 0);
    writeFile(tree.path() / "Zero.docx", "");
    fs::create_symlink("/dev/zero", tree.path() / "Zero.png");
    writeFile(tree.path() / "Huge.docx", "");
    writeFile(tree.path() / "Huge.png", "");
    fs::resize_file(tree.path() / "Huge.png", 16 * 1024 * 1024 + 1);
    writeFile(tree.path() / "Fine.docx", "");
    writeFile(tree.path() / "Fine.png", "PNG");
    // default.png is a pipe too, so the default image cannot be read, and it must not be replaced.
    ASSERT_EQ(::mkfifo((tree.path() / "default.png").c_str(), 0600), 0);
    writeFile(settingsFile(home.path()), json{{"templatesPath", b64(tree.path().string())}}.dump());
    RunOptions limited;
    // A blocked read ends the run at the time limit instead of hanging the test.
    limited.timeLimitSeconds = 30;
    ModuleRun run = runModule(home.path(),
        {request("get_templates", {{"imageAsBase64", true}}), request("get_templates", {{"imageAsBase64", false}})},
        limited);
    for (int asData : {1, 0}) {
        SCOPED_TRACE(asData ? "as data" : "as paths");
        const json reply = run.calls[asData ? 0 : 1].parsed();
        ASSERT_TRUE(reply.at("error").is_null()) << run.calls[0].reply.substr(0, 300);
        std::map<std::string, std::string> images;
        for (const json& unit : reply.at("data").at("template_struct").at("templates"))
            images[unb64(unit.at("title").get<std::string>())] = unit.at("image").get<std::string>();
        // A pipe, or a link to a device, gives no image in either form.
        EXPECT_EQ(images.at("Pipe"), "");
        EXPECT_EQ(images.at("Zero"), "");
        // The huge file gives an empty data URL, but its path is still given, since a path needs
        // no read.
        EXPECT_EQ(images.at("Huge"), asData ? "data:image/png;base64," : b64((tree.path() / "Huge.png").string()));
        EXPECT_EQ(images.at("Fine"),
            asData ? "data:image/png;base64," + b64("PNG") : b64((tree.path() / "Fine.png").string()));
        if (asData) {
            // The unreadable default image gives an empty default.
            EXPECT_EQ(reply.at("data").at("defaults").at("document_default_image"), "");
        }
    }
    // default.png is still the pipe, not replaced by a written file.
    EXPECT_EQ(fs::status(tree.path() / "default.png").type(), fs::fifo_file);

    // The settings file itself: a pipe reads as a broken file, at once.
    TempDir other;
    fs::create_directories(settingsFile(other.path()).parent_path());
    ASSERT_EQ(::mkfifo(settingsFile(other.path()).c_str(), 0600), 0);
    ModuleRun piped = runModule(other.path(), {request("get_templates_path", nullptr)}, limited);
    // The pipe is not read. The answer is a parse failure at once.
    const std::string message = piped.calls[0].parsed().at("error").at(0).get<std::string>();
    EXPECT_EQ(message.rfind("JSON Exception: ", 0), 0u) << message;
    EXPECT_EQ(fs::status(settingsFile(other.path())).type(), fs::fifo_file);
}

// Log records: a request cannot put the parser's excerpt (a password) or a
// line of its own into the log, and the log is the user's own file.
TEST(Requests, LogRecordsHoldNoExcerptsAndNoForgedLines)
{
    TempDir home;
    writeFile(settingsFile(home.path()), R"({"logLevel":"verbose"})");
    // The first request's JSON is broken after the password, so the parser's excerpt would hold
    // it. The second method name holds a newline followed by text shaped like a log record.
    ModuleRun run = runModule(home.path(),
        {R"({"method":"set_templates_path","args":{"pass":"hunter2-secret}})",
            request("no_such\n2026-01-01 00:00:00.000 ERROR [1] [forged@1] forged", nullptr)});
    const json first = run.calls[0].parsed();
    EXPECT_NE(first.at("error").at(0).get<std::string>().find("parse_error"), std::string::npos);
    const std::string log = readFile(logFile(home.path()));
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_EQ(run.out.find("hunter2"), std::string::npos) << run.out;
    // The excerpt is replaced by a count of bytes.
    EXPECT_NE(log.find(" bytes not shown"), std::string::npos) << log;
    // The newline is written escaped, so the forged text stays inside one record.
    EXPECT_NE(log.find("Unknown input JSON method: no_such\\n2026"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n2026-01-01 00:00:00.000"), std::string::npos) << log;
    // The log file is readable by its owner only.
    EXPECT_EQ(modeOf(logFile(home.path())), 0600u);
}

} // namespace
} // namespace tt
