// The process-wide logger: record layout, two modules in one process, level
// "none", and a set-up that fails. Each case runs in a fresh child process,
// since the logger lives as long as the process.

#include "module_loader.h"
#include "quor_test_support.h"

#include <boost/algorithm/string.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using quortest::readFile;
using quortest::writeFile;

// Sends the method with null args and returns only the reply text, dropping the rest of the call
// result.
std::string request(quorhost::Module& m, const std::string& method)
{
    return quortest::callPlugin(m, quortest::requestText(method, nullptr), true).reply;
}

// Writes the per-module settings file that the probe's settings() reads for logLevel. It must
// exist before the child process loads the module and sets up the logger.
void setLevel(const std::string& home, const std::string& module, const std::string& level)
{
    writeFile(home + "/.Quor/editor/" + module + ".json", "{\"logLevel\": \"" + level + "\"}");
}

// The trailing empty piece left by a final newline is dropped, so the layout regex never runs on
// an empty line.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    boost::split(out, text, boost::is_any_of("\n"));
    if (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

// Each search resumes one character past the previous hit, so overlapping matches are counted too.
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

TEST(Logging, RecordLayout)
{
    quortest::TempDir home;
    setLevel(home.path(), "QuorProbeA", "verbose");
    // HOME is set inside the child, before the module loads, so the logger takes its home tree
    // from the temporary folder.
    const auto r = quortest::runInChild([&] {
        ::setenv("HOME", home.path().c_str(), 1);
        quorhost::Module a(PROBE_A_PATH);
        return request(a, "log_all");
    });
    ASSERT_EQ(r.exitCode, 0) << r.value;
    EXPECT_EQ(r.value, R"({"data":"QuorProbeA","error":null})");
    const std::string log = readFile(home.path() + "/.Quor/logs/QuorProbeA.log");
    // The expected layout is a timestamp with milliseconds, a severity padded to five characters,
    // a bracketed number, then a bracketed function@line with no spaces, and then the message.
    const std::regex layout(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (FATAL|ERROR|WARN |INFO |DEBUG|VERB ) \[\d+\] \[[^ \]]+@\d+\] .*)");
    const auto all = lines(log);
    // Five lines are enough: log_all writes four records, and the frame adds its call record on
    // top.
    ASSERT_GE(all.size(), 5u) << log;
    for (const auto& line : all)
        EXPECT_TRUE(std::regex_match(line, layout)) << line;
    EXPECT_NE(log.find(" INFO  ["), std::string::npos);
    EXPECT_NE(log.find("] [Quor::Core::frame::execute@"), std::string::npos) << log;
    EXPECT_NE(log.find(" VERB  ["), std::string::npos);
    EXPECT_NE(log.find("QuorProbeA verbose record"), std::string::npos);
    EXPECT_NE(log.find("QuorProbeA call."), std::string::npos);
    // The log file is the user's own.
    struct stat st { };
    ASSERT_EQ(::stat((home.path() + "/.Quor/logs/QuorProbeA.log").c_str(), &st), 0);
    // Only the permission bits are compared, and they must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The home folder tree is made on first use.
    for (const char* sub : {"logs", "editor", "cache", "tmp"})
        EXPECT_TRUE(boost::filesystem::is_directory(home.path() + "/.Quor/" + sub)) << sub;
    // The console copy goes to standard output.
    EXPECT_NE(r.out.find("QuorProbeA verbose record"), std::string::npos);
}

TEST(Logging, PasswordsAreMaskedInEnvelopeRecords)
{
    quortest::TempDir home;
    const auto r = quortest::runInChild([&] {
        ::setenv("HOME", home.path().c_str(), 1);
        quorhost::Module a(PROBE_A_PATH);
        std::string result;
        // The entry is called directly with no method. The args hold passwords at two depths, one
        // of them inside an array, to show that masking reaches nested objects.
        a.entry()(R"({"args":{"user":"ann","pass":"s3cret","more":[{"password":"hunter2"}]}})", result);
        return result;
    });
    ASSERT_EQ(r.exitCode, 0) << r.value;
    const std::string log = readFile(home.path() + "/.Quor/logs/QuorProbeA.log");
    EXPECT_NE(log.find(R"("pass":"***")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("user":"ann")"), std::string::npos);
    // The console copy is checked as well as the file, because both receive the same records.
    for (const std::string* text : {&log, &r.out}) {
        EXPECT_EQ(text->find("s3cret"), std::string::npos);
        EXPECT_EQ(text->find("hunter2"), std::string::npos);
    }
}

TEST(Logging, TwoModulesShareOneLoggerWithTheFirstModulesSeverity)
{
    quortest::TempDir home;
    setLevel(home.path(), "QuorProbeA", "debug");
    setLevel(home.path(), "QuorProbeB", "error");
    const auto r = quortest::runInChild([&] {
        ::setenv("HOME", home.path().c_str(), 1);
        quorhost::Module a(PROBE_A_PATH);
        quorhost::Module b(PROBE_B_PATH);
        // The call order matters here: A's set-up runs first and fixes the severity, and B's later
        // set-up only adds B's file and console output.
        const std::string first = request(a, "log_all"); // A sets the logger up
        return first + request(b, "log_all");
    });
    ASSERT_EQ(r.exitCode, 0) << r.value;
    const std::string logA = readFile(home.path() + "/.Quor/logs/QuorProbeA.log");
    const std::string logB = readFile(home.path() + "/.Quor/logs/QuorProbeB.log");
    // B's debug records pass: the maximum severity is A's "debug", not B's "error".
    for (const std::string* log : {&logA, &logB}) {
        EXPECT_NE(log->find("QuorProbeB debug record"), std::string::npos) << *log;
        EXPECT_NE(log->find("QuorProbeB call."), std::string::npos);
        // With "debug" as the cap, verbose records from either module are dropped.
        EXPECT_EQ(log->find("verbose record"), std::string::npos);
    }
    EXPECT_NE(logA.find("QuorProbeA debug record"), std::string::npos);
    // B's file exists only from B's set-up on.
    EXPECT_EQ(logB.find("QuorProbeA debug record"), std::string::npos);
    // Each attached console output writes every record once.
    EXPECT_EQ(count(r.out, "QuorProbeA debug record"), 1u);
    // A's record was written while one console output was attached. B's record came after B
    // attached a second one, so it appears twice.
    EXPECT_EQ(count(r.out, "QuorProbeB debug record"), 2u);
}

TEST(Logging, LevelNoneWritesNothing)
{
    quortest::TempDir home;
    setLevel(home.path(), "QuorProbeA", "none");
    const auto r = quortest::runInChild([&] {
        ::setenv("HOME", home.path().c_str(), 1);
        quorhost::Module a(PROBE_A_PATH);
        const std::string first = request(a, "log_all");
        // An unknown method still returns its error reply, even though level "none" keeps that
        // error out of the log.
        return first + request(a, "frob");
    });
    ASSERT_EQ(r.exitCode, 0) << r.value;
    EXPECT_NE(r.value.find("Unknown input JSON method: frob"), std::string::npos);
    EXPECT_EQ(readFile(home.path() + "/.Quor/logs/QuorProbeA.log"), "");
    EXPECT_EQ(r.out, "");
}

TEST(Logging, FailedSetUpStillAnswers)
{
    enum class Home { unset, empty, set };
    struct Scenario {
        const char* name;
        Home home;
        const char* settings; // content of the settings file, or null
        bool pipe;            // a named pipe in place of the settings file
    };
    // Each scenario makes the set-up fail in a different way: no HOME, an empty HOME, truncated
    // JSON, or a FIFO in place of the settings file.
    for (const Scenario s :
        {Scenario{"home_unset", Home::unset, nullptr, false}, Scenario{"home_empty", Home::empty, nullptr, false},
            Scenario{"settings_not_json", Home::set, "{\"logLevel\": ", false},
            Scenario{"settings_pipe", Home::set, nullptr, true}}) {
        SCOPED_TRACE(s.name);
        quortest::TempDir home;
        quortest::TempDir cwd;
        const std::string settings = home.path() + "/.Quor/editor/QuorProbeA.json";
        if (s.settings)
            writeFile(settings, s.settings);
        if (s.pipe) {
            boost::filesystem::create_directories(home.path() + "/.Quor/editor");
            // Opening a FIFO for reading waits for a writer, which is why the child arms an alarm.
            ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
        }
        const auto r = quortest::runInChild([&] {
            ::alarm(20); // a set-up that blocks ends the child
            // The child works in an empty folder, so any file written relative to the current
            // folder is caught by the check below.
            if (::chdir(cwd.path().c_str()) != 0)
                return std::string("chdir");
            if (s.home == Home::unset)
                ::unsetenv("HOME");
            else
                ::setenv("HOME", s.home == Home::empty ? "" : home.path().c_str(), 1);
            quorhost::Module a(PROBE_A_PATH);
            // Two calls show that the failed set-up is tried again on each call, since standard
            // output carries the error message twice.
            const std::string first = request(a, "echo");
            return first + "|" + request(a, "echo");
        });
        ASSERT_EQ(r.exitCode, 0) << r.value;
        // Calls still get replies when logging fails; echo with null args answers with null data.
        EXPECT_EQ(r.value, R"({"data":null,"error":null}|{"data":null,"error":null})");
        // Said on standard output for every failed attempt, the reason on
        // standard error.
        EXPECT_EQ(r.out, "Error on plog initializationError on plog initialization");
        EXPECT_NE(r.err.find("Error on logging initialization"), std::string::npos) << r.err;
        EXPECT_FALSE(boost::filesystem::exists(home.path() + "/.Quor/logs/QuorProbeA.log"));
        EXPECT_TRUE(boost::filesystem::is_empty(cwd.path())) << "files made in the current folder";
        if (s.settings) { // a broken settings file is never overwritten
            EXPECT_EQ(readFile(settings), s.settings);
        }
        if (s.pipe) {
            // The FIFO must still be a FIFO afterwards, not replaced by a regular file.
            EXPECT_EQ(boost::filesystem::status(settings).type(), boost::filesystem::fifo_file);
        }
    }
}

} // namespace
