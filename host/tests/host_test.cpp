// quor-host as a user meets it on the command line.

#include "quor_test_support.h"

#include <gtest/gtest.h>

namespace {

using quortest::CommandResult;

// Runs quor-host through the shell with HOME set to a fresh temporary folder. Standard input comes
// from the file "in" written there, so an empty stdinText gives empty input.
CommandResult host(const std::string& args, const std::string& stdinText = "")
{
    quortest::TempDir dir;
    quortest::writeFile(dir.file("in"), stdinText);
    return quortest::runCommand(
        "HOME=" + quortest::shellQuote(dir.path()) + " '" QUOR_HOST "' " + args + " <in", dir.path());
}

// Replies are the lines that start with "{"; the module's console log
// records share standard output.
std::vector<std::string> replies(const std::string& out)
{
    std::vector<std::string> r;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        // An empty line starts with '\n', not '{', so it is never counted as a reply. A last line
        // without a newline still counts, because end falls back to out.size().
        if (out[start] == '{')
            r.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return r;
}

// Quoted for the shell, because the path is pasted into the command line.
const std::string kModule = "'" PROBE_MODULE "'";
const std::string kEcho = R"('{"method":"echo","args":1}')";

TEST(QuorHost, SendsArgumentsFileAndStandardInput)
{
    // The default mode and both explicit modes must give the same replies. An unknown method still
    // exits with 0, so an error inside a reply does not mean the call returned false.
    for (const char* mode : {"", "--object ", "--entry "}) {
        SCOPED_TRACE(mode);
        const CommandResult r = host(std::string(mode) + kModule + " " + kEcho + R"( '{"method":"frob","args":1}')");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(replies(r.out),
            (std::vector<std::string>{
                R"({"data":1,"error":null})", R"({"data":null,"error":["Unknown input JSON method: frob"]})"}));
    }
    // The empty middle line is skipped, so two replies are expected, not three.
    const CommandResult fromStdin =
        host(kModule, "{\"method\":\"echo\",\"args\":\"a\"}\n\n{\"method\":\"echo\",\"args\":\"b\"}\n");
    EXPECT_EQ(replies(fromStdin.out),
        (std::vector<std::string>{R"({"data":"a","error":null})", R"({"data":"b","error":null})"}));

    quortest::TempDir dir;
    quortest::writeFile(dir.path() + "/requests", "{\"method\":\"echo\",\"args\":[true]}\n");
    // --file comes before the module here, which checks that options are accepted anywhere in the
    // argument list.
    const CommandResult fromFile = host("--file '" + dir.path() + "/requests' " + kModule);
    EXPECT_EQ(replies(fromFile.out), std::vector<std::string>{R"({"data":[true],"error":null})"});
}

TEST(QuorHost, ReportsWhatCannotBeLoaded)
{
    const CommandResult missing = host("/nonexistent/libNothing.so " + kEcho);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot load module '/nonexistent/libNothing.so'"), std::string::npos) << missing.err;

    // A real library that is no module: it has no aliases.
    const CommandResult noAlias = host(std::string("'") + NOT_A_MODULE + "' " + kEcho);
    EXPECT_EQ(noAlias.status, 2);
    // QuorExecuteJsonRequest is the first alias the loader resolves, so its name is the one
    // reported.
    EXPECT_NE(noAlias.err.find("exports no alias 'QuorExecuteJsonRequest'"), std::string::npos) << noAlias.err;

    const CommandResult badFile = host("--file /nonexistent/requests " + kModule);
    EXPECT_EQ(badFile.status, 2);
    EXPECT_NE(badFile.err.find("cannot open request file"), std::string::npos);

    // Giving no module at all, or an unknown option where the module should be, are both usage
    // errors.
    EXPECT_EQ(host("").status, 2);
    EXPECT_EQ(host("--bogus " + kModule).status, 2);
}

TEST(QuorHost, ExitStatusOneWhenTheModuleReturnsFalse)
{
    const CommandResult r = host(kModule + R"( '{"method":"silent","args":1}')");
    EXPECT_EQ(r.status, 1);
    // Even when the module returns false, its reply is still printed.
    EXPECT_EQ(replies(r.out), std::vector<std::string>{R"({"data":null,"error":["Nothing for do."]})"});
}

TEST(QuorHost, HelpShowsAnExample)
{
    const CommandResult r = host("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: quor-host"), std::string::npos);
    EXPECT_NE(r.out.find("Example:"), std::string::npos);
}

} // namespace
