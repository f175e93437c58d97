// The module loaded the way the editor loads it: aliases, the plug-in
// object, and the replies that need no running server.

#include "module_loader.h"
#include "vosk_test_support.h"

#include <boost/filesystem.hpp>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;

namespace {

class ModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module_ = new quorhost::Module(QUOR_VOSK_MODULE_PATH); }

    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
    }
    void TearDown() override { fs::current_path(previous_); }

    static std::string call(const std::string& request, bool* returned = nullptr)
    {
        std::string result;
        const bool ok = module_->entry()(request, result);
        if (returned)
            *returned = ok;
        return result;
    }

    static quorhost::Module* module_;
    voskt::HostFolder folder_;
    fs::path previous_;
};

quorhost::Module* ModuleTest::module_ = nullptr;

struct ReplyCase {
    const char* name;
    const char* request;
    const char* reply;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }


class ModuleReplyTest : public ModuleTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ModuleReplyTest, Answers)
{
    bool returned = false;
    EXPECT_EQ(call(GetParam().request, &returned), GetParam().reply);
    EXPECT_TRUE(returned);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ModuleReplyTest,
    ::testing::Values(
        ReplyCase{"Version", R"({"method":"quor_vosk_version","args":{}})", R"({"data":"0.0.1","error":null})"},
        ReplyCase{"ArgsNullExtraMember", R"({"method":"quor_vosk_version","args":null,"extra":1})", R"({"data":"0.0.1","error":null})"},
        ReplyCase{"NoArgs", R"({"method":"quor_vosk_version"})",
                  R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        ReplyCase{"EmptyObject", R"({})", R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        ReplyCase{"Array", R"([1,2])", R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        ReplyCase{"UnknownMethod", R"({"method":"frob","args":{}})", R"({"data":null,"error":["Unknown input JSON method: frob"]})"},
        ReplyCase{"InfoWithoutServer", R"({"method":"quor_vosk_server_info","args":{}})",
                  R"({"data":"{\"host\":\"\",\"pid\":0,\"port\":0,\"running\":false}","error":null})"},
        ReplyCase{"KillWithoutServer", R"({"method":"quor_vosk_server_kill","args":{}})",
                  R"({"data":null,"error":"Vosk server not started."})"},
        ReplyCase{"StartWithoutProgram", R"({"method":"quor_vosk_server_start","args":{}})",
                  R"({"data":null,"error":"File ./QuorModules/QuorVoskServer not found."})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, JsonErrorsAreArrays)
{
    for (const char* request : {R"({"method":7,"args":{}})", "", "{\"method\":"}) {
        const auto reply = nlohmann::json::parse(call(request));
        ASSERT_TRUE(reply.at("error").is_array()) << request;
        EXPECT_EQ(reply.at("error").at(0).get<std::string>().rfind("JSON Exception: ", 0), 0u) << request;
        EXPECT_TRUE(reply.at("data").is_null());
    }
}

TEST_F(ModuleTest, ProgramThatCannotRunIsReported)
{
    voskt::writeFile(folder_.file("QuorVoskServer"), "not a program\n");
    EXPECT_EQ(call(R"({"method":"quor_vosk_server_start","args":{}})"),
              R"({"data":null,"error":"./QuorVoskServer could not be started."})");
}

TEST_F(ModuleTest, PluginObjectReadsExactlySizeBytes)
{
    auto plugin = module_->factory()();
    ASSERT_TRUE(plugin);
    const std::string buffer = R"({"method":"quor_vosk_version","args":{}}garbage)";
    EXPECT_TRUE(plugin->executeRequest(buffer.data(), buffer.size() - 7));
    const std::string reply(plugin->getResultString(), plugin->getResultLength());
    EXPECT_EQ(reply, R"({"data":"0.0.1","error":null})");
}

TEST_F(ModuleTest, ExtraAliasesAndDestructorLine)
{
    void* handle = ::dlopen(QUOR_VOSK_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto* entryAlias = static_cast<quorhost::EntryFunction*>(::dlsym(handle, "VoskModuleCppExecFunc"));
    auto* factoryAlias = static_cast<quorhost::PluginFactory*>(::dlsym(handle, "createQuorVosk"));
    ASSERT_NE(entryAlias, nullptr);
    ASSERT_NE(factoryAlias, nullptr);
    EXPECT_EQ(*entryAlias, module_->entry());
    EXPECT_NE(::dlsym(handle, "executeJsonRequest"), nullptr);

    std::string result;
    EXPECT_TRUE((*entryAlias)(R"({"method":"quor_vosk_version","args":{}})", result));
    EXPECT_EQ(result, R"({"data":"0.0.1","error":null})");

    auto plugin = (*factoryAlias)();
    ASSERT_TRUE(plugin);
    const std::string request = R"({"method":"quor_vosk_version","args":{}})";
    EXPECT_TRUE(plugin->executeRequest(request.data(), request.size()));
    testing::internal::CaptureStdout();
    plugin.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "QuorVoskPlugin::~QuorVoskPlugin()\n");
    ::dlclose(handle);
}

} // namespace
