// The module loaded the way the editor loads it: aliases, the plug-in
// object, and the replies that need no running server.

#include "module_loader.h"
#include "vosk_test_support.h"

#include <boost/filesystem.hpp>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;

namespace {

// The module is loaded once for the whole suite and kept in a static pointer. Each test gets its
// own folder and runs with that folder as the current folder. inFolder_ is built from
// folder_.path(), so it must stay declared after folder_.
class ModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module_ = new quorhost::Module(QUOR_VOSK_MODULE_PATH); }

    static quortest::PluginCall call(const std::string& request)
    {
        return quortest::callPlugin(*module_, request, true);
    }

    static quorhost::Module* module_;
    voskt::HostFolder folder_;
    quortest::CurrentFolder inFolder_{folder_.path()};
};

quorhost::Module* ModuleTest::module_ = nullptr;

struct ReplyCase {
    const char* name;
    const char* request;
    const char* reply;
};
// The case name is printed instead of the struct's bytes, so failure messages show names such as
// "Version".
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ModuleReplyTest : public ModuleTest, public ::testing::WithParamInterface<ReplyCase> { };

// Error replies also count as a returned call: failures are reported inside the reply text, not
// through the return flag.
TEST_P(ModuleReplyTest, Answers)
{
    const quortest::PluginCall reply = call(GetParam().request);
    EXPECT_EQ(reply.reply, GetParam().reply);
    EXPECT_TRUE(reply.returned);
}

// Request-shape errors come back as an array of strings, while server errors come back as a single
// string. An args value of null and extra members are accepted. In a fresh folder there is no
// program, so start names the QuorModules path, which is where the lookup falls back to.
INSTANTIATE_TEST_SUITE_P(Requests, ModuleReplyTest,
    ::testing::Values(
        ReplyCase{"Version", R"({"method":"quor_vosk_version","args":{}})", R"({"data":"0.0.1","error":null})"},
        ReplyCase{"ArgsNullExtraMember", R"({"method":"quor_vosk_version","args":null,"extra":1})",
            R"({"data":"0.0.1","error":null})"},
        ReplyCase{"NoArgs", R"({"method":"quor_vosk_version"})",
            R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        ReplyCase{"EmptyObject", R"({})", R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        ReplyCase{"Array", R"([1,2])", R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        ReplyCase{"UnknownMethod", R"({"method":"frob","args":{}})",
            R"({"data":null,"error":["Unknown input JSON method: frob"]})"},
        ReplyCase{"InfoWithoutServer", R"({"method":"quor_vosk_server_info","args":{}})",
            R"({"data":"{\"host\":\"\",\"pid\":0,\"port\":0,\"running\":false}","error":null})"},
        ReplyCase{"KillWithoutServer", R"({"method":"quor_vosk_server_kill","args":{}})",
            R"({"data":null,"error":"Vosk server not started."})"},
        ReplyCase{"StartWithoutProgram", R"({"method":"quor_vosk_server_start","args":{}})",
            R"({"data":null,"error":"File ./QuorModules/QuorVoskServer not found."})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three inputs are a non-string method, empty text and truncated JSON. Each gives null data
// and an error array whose first string starts with "JSON Exception: ".
TEST_F(ModuleTest, JsonErrorsAreArrays)
{
    for (const char* request : {R"({"method":7,"args":{}})", "", "{\"method\":"}) {
        const auto reply = call(request).parsed();
        ASSERT_TRUE(reply.at("error").is_array()) << request;
        EXPECT_EQ(reply.at("error").at(0).get<std::string>().rfind("JSON Exception: ", 0), 0u) << request;
        EXPECT_TRUE(reply.at("data").is_null());
    }
}

// The file exists in the current folder but cannot run, so the reply differs from the not-found
// case. It names ./QuorVoskServer because that location is preferred when present.
TEST_F(ModuleTest, ProgramThatCannotRunIsReported)
{
    voskt::writeFile(folder_.file("QuorVoskServer"), "not a program\n");
    EXPECT_EQ(call(R"({"method":"quor_vosk_server_start","args":{}})").reply,
        R"({"data":null,"error":"./QuorVoskServer could not be started."})");
}

TEST_F(ModuleTest, PluginObjectReadsExactlySizeBytes)
{
    auto plugin = module_->factory()();
    ASSERT_TRUE(plugin);
    const std::string buffer = R"({"method":"quor_vosk_version","args":{}}garbage)";
    // The size excludes the 7 bytes of "garbage", so the reply only comes out clean if the plugin
    // reads exactly size bytes.
    EXPECT_TRUE(plugin->executeRequest(buffer.data(), buffer.size() - 7));
    // The reply is built from the pointer and length together, so no terminating zero is relied
    // on.
    const std::string reply(plugin->getResultString(), plugin->getResultLength());
    EXPECT_EQ(reply, R"({"data":"0.0.1","error":null})");
}

TEST_F(ModuleTest, ExtraAliasesAndDestructorLine)
{
    // Both aliases are looked up by name and cast to the entry and factory types; the entry alias
    // must be the very same function as the main entry.
    const auto entryAlias = reinterpret_cast<quorhost::EntryFunction>(module_->alias("VoskModuleCppExecFunc"));
    const auto factoryAlias = reinterpret_cast<quorhost::PluginFactory>(module_->alias("createQuorVosk"));
    EXPECT_EQ(entryAlias, module_->entry());
    // RTLD_NOLOAD returns a handle only if the library is already loaded; dlclose then drops the
    // extra reference that dlopen added.
    void* handle = ::dlopen(QUOR_VOSK_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(::dlsym(handle, "executeJsonRequest"), nullptr);
    ::dlclose(handle);

    const std::string request = R"({"method":"quor_vosk_version","args":{}})";
    std::string result;
    EXPECT_TRUE(entryAlias(request, result));
    EXPECT_EQ(result, R"({"data":"0.0.1","error":null})");

    auto plugin = factoryAlias();
    ASSERT_TRUE(plugin);
    EXPECT_TRUE(quortest::callPlugin(*plugin, request).returned);
    // Stdout is captured only around the reset, so it must hold exactly the one destructor line.
    testing::internal::CaptureStdout();
    plugin.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "QuorVoskPlugin::~QuorVoskPlugin()\n");
}

} // namespace
