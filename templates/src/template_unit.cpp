/*
 * Builds the category tree of templates from slash-separated relative paths and writes it as JSON
 * in two ways. toJson goes through the JSON library, and appendJson appends the text piece by
 * piece; the two must give the same bytes as dumping toJson. In both, titles and category names
 * are Base64-encoded, while image and url are written as given. jsonSizeHint estimates the text
 * length up front: each Base64 string counts its encoded length plus two quotes, and other strings
 * use json_text's estimate.
 */
#include "quor/templates/template_unit.h"

#include "quor/base64/codec.h"
#include "quor/core/base64.h"
#include "quor/templates/json_text.h"

namespace Quor::DocumentTemplate {

namespace b64 = Core::base64;

namespace {

// Splits at every '/' and keeps empty pieces. "a//b" gives "a", "", "b"; "a/" gives "a" and "";
// and "" gives one empty piece.
std::vector<std::string> splitPath(const std::string& relative)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto slash = relative.find('/', start);
        // When no slash is left, slash is npos, so substr takes the rest of the string.
        pieces.push_back(relative.substr(start, slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return pieces;
}

// Member names in the order the JSON library writes them (ascending).
constexpr char kUnitImage[] = "{\"image\":";
constexpr char kUnitTitle[] = ",\"title\":";
constexpr char kUnitUrl[] = ",\"url\":";
// The list's keys follow the same ascending order: category, subcategory, templates. The brackets
// of the two arrays are part of these fixed pieces.
constexpr char kListCategory[] = "{\"category\":";
constexpr char kListSubcategory[] = ",\"subcategory\":[";
constexpr char kListTemplates[] = "],\"templates\":[";
constexpr char kListEnd[] = "]}";

// Counts characters up to the first NUL. It is constexpr, so it works on the constants above at
// compile time.
constexpr std::size_t len(const char* s) { return std::char_traits<char>::length(s); }

std::size_t unitJsonSizeHint(const TemplateUnit& u)
{
    // The 2 counts the quotes around the Base64 title, which never needs escaping. The final 1 is
    // the closing brace. Image and url go through json_text's estimate, since they may need
    // escapes.
    return len(kUnitImage) + json_text::stringSizeHint(u.image) + len(kUnitTitle) +
        Core::base64codec::encodedLength(u.title.size()) + 2 + len(kUnitUrl) + json_text::stringSizeHint(u.url) + 1;
}

void appendUnitJson(const TemplateUnit& u, std::string& out)
{
    out.append(kUnitImage);
    json_text::appendString(out, u.image);
    out.append(kUnitTitle);
    // Only the title is Base64-encoded. Image and url are written as they are, matching toJson.
    json_text::appendString(out, b64::encode(u.title));
    out.append(kUnitUrl);
    json_text::appendString(out, u.url);
    out.push_back('}');
}

} // namespace

// Walks down one piece at a time, reusing a child of that name or adding one. Calling with
// "Business" after "Business/Invoices" adds nothing. An empty path, or an empty piece between two
// slashes, makes a category with the empty name.
void TemplateUnitList::createFromPath(const std::string& relative)
{
    TemplateUnitList* node = this;
    for (const std::string& piece : splitPath(relative)) {
        std::shared_ptr<TemplateUnitList> child = node->getSubcategory(piece);
        if (!child) {
            child = std::make_shared<TemplateUnitList>(piece);
            node->subcategories.push_back(child);
        }
        node = child.get();
    }
}

// Same walk without creating anything; it returns nullptr at the first missing piece. Every path
// yields at least one piece, so a match is always a descendant, never this node.
TemplateUnitList* TemplateUnitList::getCategoryFromPath(const std::string& relative)
{
    TemplateUnitList* node = this;
    for (const std::string& piece : splitPath(relative)) {
        std::shared_ptr<TemplateUnitList> child = node->getSubcategory(piece);
        if (!child)
            return nullptr;
        node = child.get();
    }
    return node;
}

// Names are compared exactly and case-sensitively. Null children are skipped, and the first match
// wins.
std::shared_ptr<TemplateUnitList> TemplateUnitList::getSubcategory(const std::string& wanted) const
{
    for (const auto& child : subcategories)
        if (child && child->name == wanted)
            return child;
    return {};
}

nlohmann::json toJson(const TemplateUnit& unit)
{
    return {{"title", b64::encode(unit.title)}, {"image", unit.image}, {"url", unit.url}};
}

nlohmann::json TemplateUnitList::toJson() const
{
    nlohmann::json units = nlohmann::json::array();
    for (const TemplateUnit& u : templates)
        units.push_back(DocumentTemplate::toJson(u));
    nlohmann::json children = nlohmann::json::array();
    for (const auto& child : subcategories)
        children.push_back(child->toJson());
    // The keys are given in a different order here, but the library's object keeps them sorted,
    // which is the order appendJson writes.
    return {{"category", b64::encode(name)}, {"templates", std::move(units)}, {"subcategory", std::move(children)}};
}

std::size_t TemplateUnitList::jsonSizeHint() const
{
    // Fixed pieces plus the Base64 name with its quotes. Each child and each unit adds its own
    // size, plus one comma for every element after the first.
    std::size_t n = len(kListCategory) + Core::base64codec::encodedLength(name.size()) + 2 + len(kListSubcategory) +
        len(kListTemplates) + len(kListEnd);
    for (std::size_t i = 0; i < subcategories.size(); ++i)
        n += subcategories[i]->jsonSizeHint() + (i ? 1 : 0);
    for (std::size_t i = 0; i < templates.size(); ++i)
        n += unitJsonSizeHint(templates[i]) + (i ? 1 : 0);
    return n;
}

// Subcategories are written before templates, matching the library's key order. Each child
// recurses, and commas go only between elements.
void TemplateUnitList::appendJson(std::string& out) const
{
    out.append(kListCategory);
    json_text::appendString(out, b64::encode(name));
    out.append(kListSubcategory);
    for (std::size_t i = 0; i < subcategories.size(); ++i) {
        if (i)
            out.push_back(',');
        subcategories[i]->appendJson(out);
    }
    out.append(kListTemplates);
    for (std::size_t i = 0; i < templates.size(); ++i) {
        if (i)
            out.push_back(',');
        appendUnitJson(templates[i], out);
    }
    out.append(kListEnd);
}

} // namespace Quor::DocumentTemplate
