// quor-host: a command-line stand-in for the editor. It loads one module by
// path, finds its entry points through the exported aliases, sends it JSON
// requests and prints each reply on a line of its own.

#include "module_loader.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Printed unchanged by -h or --help. The test looks for "Usage: quor-host" and "Example:" in it,
// so keep both headings when editing the text.
const char* kUsage = R"(Usage: quor-host [options] MODULE [REQUEST...]

Loads the plug-in MODULE (a path to its .so), resolves its aliases
"QuorExecuteJsonRequest" and "createRequestBuffer" as the editor does, and
sends it each REQUEST (a JSON text). Replies are printed one per line.
Without REQUEST arguments and without --file, requests are read from
standard input, one per line (empty lines are skipped).

Options:
  --object        send requests through one plug-in object made by
                  createRequestBuffer (executeRequest / getResultString /
                  getResultLength); this is the default
  --entry         call the JSON entry function QuorExecuteJsonRequest directly
  --file FILE     read requests from FILE, one per line
  -h, --help      show this text

Exit status: 0 when every request was answered with the module returning
true; 1 when some call returned false ("Nothing for do."); 2 on bad usage or
when the module or one of its aliases cannot be loaded.

Example:
  quor-host build/bin/libQuorLDAPClient.so '{"method":"version","args":null}'
  {"data":"1.0.4","error":null}
)";

// Filled by main's argument loop. When entry is false, requests go through the plug-in object. The
// first non-option argument becomes module, and every later argument becomes a request.
struct Options {
    bool entry = false;
    std::string module;
    std::string file;
    std::vector<std::string> requests;
};

int usageError(const std::string& message)
{
    std::cerr << "quor-host: " << message << "\nTry 'quor-host --help'.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    // Options may come before or after MODULE, and the last of --entry or --object wins. Once
    // module is set, an argument that starts with '-' is still taken as a request text.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--entry") {
            opt.entry = true;
        } else if (a == "--object") {
            opt.entry = false;
        } else if (a == "--file") {
            if (++i >= argc)
                return usageError("--file needs a file name");
            opt.file = argv[i];
        } else if (opt.module.empty()) {
            // A lone "-" is not rejected here, because only arguments longer than one character
            // count as options.
            if (a.size() > 1 && a[0] == '-')
                return usageError("unknown option '" + a + "'");
            opt.module = a;
        } else {
            opt.requests.push_back(a);
        }
    }
    if (opt.module.empty())
        return usageError("no module given");

    // lines stays null when requests came as arguments and no --file was given, so only those are
    // sent. With --file, argument requests are sent first and then the file's non-empty lines.
    std::istream* lines = nullptr;
    std::ifstream fileStream;
    if (!opt.file.empty()) {
        fileStream.open(opt.file);
        if (!fileStream)
            return usageError("cannot open request file '" + opt.file + "': " + std::strerror(errno));
        lines = &fileStream;
    } else if (opt.requests.empty()) {
        lines = &std::cin;
    }

    try {
        // The constructor throws LoadError when the library or either alias is missing, so both
        // aliases are needed even in the mode that uses only one. The catch below turns this into
        // status 2.
        quorhost::Module module(opt.module);
        boost::shared_ptr<quorhost::QuorPluginApi> plugin;
        if (!opt.entry) {
            // factory() is the resolved function pointer and is called here. In --entry mode
            // plugin stays null, and send uses that to choose the direct entry call.
            plugin = module.factory()();
            if (!plugin) {
                std::cerr << "quor-host: createRequestBuffer of '" << opt.module << "' made no object\n";
                return 2;
            }
        }
        bool allTrue = true;
        auto send = [&](const std::string& request) {
            bool ok;
            if (plugin) {
                ok = plugin->executeRequest(request.data(), request.size());
                // Exactly getResultLength() bytes are written, so the result buffer need not end
                // with a null character.
                std::cout.write(plugin->getResultString(), static_cast<std::streamsize>(plugin->getResultLength()));
            } else {
                std::string result;
                ok = module.entry()(request, result);
                std::cout << result;
            }
            // Every reply gets its own line and is flushed at once. A false return only lowers the
            // final status; the remaining requests are still sent.
            std::cout << '\n' << std::flush;
            allTrue = allTrue && ok;
        };
        for (const std::string& r : opt.requests)
            send(r);
        if (lines) {
            std::string line;
            while (std::getline(*lines, line))
                if (!line.empty())
                    send(line);
        }
        return allTrue ? 0 : 1;
    } catch (const quorhost::LoadError& e) {
        std::cerr << "quor-host: " << e.what() << '\n';
        return 2;
    }
}
