// The directory module against real accounts and groups made for the test
// with useradd/groupadd, loaded and driven as the editor drives it.

#include "module_loader.h"
#include "quor/core/base64.h"
#include "quor_test_support.h"

#include <boost/filesystem.hpp>
#include <grp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

using json = nlohmann::json;
namespace b64 = Quor::Core::base64;

struct Account {
    std::string name;
    std::string fullName;
};

// Names that a shell would take apart, run or read as options if they ever
// reached one unquoted; each would leave a marker file behind.
const std::vector<Account> kAccounts = {
    {"qtann", "Ann Smith"},
    {"qtivan", "Иван Петров"},
    {"qt;touch qtmarker1", "Semi Colon"},
    {"qt$(touch qtmarker2)", "Dollar Sign"},
    {"qt`touch qtmarker3`", "Back Tick"},
    {"qt x y", "Spaced Name"},
    {"qt'q", "Single Quote"},
    {"qt\"q", "Double Quote"},
    {"qtпётр", "Пётр Первый"},
};
const std::vector<std::string> kGroups = {"qtgrp", "qtгруппа"};

int run(const std::string& cmd) { return quortest::runCommand(cmd).status; }

using quortest::shellQuote;

class Directory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0)
            return;
        for (const auto& a : kAccounts) {
            run("userdel " + shellQuote(a.name) + " >/dev/null 2>&1");
            ASSERT_EQ(run("useradd --badname -M -N -c " + shellQuote(a.fullName) + " " + shellQuote(a.name)), 0)
                << a.name;
        }
        for (const auto& g : kGroups) {
            run("groupdel " + shellQuote(g) + " >/dev/null 2>&1");
            ASSERT_EQ(run("groupadd " + shellQuote(g)), 0) << g;
        }
    }
    static void TearDownTestSuite()
    {
        if (::geteuid() != 0)
            return;
        for (const auto& a : kAccounts)
            run("userdel " + shellQuote(a.name) + " >/dev/null 2>&1");
        for (const auto& g : kGroups)
            run("groupdel " + shellQuote(g) + " >/dev/null 2>&1");
    }
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to create accounts with useradd";
        ::setenv("HOME", home.path().c_str(), 1);
    }

    static quorhost::Module& module()
    {
        static quorhost::Module m(LDAP_MODULE_PATH);
        return m;
    }
    static json call(const std::string& method, const json& args)
    {
        const quortest::PluginCall outcome = quortest::callPlugin(module(), quortest::requestText(method, args));
        EXPECT_TRUE(outcome.returned);
        json parsed = outcome.parsed();
        EXPECT_TRUE(parsed["error"].is_null()) << outcome.reply;
        return parsed["data"];
    }
    bool anyMarker() const
    {
        for (const auto& e : boost::filesystem::directory_iterator(cwd.path()))
            if (e.path().filename().string().rfind("qtmarker", 0) == 0)
                return true;
        return false;
    }

    quortest::TempDir home;
    quortest::TempDir cwd;
    // Commands run in this folder: a marker made by a stray command lands here.
    quortest::CurrentFolder inCwd{cwd.path()};
};

TEST_F(Directory, ResolvesEveryAccountAsOneLiteralName)
{
    json users = json::array();
    for (const auto& a : kAccounts)
        users.push_back(b64::encode(a.name));
    const json names = call("resolve_user_names", {{"users", users}});
    ASSERT_EQ(names.size(), kAccounts.size());
    for (std::size_t i = 0; i < kAccounts.size(); ++i) {
        SCOPED_TRACE(kAccounts[i].name);
        // The command's output as it comes, final line break included.
        EXPECT_EQ(b64::decode(names[i].get<std::string>()), kAccounts[i].fullName + "\n");
    }
    EXPECT_FALSE(anyMarker()) << "a name was run as a command";
}

TEST_F(Directory, UnknownEmptyAndNonStringEntries)
{
    const json names = call("resolve_user_names",
        {{"users",
            {"", 5, b64::encode("qtnosuchuser"), nullptr, b64::encode("--help"), b64::encode("-s"),
                b64::encode(std::string("qtann\0x", 7)), b64::encode("\xff\xfe\x80"), "@@not base64@@"}}});
    // Entries that are not strings are skipped; everything else is looked up
    // and unknown names give empty texts (no option text, no help output).
    EXPECT_EQ(names, json::array({"", "", "", "", "", "", ""}));

    EXPECT_EQ(call("resolve_user_names", json::object()), json::array());
    EXPECT_EQ(call("resolve_user_names", {{"users", "qtann"}}), json::array());
    EXPECT_EQ(call("resolve_user_names", {{"users", {{"a", 1}}}}), json::array());
    EXPECT_EQ(call("resolve_user_names", nullptr), json::array());
    EXPECT_FALSE(anyMarker());
}

TEST_F(Directory, GroupsOfTheCurrentUser)
{
    std::vector<gid_t> gids = {0};
    for (const auto& g : kGroups) {
        const group* gr = ::getgrnam(g.c_str());
        ASSERT_NE(gr, nullptr) << g;
        gids.push_back(gr->gr_gid);
    }
    // The module asks about its own process: give a child process the test
    // groups as supplementary groups.
    const auto r = quortest::runInChild([&] {
        if (::setgroups(gids.size(), gids.data()) != 0)
            throw std::runtime_error("setgroups failed");
        json groups = {b64::encode("qtgrp"), b64::encode("qtnosuchgroup"), b64::encode("qtгруппа"), b64::encode("root"),
            b64::encode("qtgrp"), 17, b64::encode("QTGRP")};
        return call("is_current_user_in_groups", {{"groups", groups}}).dump();
    });
    ASSERT_EQ(r.exitCode, 0) << r.value;
    std::vector<std::string> expected = {b64::encode("qtgrp"), b64::encode("qtгруппа"), b64::encode("root")};
    std::sort(expected.begin(), expected.end()); // ordered by their Base64 text, each once
    EXPECT_EQ(json::parse(r.value), json(expected));

    EXPECT_EQ(call("is_current_user_in_groups", json::object()), json::array());
    EXPECT_EQ(call("is_current_user_in_groups", {{"groups", "root"}}), json::array());
    EXPECT_EQ(call("is_current_user_in_groups", {{"groups", {b64::encode("qtnosuchgroup")}}}), json::array());
}

TEST_F(Directory, DomainNameIsHostnameOutputTwice)
{
    const std::string expected = quortest::runCommand("hostname -d").out;
    const json domain = call("get_domain_name", 0);
    ASSERT_EQ(domain.size(), 2u);
    EXPECT_EQ(domain[0], domain[1]);
    EXPECT_EQ(b64::decode(domain[0].get<std::string>()), expected);
}

TEST_F(Directory, Version)
{
    EXPECT_EQ(call("version", nullptr), "1.0.4");
    // The settings file is made with its defaults on first use, owner-only.
    const std::string file = home.path() + "/.Quor/editor/QuorLDAPClient.json";
    EXPECT_EQ(json::parse(quortest::readFile(file)), json({{"logLevel", "info"}, {"pass", ""}, {"user", ""}}));
    EXPECT_EQ(
        boost::filesystem::status(file).permissions(), boost::filesystem::owner_read | boost::filesystem::owner_write);
}

} // namespace
