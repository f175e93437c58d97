#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace Quor::DocumentTemplate {

// One template of the catalogue.
struct TemplateUnit {
    std::string title; // file name without its last extension, as on disk
    std::string url;   // Base64 text of the file's full path
    std::string image; // preview reference; empty without a preview
};

// One category node: its templates and its child categories.
class TemplateUnitList {
public:
    TemplateUnitList() = default;
    explicit TemplateUnitList(std::string name)
        : name(std::move(name))
    {
    }

    // Makes sure the chain of categories named by `relative` ("a/b/c")
    // exists below this node. Adjacent separators give empty names.
    void createFromPath(const std::string& relative);
    // The node named by `relative`, or null when a step is missing.
    TemplateUnitList* getCategoryFromPath(const std::string& relative);
    // The first direct child called `name` (byte for byte), or empty.
    std::shared_ptr<TemplateUnitList> getSubcategory(const std::string& name) const;

    // {"category": Base64 of name, "subcategory": [...], "templates": [...]}
    nlohmann::json toJson() const;
    // Appends exactly toJson().dump() to `out`, without building the JSON
    // value first: the catalogue text is copied once, into `out`.
    void appendJson(std::string& out) const;
    // Characters appendJson() will append (to reserve the reply up front);
    // exact unless some text needs escapes.
    std::size_t jsonSizeHint() const;

    std::string name;
    std::vector<TemplateUnit> templates;
    std::vector<std::shared_ptr<TemplateUnitList>> subcategories;
};

// {"image": ..., "title": Base64 of title, "url": ...}
nlohmann::json toJson(const TemplateUnit& unit);

} // namespace Quor::DocumentTemplate
