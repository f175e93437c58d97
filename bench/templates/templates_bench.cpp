// templates_bench: "get_templates" of the loaded module over a generated
// tree of 10,000 templates in nested folders, half of them with a 4 KiB
// preview, with and without "imageAsBase64", against the floor: a plain
// walk of the same tree that finds and reads the same previews. All three
// are measured in the same run; the result is the ratio to the floor
// (target: at most 2).
//
// It also counts the bytes the module allocates while answering, against
// the size of the reply: a reply built once, with every preview copied once
// into the catalogue and once into the reply, stays near 2 (with images).
//
// Usage: templates_bench [runs]   (default 7; the median is reported)

#include "module_loader.h"
#include "quor/base64/codec.h"

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

// ---- allocation counting (the module resolves operator new to these) ----
static std::atomic<bool> g_counting{false};
static std::atomic<std::size_t> g_allocated{0};

void* operator new(std::size_t n)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocated.fetch_add(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kTemplates = 10000;
constexpr std::size_t kPreviewBytes = 4096;
const char* const kExtensions[] = {"docx", "xlsx", "pptx", "dotx", "xltx", "potx"};

void writeFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p.string(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 10 top folders x 10 sub-folders x 100 templates; every second template
// has a preview of random bytes.
void makeTree(const fs::path& root)
{
    std::mt19937 rng(42);
    std::string preview(kPreviewBytes, '\0');
    int n = 0;
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 10; ++b) {
            const fs::path dir = root / ("Отдел " + std::to_string(a)) / ("Раздел " + std::to_string(b));
            fs::create_directories(dir);
            for (int i = 0; i < 100; ++i, ++n) {
                const std::string stem = "Шаблон " + std::to_string(n);
                writeFile(dir / (stem + "." + kExtensions[n % 6]), "PK template body");
                if (n % 2 == 0) {
                    for (char& c : preview)
                        c = static_cast<char>(rng());
                    writeFile(dir / (stem + ".png"), preview);
                }
            }
        }
    }
}

// The floor: the same walk and ending test, finding and reading each
// preview, doing nothing else.
std::size_t plainWalk(const fs::path& root)
{
    std::size_t bytes = 0;
    std::vector<char> buffer(1 << 16);
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (name.size() < 4)
            continue;
        const std::string tail = name.substr(name.size() - 4);
        if (std::find(std::begin(kExtensions), std::end(kExtensions), tail) == std::end(kExtensions))
            continue;
        const fs::path preview = it->path().parent_path() / (it->path().stem().string() + ".png");
        boost::system::error_code ec;
        if (!fs::exists(preview, ec))
            continue;
        std::ifstream in(preview.string(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())), in.gcount() > 0)
            bytes += static_cast<std::size_t>(in.gcount());
    }
    return bytes;
}

template <class F>
double medianMs(int runs, F&& f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

std::size_t countUnits(const nlohmann::json& node)
{
    std::size_t n = node.at("templates").size();
    for (const auto& child : node.at("subcategory"))
        n += countUnits(child);
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    char pattern[] = "/tmp/quor-templates-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const fs::path root = work / "templates";
    const fs::path home = work / "home";
    std::printf("generating %d templates below %s ...\n", kTemplates, root.c_str());
    makeTree(root);
    fs::create_directories(home / ".Quor" / "editor");
    {
        const nlohmann::json settings = {{"logLevel", "warning"}, {"templatesPath", ""}};
        writeFile(home / ".Quor" / "editor" / "QuorDocumentTemplates.json", settings.dump());
    }
    ::setenv("HOME", home.c_str(), 1);

    int status = 0;
    try {
        quorhost::Module module(QUOR_TEMPLATES_MODULE);
        auto object = module.factory()();
        auto ask = [&](const std::string& request) {
            object->executeRequest(request.data(), request.size());
            return std::string(object->getResultString(), object->getResultLength());
        };
        // Point the module at the tree (its reply is the frame's "Nothing for do.").
        const std::string rootText = root.string();
        const std::string set =
            nlohmann::json{{"method", "set_templates_path"}, {"args", {{"search_path", nullptr}}}}.dump();
        {
            std::string text(Quor::Core::base64codec::encodedLength(rootText.size()), '\0');
            Quor::Core::base64codec::encode(
                reinterpret_cast<const unsigned char*>(rootText.data()), rootText.size(), text.data());
            nlohmann::json r = nlohmann::json::parse(set);
            r["args"]["search_path"] = text;
            ask(r.dump());
        }
        const std::string paths = R"({"method":"get_templates","args":null})";
        const std::string images = R"({"method":"get_templates","args":{"imageAsBase64":true}})";

        // Warm the page cache and check the replies once.
        std::size_t previewBytes = plainWalk(root);
        for (const std::string* r : {&paths, &images}) {
            const nlohmann::json reply = nlohmann::json::parse(ask(*r));
            if (!reply.at("error").is_null() || countUnits(reply.at("data").at("template_struct")) != kTemplates) {
                std::fprintf(stderr, "unexpected reply: %s\n", reply.dump().substr(0, 300).c_str());
                return 1;
            }
        }

        // QUOR_BENCH_PROFILE=1: only the image request, over and over (for a profiler).
        if (const char* profile = std::getenv("QUOR_BENCH_PROFILE"); profile && *profile == '1') {
            std::printf("profiling: %.1f ms\n", medianMs(runs, [&] { ask(images); }));
            fs::remove_all(work);
            return 0;
        }
        const double floorMs = medianMs(runs, [&] { previewBytes = plainWalk(root); });
        const double pathsMs = medianMs(runs, [&] { ask(paths); });
        const double imagesMs = medianMs(runs, [&] { ask(images); });

        std::size_t replyBytes[2];
        std::size_t allocated[2];
        for (int i = 0; i < 2; ++i) {
            g_allocated = 0;
            g_counting = true;
            object->executeRequest((i ? images : paths).data(), (i ? images : paths).size());
            g_counting = false;
            allocated[i] = g_allocated;
            replyBytes[i] = object->getResultLength();
        }

        std::printf("\n%d templates, %zu bytes of previews read by the floor, median of %d runs\n\n", kTemplates,
            previewBytes, runs);
        std::printf("%-44s %10s %8s\n", "", "ms", "ratio");
        std::printf("%-44s %10.1f %8.2f\n", "floor: plain walk reading the previews", floorMs, 1.0);
        std::printf("%-44s %10.1f %8.2f\n", "get_templates, previews as paths", pathsMs, pathsMs / floorMs);
        std::printf(
            "%-44s %10.1f %8.2f   (target <= 2.00)\n", "get_templates, imageAsBase64", imagesMs, imagesMs / floorMs);
        std::printf("\n%-44s %12s %14s %8s\n", "", "reply bytes", "allocated", "ratio");
        const char* names[] = {"get_templates, previews as paths", "get_templates, imageAsBase64"};
        for (int i = 0; i < 2; ++i)
            std::printf("%-44s %12zu %14zu %8.2f\n", names[i], replyBytes[i], allocated[i],
                double(allocated[i]) / double(replyBytes[i]));
        const bool within = imagesMs / floorMs <= 2.0 && pathsMs / floorMs <= 2.0;
        std::printf("\n%s\n", within ? "within target" : "OVER TARGET");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "templates_bench: %s\n", e.what());
        status = 1;
    }
    boost::system::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
