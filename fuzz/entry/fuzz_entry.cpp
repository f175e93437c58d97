// libFuzzer target over a module's JSON entry function: every input is one
// request text, handed to the entry exactly as the editor hands it over.
// Built once per module (QUOR_FUZZ_SETTINGS names the module's settings
// file). Besides the sanitizers' findings, a reply that is not the envelope
// {"data":...,"error":...} is a finding too.
//
// The module runs in a throwaway home folder whose settings are put back
// before every request, so that a request that changes them (a templates
// folder of "/", say) cannot steer the requests after it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" bool executeJson(const std::string& request, std::string& result);

namespace {

std::string home;
std::string settingsText;
std::string settingsPath;
std::string logPath;

void writeFile(const std::string& path, const std::string& text)
{
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// A new file renamed into place: a new inode, so the module reads it again.
void restoreSettings()
{
    const std::string temp = settingsPath + ".fuzz";
    writeFile(temp, settingsText);
    std::rename(temp.c_str(), settingsPath.c_str());
}

std::string base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s : {18, 12, 6, 0})
            out.push_back(alphabet[(v >> s) & 63]);
    }
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size())
            v |= (unsigned char)bytes[i + 1] << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The run script hands over a folder it removes afterwards; without it
    // a fresh one is made (and left for inspection).
    if (const char* given = std::getenv("QUOR_FUZZ_HOME")) {
        home = given;
    } else {
        char folder[] = "/tmp/quor-fuzz-entry-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        home = folder;
    }
    ::setenv("HOME", home.c_str(), 1);
    const std::string editor = home + "/.Quor/editor";
    const std::string templates = editor + "/templates";
    for (const std::string& d : {home + "/.Quor", editor, templates, templates + "/Sub"})
        ::mkdir(d.c_str(), 0700);
    writeFile(templates + "/Letter.docx", "letter");
    writeFile(templates + "/Letter.png", "\x89PNG preview");
    writeFile(templates + "/Sub/Deck.pptx", "deck");
    settingsPath = editor + "/" QUOR_FUZZ_SETTINGS ".json";
    logPath = home + "/.Quor/logs/" QUOR_FUZZ_SETTINGS ".log";
    settingsText = nlohmann::json{{"logLevel", "warning"}, {"templatesPath", base64(templates)}}.dump();
    restoreSettings();
    // The console copy of the log records would drown the fuzzer's output.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static unsigned runs = 0;
    if (++runs % 4096 == 0)
        ::truncate(logPath.c_str(), 0); // the log of a long run stays small
    restoreSettings();
    const std::string request(reinterpret_cast<const char*>(data), size);
    std::string result;
    executeJson(request, result);
    // Whatever came in, the reply is the envelope.
    const nlohmann::json reply = nlohmann::json::parse(result, nullptr, false);
    if (!reply.is_object() || reply.size() != 2 || !reply.contains("data") || !reply.contains("error")) {
        std::fprintf(stderr, "not an envelope: %s\n", result.c_str());
        std::abort();
    }
    return 0;
}
