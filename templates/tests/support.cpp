#include "support.h"

#include "module_loader.h"
#include "quor/core/base64.h"

#include <boost/shared_ptr.hpp>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace tt {

namespace {

// The host reaches the plug-in object through its own declaration of the
// interface, as the editor does; to the undefined-behaviour checker that is
// a different type from the module's, so its type check is left out here.
__attribute__((no_sanitize("vptr"))) bool callObject(
    quorhost::QuorPluginApi& object, const std::string& request, std::string& reply)
{
    const bool returned = object.executeRequest(request.data(), request.size());
    reply.assign(object.getResultString(), object.getResultLength());
    return returned;
}

} // namespace

int runInChild(const std::function<int()>& body, std::string* out, std::string* err)
{
    const quortest::ChildResult r = quortest::runInChildWithStatus(body);
    if (out)
        *out = r.out;
    if (err)
        *err = r.err;
    return r.exitCode >= 0 ? r.exitCode : 128 + r.signal;
}

ModuleRun runModule(const fs::path& home, const std::vector<std::string>& requests, const RunOptions& options)
{
    ModuleRun run;
    // The replies come back through a file: the child may write more than
    // a pipe holds before the parent reads.
    TempDir replies;
    const fs::path replyFile = replies.path() / "replies";
    if (options.asUser != 0)
        fs::permissions(replies.path(), fs::perms(0777));

    const int rc = runInChild(
        [&]() -> int {
            // A request that blocks ends the child instead of the test run.
            ::alarm(options.timeLimitSeconds);
            ::setenv("HOME", home.c_str(), 1);
            if (options.asUser != 0 && ::geteuid() == 0) {
                if (::setgid(options.asUser) != 0 || ::setuid(options.asUser) != 0)
                    return 80;
            }
            quorhost::Module module(QUOR_TEMPLATES_MODULE);
            boost::shared_ptr<quorhost::QuorPluginApi> object = module.factory()();
            std::string text;
            for (const std::string& r : requests) {
                bool returned;
                std::string reply;
                if (options.entryFunction) {
                    returned = module.entry()(r, reply);
                } else {
                    returned = callObject(*object, r, reply);
                }
                text += (returned ? "1 " : "0 ") + std::to_string(reply.size()) + "\n" + reply;
            }
            object.reset();
            std::ofstream f(replyFile.string(), std::ios::binary);
            f << text;
            return f ? 0 : 81;
        },
        &run.out, &run.err);
    EXPECT_EQ(rc, 0) << "module child failed; stderr:\n" << run.err;

    std::istringstream in(readFile(replyFile));
    for (;;) {
        int returned;
        std::size_t size;
        if (!(in >> returned >> size))
            break;
        in.get();
        Call c;
        c.returned = returned == 1;
        c.reply.resize(size);
        in.read(c.reply.data(), static_cast<std::streamsize>(size));
        run.calls.push_back(std::move(c));
    }
    EXPECT_EQ(run.calls.size(), requests.size());
    run.calls.resize(requests.size());
    return run;
}

std::string b64(const std::string& bytes) { return Quor::Core::base64::encode(bytes); }
std::string unb64(const std::string& text) { return Quor::Core::base64::decode(text); }

std::string request(const std::string& method, const json& args)
{
    return json{{"method", method}, {"args", args}}.dump();
}

fs::path settingsFile(const fs::path& home) { return home / ".Quor" / "editor" / "QuorDocumentTemplates.json"; }
fs::path logFile(const fs::path& home) { return home / ".Quor" / "logs" / "QuorDocumentTemplates.log"; }

} // namespace tt
