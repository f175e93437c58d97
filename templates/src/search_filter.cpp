/*
 * Maps the document-kind filter between JSON and the DocumentTypes enum, and gives each kind its
 * list of accepted file endings. Reading is lenient. Anything other than one of three exact,
 * case-sensitive names becomes All, and a filter object without "search_types" keeps the value it
 * had.
 */
#include "quor/templates/search_filter.h"

namespace Quor::DocumentTemplate {

void from_json(const nlohmann::json& j, DocumentTypes& t)
{
    // Set first, so that a non-string or an unknown name such as "documents" in lower case leaves
    // All.
    t = DocumentTypes::All;
    if (!j.is_string())
        return;
    const std::string& name = j.get_ref<const std::string&>();
    if (name == "Documents")
        t = DocumentTypes::Documents;
    else if (name == "Spreadsheet")
        t = DocumentTypes::Spreadsheet;
    else if (name == "Presentation")
        t = DocumentTypes::Presentation;
}

void to_json(nlohmann::json& j, const DocumentTypes& t)
{
    switch (t) {
    case DocumentTypes::Documents:
        j = "Documents";
        break;
    case DocumentTypes::Spreadsheet:
        j = "Spreadsheet";
        break;
    case DocumentTypes::Presentation:
        j = "Presentation";
        break;
    // All and any other value write "All", so writing and reading back gives All for them.
    default:
        j = "All";
        break;
    }
}

const std::vector<std::string>& acceptedExtensions(DocumentTypes t)
{
    // Endings carry no leading dot. Each list is built once and returned by reference, so a caller
    // may keep the reference.
    static const std::vector<std::string> all = {"docx", "dotx", "xlsx", "xltx", "pptx", "potx"};
    static const std::vector<std::string> documents = {"docx", "dotx"};
    static const std::vector<std::string> spreadsheets = {"xlsx", "xltx"};
    static const std::vector<std::string> presentations = {"pptx", "potx"};
    switch (t) {
    case DocumentTypes::Documents:
        return documents;
    case DocumentTypes::Spreadsheet:
        return spreadsheets;
    case DocumentTypes::Presentation:
        return presentations;
    default:
        return all;
    }
}

void from_json(const nlohmann::json& j, SearchFilter& f)
{
    // A non-object, or an object without the key, leaves f unchanged rather than resetting it to
    // All.
    if (j.is_object()) {
        auto it = j.find("search_types");
        if (it != j.end())
            f.search_types = it->get<DocumentTypes>();
    }
}

void to_json(nlohmann::json& j, const SearchFilter& f) { j = {{"search_types", f.search_types}}; }

} // namespace Quor::DocumentTemplate
