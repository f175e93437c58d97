// The catalogue's JSON text is written piece by piece; it must be exactly
// what the JSON library writes for the same catalogue.

#include "quor/templates/json_text.h"
#include "quor/templates/search_filter.h"
#include "quor/templates/template_unit.h"

#include <gtest/gtest.h>

namespace {

using namespace Quor::DocumentTemplate;
using json = nlohmann::json;

// Escapes, control characters, non-ASCII text and an empty category name all go through both
// writers. The hint must not exceed the text length.
TEST(CatalogueText, MatchesTheJsonLibrary)
{
    TemplateUnitList root;
    root.templates.push_back({"Letter", "L2EvTGV0dGVyLmRvY3g=", ""});
    root.templates.push_back({"Смета \"2025\"", "url", "data:image/png;base64,AAAA"});
    root.createFromPath("Business/Invoices");
    // The adjacent slashes give Business a child with the empty name, which has a child Empty.
    root.createFromPath("Business//Empty");
    root.createFromPath("Отдел");
    root.getCategoryFromPath("Business/Invoices")->templates.push_back({"Offer", "u", "odd \\ \t \x01 é"});
    std::string text;
    root.appendJson(text);
    // dump() without arguments writes compact text with no spaces, the form appendJson must match
    // byte for byte.
    EXPECT_EQ(text, root.toJson().dump());
    EXPECT_LE(root.jsonSizeHint(), text.size());
}

TEST(CatalogueText, SizeHintIsExactForPlainText)
{
    TemplateUnitList root;
    root.templates.push_back({"Шаблон", "dXJs", "data:image/png;base64,AAAA"});
    root.createFromPath("Отдел/Раздел");
    root.getCategoryFromPath("Отдел")->templates.push_back({"x", "eA==", ""});
    std::string text;
    root.appendJson(text);
    // With no character that needs escaping, the hint equals the text length exactly.
    EXPECT_EQ(text.size(), root.jsonSizeHint());
}

TEST(CatalogueText, EmptyRoot)
{
    TemplateUnitList root;
    std::string text;
    root.appendJson(text);
    EXPECT_EQ(text, R"({"category":"","subcategory":[],"templates":[]})");
}

TEST(CatalogueText, InvalidUtf8FailsLikeTheLibrary)
{
    std::string out;
    // Text that is not valid UTF-8 throws the library's type_error, as dump() would.
    EXPECT_THROW(json_text::appendString(out, "\xff\xfe"), json::type_error);
}

TEST(Categories, PathsCreateReuseAndFind)
{
    TemplateUnitList root;
    root.createFromPath("Business/Invoices");
    root.createFromPath("Business");
    root.createFromPath("Business/Letters");
    ASSERT_EQ(root.subcategories.size(), 1u);
    EXPECT_EQ(root.subcategories[0]->subcategories.size(), 2u);
    EXPECT_EQ(root.getCategoryFromPath("Business/Letters"), root.subcategories[0]->subcategories[1].get());
    EXPECT_EQ(root.getCategoryFromPath("Business/Nope"), nullptr);
    // Names are compared case-sensitively.
    EXPECT_EQ(root.getSubcategory("business"), nullptr);
    // Adjacent separators make a category with the empty name.
    root.createFromPath("a//b");
    // "a//b" gives a, then an empty name, then b, and "a/" reaches that empty-named child.
    ASSERT_NE(root.getCategoryFromPath("a/"), nullptr);
    EXPECT_EQ(root.getCategoryFromPath("a/")->name, "");
    EXPECT_NE(root.getCategoryFromPath("a//b"), nullptr);
}

TEST(Filter, NamesBothWays)
{
    for (auto [name, type] : {std::pair{"All", DocumentTypes::All}, {"Documents", DocumentTypes::Documents},
             {"Spreadsheet", DocumentTypes::Spreadsheet}, {"Presentation", DocumentTypes::Presentation}}) {
        EXPECT_EQ(json(name).get<DocumentTypes>(), type);
        EXPECT_EQ(json(type), name);
    }
    // Wrong case, null, a number and an array all read as All.
    for (const json& other : {json("documents"), json(nullptr), json(1), json::array()})
        EXPECT_EQ(other.get<DocumentTypes>(), DocumentTypes::All) << other;

    SearchFilter f;
    f.search_types = DocumentTypes::Spreadsheet;
    from_json(json("Documents"), f); // not an object: unchanged
    EXPECT_EQ(f.search_types, DocumentTypes::Spreadsheet);
    // Reading an object replaces search_types with the named kind.
    from_json(json{{"search_types", "Presentation"}}, f);
    EXPECT_EQ(f.search_types, DocumentTypes::Presentation);
    EXPECT_EQ(json(f), json::parse(R"({"search_types":"Presentation"})"));
}

} // namespace
