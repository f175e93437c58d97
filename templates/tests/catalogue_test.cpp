// The catalogue as the editor gets it: template trees built in temporary
// folders, listed by "get_templates" through the loaded module.

#include "support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace tt {
namespace {

// Prefix of an image sent as data. The sizeof minus one below is its length without the NUL.
constexpr char kDataPrefix[] = "data:image/png;base64,";

// One line per category ("C path") and per template ("T path|title|url|image"),
// sorted, with paths relative to the templates folder and every Base64 text
// decoded; image is "", "path:<relative path>" or "data:<bytes>".
void flatten(const json& node, const std::string& at, const std::string& root, std::vector<std::string>& lines)
{
    // A path under root loses the root and its slash. Any other path is marked "ABS:", so a path
    // outside the tree shows in the lines instead of passing unnoticed.
    auto relative = [&](const std::string& full) {
        return full.compare(0, root.size() + 1, root + "/") == 0 ? full.substr(root.size() + 1) : "ABS:" + full;
    };
    for (const json& unit : node.at("templates")) {
        const std::string image = unit.at("image").get<std::string>();
        std::string shown;
        // rfind at position 0 tests for a prefix. A data image keeps its raw decoded bytes, a path
        // image is made relative like the url, and an empty image leaves the line ending in "|".
        if (image.rfind(kDataPrefix, 0) == 0)
            shown = "data:" + unb64(image.substr(sizeof kDataPrefix - 1));
        else if (!image.empty())
            shown = "path:" + relative(unb64(image));
        // Title and url are decoded from Base64 and the url is made relative. A plan in Business
        // gives "T Business|Plan|Business/Plan.xlsx|".
        lines.push_back("T " + at + "|" + unb64(unit.at("title").get<std::string>()) + "|" +
            relative(unb64(unit.at("url").get<std::string>())) + "|" + shown);
    }
    for (const json& child : node.at("subcategory")) {
        // A child's path joins the parent path and the decoded name. Top-level children get no
        // leading slash.
        const std::string path = (at.empty() ? "" : at + "/") + unb64(child.at("category").get<std::string>());
        lines.push_back("C " + path);
        flatten(child, path, root, lines);
    }
}

// The root node must have the empty category name. Sorting makes the result independent of the
// order in which folders are listed.
std::vector<std::string> catalogue(const json& reply, const fs::path& root)
{
    std::vector<std::string> lines;
    const json& top = reply.at("data").at("template_struct");
    EXPECT_EQ(top.at("category"), "");
    flatten(top, "", root.string(), lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct CatalogueCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // relative path, content
    json args;                                              // of "get_templates"
    std::vector<std::string> expected;                      // sorted lines
};

// Lets gtest show the case name in messages instead of dumping the struct's bytes.
void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.name; }

class Catalogue : public ::testing::TestWithParam<CatalogueCase> { };

TEST_P(Catalogue, ListsTheTree)
{
    const CatalogueCase& c = GetParam();
    TempDir home;
    TempDir tree;
    // The templates sit one level below the temporary folder, so a path that escapes them carries
    // the ABS: mark.
    const fs::path root = tree.path() / "templates";
    fs::create_directories(root);
    for (const auto& [rel, content] : c.files) {
        // An entry ending in '/' stands for an empty folder. Any other entry is a file with the
        // given content.
        if (!rel.empty() && rel.back() == '/')
            fs::create_directories(root / rel);
        else
            writeFile(root / rel, content);
    }
    // The folder is set through the module, then listed by the second request. The first request's
    // reply is not checked.
    ModuleRun run = runModule(home.path(),
        {request("set_templates_path", {{"search_path", b64(root.string())}}), request("get_templates", c.args)});
    const json reply = run.calls[1].parsed();
    ASSERT_TRUE(reply.at("error").is_null()) << run.calls[1].reply;
    // Sorted here so that each case can list its lines in reading order.
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(catalogue(reply, root), expected) << run.calls[1].reply;
}

// Arguments for get_templates: a Documents filter, and previews sent as data.
const json kDocuments = {{"filter", {{"search_types", "Documents"}}}};
const json kWithImages = {{"imageAsBase64", true}};

// The cases show the rules. Endings are compared case-insensitively and without the dot, and names
// starting "~$" are skipped. The title is the file name with only its last extension cut. Folders
// without templates are left out. A preview is used only for a .png with exactly the same stem. A
// folder whose name has a template ending is listed both as a template and as a category.
INSTANTIATE_TEST_SUITE_P(Trees, Catalogue,
    ::testing::Values(CatalogueCase{"FilterSkipsLockFilesAndOtherKinds",
                          {{"Letter.DOTX", "x"}, {"~$Letter.dotx", "x"}, {"Budget.xltx", "x"}}, kDocuments,
                          {"T |Letter|Letter.DOTX|"}},
        CatalogueCase{"AllKindsWithoutFilter",
            {{"a.docx", ""}, {"b.dotx", ""}, {"c.xlsx", ""}, {"d.xltx", ""}, {"e.pptx", ""}, {"f.potx", ""},
                {"g.doc", ""}, {"h.pdf", ""}, {"i.png", ""}, {"~$J.PPTX", ""}},
            nullptr, {"T |a|a.docx|", "T |b|b.dotx|", "T |c|c.xlsx|", "T |d|d.xltx|", "T |e|e.pptx|", "T |f|f.potx|"}},
        CatalogueCase{"SpreadsheetFilter", {{"a.docx", ""}, {"Sums.XLSX", ""}, {"Form.xltx", ""}, {"e.pptx", ""}},
            {{"filter", {{"search_types", "Spreadsheet"}}}}, {"T |Form|Form.xltx|", "T |Sums|Sums.XLSX|"}},
        CatalogueCase{"PresentationFilter", {{"a.docx", ""}, {"Deck.pptx", ""}, {"Master.potx", ""}},
            {{"filter", {{"search_types", "Presentation"}}}}, {"T |Deck|Deck.pptx|", "T |Master|Master.potx|"}},
        CatalogueCase{"UnknownFilterNameMeansAll", {{"a.docx", ""}, {"b.xlsx", ""}},
            {{"filter", {{"search_types", "Pictures"}}}}, {"T |a|a.docx|", "T |b|b.xlsx|"}},
        CatalogueCase{"FilterWithoutSearchTypesMeansAll", {{"a.docx", ""}, {"b.pptx", ""}},
            {{"filter", {{"kind", "Documents"}}}}, {"T |a|a.docx|", "T |b|b.pptx|"}},
        CatalogueCase{"EndingTestedWithoutTheDot", {{"notes.mydocx", ""}}, kDocuments, {"T |notes|notes.mydocx|"}},
        CatalogueCase{"NestedCategoriesReuseExistingNodes",
            {{"Business/Invoices/Offer.docx", ""}, {"Business/Plan.xlsx", ""}, {"Business/Invoices/Bill.xltx", ""},
                {"Other/Deep/Er/x.pptx", ""}},
            nullptr,
            {"C Business", "C Business/Invoices", "T Business/Invoices|Offer|Business/Invoices/Offer.docx|",
                "T Business/Invoices|Bill|Business/Invoices/Bill.xltx|", "T Business|Plan|Business/Plan.xlsx|",
                "C Other", "C Other/Deep", "C Other/Deep/Er", "T Other/Deep/Er|x|Other/Deep/Er/x.pptx|"}},
        CatalogueCase{"FoldersWithoutTemplatesAreNoCategories",
            {{"Empty/", ""}, {"Pictures/cat.png", ""}, {"Docs/a.docx", ""}}, nullptr,
            {"C Docs", "T Docs|a|Docs/a.docx|"}},
        CatalogueCase{"PreviewAsPath", {{"Offer.docx", ""}, {"Offer.png", "PNGDATA"}, {"Bare.docx", ""}}, nullptr,
            {"T |Offer|Offer.docx|path:Offer.png", "T |Bare|Bare.docx|"}},
        CatalogueCase{"PreviewAsData",
            {{"Offer.docx", ""}, {"Offer.png", std::string("\x89PNG\0\x01\xff", 7)}, {"Bare.docx", ""},
                {"Sub/Deck.pptx", ""}, {"Sub/Deck.png", ""}},
            kWithImages,
            {"T |Offer|Offer.docx|data:" + std::string("\x89PNG\0\x01\xff", 7), "T |Bare|Bare.docx|", "C Sub",
                "T Sub|Deck|Sub/Deck.pptx|data:"}},
        CatalogueCase{"PreviewMatchesTheStemCaseExactly", {{"Offer.docx", ""}, {"offer.png", "lower"}}, nullptr,
            {"T |Offer|Offer.docx|"}},
        CatalogueCase{"CyrillicAndSpaces",
            {{"Шаблоны отдела/Договор поставки.docx", ""}, {"Шаблоны отдела/Договор поставки.png", "p"},
                {"Отчёт за год.XLSX", ""}},
            nullptr,
            {"C Шаблоны отдела",
                "T Шаблоны отдела|Договор поставки|Шаблоны отдела/Договор поставки.docx|path:Шаблоны "
                "отдела/Договор поставки.png",
                "T |Отчёт за год|Отчёт за год.XLSX|"}},
        CatalogueCase{"FolderNamedLikeATemplateIsListedToo", {{"Old.docx/inner.docx", ""}}, kDocuments,
            {"T |Old|Old.docx|", "C Old.docx", "T Old.docx|inner|Old.docx/inner.docx|"}},
        CatalogueCase{
            "OnlyTheLastExtensionIsCut", {{"v1.2 final.docx", ""}}, nullptr, {"T |v1.2 final|v1.2 final.docx|"}},
        CatalogueCase{"EmptyRoot", {}, nullptr, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty tree must give exactly the library's text, both arrays included.
TEST(CatalogueJson, EmptyRootHasEmptyCategoryAndArrays)
{
    TempDir home;
    TempDir tree;
    ModuleRun run = runModule(home.path(),
        {request("set_templates_path", {{"search_path", b64(tree.path().string())}}),
            request("get_templates", nullptr)});
    const json reply = run.calls[1].parsed();
    EXPECT_EQ(
        reply.at("data").at("template_struct"), json::parse(R"({"category":"","subcategory":[],"templates":[]})"));
}

TEST(CatalogueJson, TrailingSeparatorInTheFolderChangesNothing)
{
    TempDir home;
    TempDir tree;
    writeFile(tree.path() / "top.docx", "");
    writeFile(tree.path() / "Sub" / "in.docx", "");
    // A trailing slash on the folder must not change the urls. A doubled slash would leave a
    // leading slash after the root is cut, and the lines would differ.
    ModuleRun run = runModule(home.path(),
        {request("set_templates_path", {{"search_path", b64(tree.path().string() + "/")}}),
            request("get_templates", nullptr)});
    EXPECT_EQ(catalogue(run.calls[1].parsed(), tree.path()),
        (std::vector<std::string>{"C Sub", "T Sub|in|Sub/in.docx|", "T |top|top.docx|"}));
}

TEST(CatalogueJson, LinksAreFollowedButNotInCircles)
{
    TempDir home;
    TempDir tree;
    TempDir elsewhere;
    const fs::path root = tree.path() / "t";
    writeFile(root / "A" / "a.docx", "");
    writeFile(elsewhere.path() / "shared.xlsx", "");
    // Followed: the link's name becomes the category, and the template inside is listed under it.
    fs::create_directory_symlink(elsewhere.path(), root / "Shared");
    fs::create_directory_symlink(root, root / "A" / "up");     // back to the root
    fs::create_directory_symlink("..", root / "A" / "parent"); // back, relative
    // These two links lead to the folder holding outside.docx and to the file system's top.
    // Neither adds a category or a template, and neither do the two links back into the tree.
    fs::create_directory_symlink("..", root / "up");           // out of the tree
    fs::create_directory_symlink("/", root / "top");           // to the top
    writeFile(tree.path() / "outside.docx", "");
    fs::create_symlink("self", root / "self");                // a link to itself
    fs::create_symlink("/nonexistent/x", root / "gone.docx"); // dangling: listed by its name
    ModuleRun run = runModule(home.path(),
        {request("set_templates_path", {{"search_path", b64(root.string())}}), request("get_templates", nullptr)});
    const json reply = run.calls[1].parsed();
    ASSERT_TRUE(reply.at("error").is_null()) << run.calls[1].reply;
    EXPECT_EQ(catalogue(reply, root),
        (std::vector<std::string>{
            "C A", "C Shared", "T A|a|A/a.docx|", "T Shared|shared|Shared/shared.xlsx|", "T |gone|gone.docx|"}));
}

// Folders reached through several links are walked once: 14 levels of two
// links each would otherwise list the one template 2^14 times.
TEST(CatalogueJson, EachFolderIsWalkedOnce)
{
    TempDir home;
    TempDir tree;
    const fs::path root = tree.path() / "t";
    constexpr int kLevels = 14;
    // Level i holds two links, x and y, both to level i+1. The only file is in the last level.
    for (int i = 0; i < kLevels; ++i) {
        const fs::path level = root / ("L" + std::to_string(i));
        fs::create_directories(level);
        for (const char* name : {"x", "y"})
            fs::create_directory_symlink(root / ("L" + std::to_string(i + 1)), level / name);
    }
    writeFile(root / ("L" + std::to_string(kLevels)) / "leaf.docx", "");
    ModuleRun run = runModule(home.path(),
        {request("set_templates_path", {{"search_path", b64(root.string())}}), request("get_templates", nullptr)});
    const json reply = run.calls[1].parsed();
    // Only the start of the reply is printed, since walking per path would make it very large.
    ASSERT_TRUE(reply.at("error").is_null()) << run.calls[1].reply.substr(0, 300);
    const auto lines = catalogue(reply, root);
    // Only lines starting "T " are counted, so the check holds whatever categories the links
    // produce.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("T ", 0) == 0; }), 1)
        << run.calls[1].reply.size() << " bytes of reply";
}

} // namespace
} // namespace tt
