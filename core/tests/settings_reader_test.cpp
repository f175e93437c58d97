// The settings-file reader, linked without libQuorCore: what a settings
// class of a module that does not link the core library builds on.

#include "quor/core/settings_reader.h"
#include "quor_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace st = Quor::Core::settings;
using json = nlohmann::json;

// The test expects every failure, including paths that are no regular file (a FIFO, a missing
// path, a folder, a device), to surface as json::parse_error rather than as a file system error.
TEST(SettingsReader, ReadsTheFileStrictlyAndOnlyWhenItIsARegularFile)
{
    quortest::TempDir dir;
    const std::string good = dir.path() + "/good.json";
    quortest::writeFile(good, R"({"logLevel":"debug","user":"u"})");
    EXPECT_EQ(st::readFile(good), json({{"logLevel", "debug"}, {"user", "u"}}));

    const std::string pipe = dir.path() + "/pipe.json";
    // The FIFO has no writer, so opening it for a blocking read would never return; the loop
    // expects readFile to turn it away instead.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // /dev/zero never ends, so a reader that read to end of file would never finish; a parse_error
    // here means the read stopped without reaching an end.
    for (const std::string& bad : {pipe, dir.path() + "/missing.json", dir.path(), std::string("/dev/zero")})
        EXPECT_THROW(st::readFile(bad), json::parse_error) << bad;
    // A cut-off object gives no partial result: the reader is strict and throws.
    quortest::writeFile(dir.path() + "/broken.json", "{\"logLevel\":");
    EXPECT_THROW(st::readFile(dir.path() + "/broken.json"), json::parse_error);
}

TEST(SettingsReader, StringKeysAndLogLevels)
{
    const json doc = {{"user", "ivanov"}, {"number", 5}, {"logLevel", "warning"}, {"odd", "loud"}, {"n", 3}};
    std::string member = "kept";
    // A missing key returns false and leaves the output untouched, so the caller's default stays.
    EXPECT_FALSE(st::readString(doc, "absent", member));
    EXPECT_EQ(member, "kept");
    // A document that is no object is treated like a missing key and does not throw.
    EXPECT_FALSE(st::readString(json::array({1}), "user", member));
    EXPECT_TRUE(st::readString(doc, "user", member));
    EXPECT_EQ(member, "ivanov");
    // A present key of the wrong type throws instead of returning false.
    EXPECT_THROW(st::readString(doc, "number", member), json::type_error);

    EXPECT_EQ(st::readLogLevel(doc, Quor::Core::info), Quor::Core::warning);
    // Unknown words and values that are not strings map to none, not to the fallback, which
    // applies only when the key is absent or the document is null.
    EXPECT_EQ(st::readLogLevel(doc, Quor::Core::info, "odd"), Quor::Core::none);
    EXPECT_EQ(st::readLogLevel(doc, Quor::Core::info, "n"), Quor::Core::none);
    EXPECT_EQ(st::readLogLevel(doc, Quor::Core::debug, "absent"), Quor::Core::debug);
    EXPECT_EQ(st::readLogLevel(json(nullptr), Quor::Core::error), Quor::Core::error);
}
