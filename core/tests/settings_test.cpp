// The settings base: the file's defaults, the log level mapping, keys kept
// for others, and the method registry.

#include "home_env.h"
#include "private_mount.h"
#include "quor/core/api.h"
#include "quor/core/module_settings.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Quor::Core::IModuleSettings;
using json = nlohmann::json;

// A module's settings with one key of its own.
class ColourSettings : public IModuleSettings {
public:
    ColourSettings()
        : IModuleSettings("ColourModule")
    {
    }
    // The document is null before the first load, so it is made an object before the key goes in;
    // the base save then writes the combined object.
    void save() override
    {
        if (mutableDocument().is_null())
            mutableDocument() = json::object();
        mutableDocument()["colour"] = colour;
        IModuleSettings::save();
    }
    // The base load runs first, so document() holds the file just read; colour keeps its default
    // unless the document is an object with that key, and a value of another type would make get
    // throw type_error.
    void load() override
    {
        IModuleSettings::load();
        if (document().is_object() && document().contains("colour"))
            colour = document()["colour"].get<std::string>();
    }
    std::string colour = "blue";
};

class Settings : public ::testing::Test {
protected:
    // Each test points HOME at a fresh folder, so settings land under it and are removed with it.
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    std::string file() const { return home.path() + "/.Quor/editor/ColourModule.json"; }
    json onDisk() const { return json::parse(quortest::readFile(file())); }
    quortest::TempDir home;
};

// Loading a missing file writes the defaults, the base's logLevel plus the subclass's colour, with
// keys in sorted order, a two-space indent and mode 0600.
TEST_F(Settings, FirstLoadWritesDefaultsOwnerOnly)
{
    ColourSettings s;
    EXPECT_TRUE(s.document().is_null());
    EXPECT_EQ(s.getSettingsPath().string(), file());
    s.load();
    EXPECT_EQ(onDisk(), json({{"logLevel", "info"}, {"colour", "blue"}}));
    EXPECT_EQ(quortest::readFile(file()), "{\n  \"colour\": \"blue\",\n  \"logLevel\": \"info\"\n}");
    struct stat st { };
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Only exact lowercase names match; other cases, abbreviations, numbers, null and arrays all load
// as none, not as the info default.
TEST_F(Settings, LogLevelMapping)
{
    const std::vector<std::pair<json, Quor::Core::Severity>> table = {{"none", Quor::Core::none},
        {"fatal", Quor::Core::fatal}, {"error", Quor::Core::error}, {"warning", Quor::Core::warning},
        {"info", Quor::Core::info}, {"debug", Quor::Core::debug}, {"verbose", Quor::Core::verbose},
        {"loud", Quor::Core::none}, {"INFO", Quor::Core::none}, {"warn", Quor::Core::none}, {3, Quor::Core::none},
        {nullptr, Quor::Core::none}, {json::array(), Quor::Core::none}};
    for (const auto& [value, expected] : table) {
        SCOPED_TRACE(value.dump());
        // Each round rewrites the file and uses a new object, so no state carries over from the
        // previous value.
        quortest::writeFile(file(), json({{"logLevel", value}}).dump());
        ColourSettings s;
        s.load();
        EXPECT_EQ(s.logLevel(), expected);
    }
    // A severity outside the scale is written as "none".
    ColourSettings s;
    s.setLogLevel(static_cast<Quor::Core::Severity>(9));
    s.save();
    EXPECT_EQ(onDisk()["logLevel"], "none");
}

// Keys this class never reads, nested and non-ASCII content included, come through a load and save
// unchanged beside the updated level.
TEST_F(Settings, KeysNobodyReadsSurvive)
{
    quortest::writeFile(file(), R"({"logLevel":"debug","other":{"deep":[1,"ж"]},"colour":"red"})");
    ColourSettings s;
    s.load();
    EXPECT_EQ(s.logLevel(), Quor::Core::debug);
    EXPECT_EQ(s.colour, "red");
    s.setLogLevel(Quor::Core::warning);
    s.save();
    const json j = onDisk();
    EXPECT_EQ(j["other"], json::parse(R"({"deep":[1,"ж"]})"));
    EXPECT_EQ(j["logLevel"], "warning");
    EXPECT_EQ(j["colour"], "red");
}

// A reload that fails to parse throws before anything changes: the level and the document stay as
// the earlier load left them, and the broken file is not rewritten with defaults.
TEST_F(Settings, BrokenFileThrowsAndChangesNothing)
{
    quortest::writeFile(file(), R"({"logLevel":"debug"})");
    ColourSettings s;
    s.load();
    quortest::writeFile(file(), "{\"logLevel\":");
    EXPECT_THROW(s.load(), json::parse_error);
    EXPECT_EQ(s.logLevel(), Quor::Core::debug);
    EXPECT_EQ(s.document(), json({{"logLevel", "debug"}}));
    EXPECT_EQ(quortest::readFile(file()), "{\"logLevel\":");
}

// A save that cannot reach the disk leaves the old file as it was and says
// why; the next good save clears the reason.
class FailedSave : public Settings, public ::testing::WithParamInterface<bool> { };

// The body runs in a child because the tmpfs mount must stay out of the test process; the 16 KiB
// size lets fillFileSystem fill it quickly.
TEST_P(FailedSave, KeepsTheOldFileAndSaysWhy)
{
    const bool readOnly = GetParam();
    const std::string editor = home.path() + "/.Quor/editor";
    boost::filesystem::create_directories(editor);
    const std::string old = "{\n  \"colour\": \"red\",\n  \"logLevel\": \"debug\"\n}";
    // Each check returns a text naming what went wrong, so one EXPECT_EQ on "kept" covers all of
    // them, and r.err carries the child's standard error.
    const auto r = quortest::runInChild([&]() -> std::string {
        quortest::mountPrivateTmpfs(editor, "size=16k");
        quortest::writeFile(file(), old);
        if (readOnly)
            quortest::remountReadOnly(editor);
        else
            quortest::fillFileSystem(editor);
        ColourSettings s;
        s.load();
        s.colour = "green";
        s.save();
        // save() does not throw here; the failure is reported through saveFailure(), whose text
        // must contain the system's message for the cause.
        if (s.saveFailure().find(readOnly ? "Read-only file system" : "No space left on device") == std::string::npos)
            return "reason: " + s.saveFailure();
        if (quortest::readFile(file()) != old)
            return "damaged: " + quortest::readFile(file());
        // Only the full disk can recover inside the child: removing the filler frees space, and
        // the next save must succeed, clear saveFailure and write the new colour.
        if (!readOnly) {
            ::unlink((editor + "/filler").c_str());
            s.save();
            if (!s.saveFailure().empty() || onDisk().at("colour") != "green")
                return "second save: " + s.saveFailure();
        }
        return "kept";
    });
    EXPECT_EQ(r.value, "kept") << r.err;
}

// The parameter names the variant in the test name: false is Full, true is ReadOnly.
INSTANTIATE_TEST_SUITE_P(Disks, FailedSave, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "ReadOnly" : "Full"; });

// Only a regular file of at most 1 MiB is read as settings: anything else
// reads as an empty (broken) file at once and is left where it is.
TEST_F(Settings, FileOfTheWrongKindIsNotRead)
{
    boost::filesystem::create_directories(home.path() + "/.Quor/editor");
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }},
        {"device", [&] { ASSERT_EQ(::symlink("/dev/zero", file().c_str()), 0); }},
        {"huge",
            [&] { quortest::writeFile(file(), "{\"logLevel\":\"debug\"," + std::string(1024 * 1024, ' ') + "}"); }},
    };
    // Each case removes the previous file first; the symlink stands at the settings path itself,
    // so load meets a link to a device.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove(file());
        c.make();
        // Loading runs in a child with an alarm, so a read that blocks on the FIFO or never ends
        // on /dev/zero ends only the child; r.signal of 0 shows it did not come to that.
        const auto r = quortest::runInChild([&]() -> std::string {
            ::alarm(20); // a read that blocks ends the child
            ColourSettings s;
            try {
                s.load();
                return "loaded";
            } catch (const json::parse_error&) {
                // A refused file must throw parse_error and keep the default info level.
                return s.logLevel() == Quor::Core::info ? "refused" : "level changed";
            }
        });
        EXPECT_EQ(r.value, "refused") << r.err;
        EXPECT_EQ(r.signal, 0);
        struct stat st { };
        // lstat examines the link itself, not /dev/zero; the pipe and the link are not regular and
        // the huge file is over 1 MiB, so a small regular file here would mean load replaced the
        // path with defaults.
        ASSERT_EQ(::lstat(file().c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_size < 1024 * 1024) << "replaced";
    }
}

// The base class alone: an array document loads with the default level, but save throws type_error
// from nlohmann's operator[] on an array before the file is touched.
TEST_F(Settings, NonObjectDocumentCannotBeSaved)
{
    quortest::writeFile(file(), "[1,2]");
    IModuleSettings s("ColourModule");
    s.load();
    EXPECT_EQ(s.logLevel(), Quor::Core::info);
    try {
        s.save();
        FAIL() << "save() accepted an array document";
    } catch (const json::type_error& e) {
        EXPECT_NE(
            std::string(e.what()).find("cannot use operator[] with a string argument with array"), std::string::npos);
    }
    EXPECT_EQ(quortest::readFile(file()), "[1,2]");
}

// A missing other file does not create the module's own file; once that file exists, the level
// read back after the same call is the one it holds, not the info default.
TEST_F(Settings, LoadOtherIgnoresAMissingFile)
{
    IModuleSettings s("ColourModule");
    s.loadOther("/nonexistent");
    EXPECT_FALSE(boost::filesystem::exists(file()));
    quortest::writeFile(file(), R"({"logLevel":"error"})");
    s.loadOther("/nonexistent");
    EXPECT_EQ(s.logLevel(), Quor::Core::error);
}

// Names come back sorted by byte value, so "B" comes before "a"; registering "b" again keeps the
// first factory, and an unknown name gives nullptr.
TEST(Api, NamesInByteOrderAndFirstRegistrationStays)
{
    using namespace Quor::Core::Api;
    IApi api;
    // An empty method type is enough: the factories are only compared, never called.
    struct M : IMethod { };
    auto first = std::make_shared<MethodFactory>([] { return std::make_unique<M>(); });
    auto second = std::make_shared<MethodFactory>([] { return std::unique_ptr<IMethod>(); });
    api.registerMethod("b", first);
    api.registerMethod("a", first);
    api.registerMethod("B", first);
    api.registerMethod("b", second);
    EXPECT_EQ(api.methodList(), (std::list<std::string>{"B", "a", "b"}));
    EXPECT_EQ(api.find("b"), first);
    EXPECT_EQ(api.find("c"), nullptr);
}

} // namespace
