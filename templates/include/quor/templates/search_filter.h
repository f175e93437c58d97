#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace Quor::DocumentTemplate {

// Which kinds of templates a catalogue request wants.
enum class DocumentTypes : int {
    All = 0,
    Documents = 1,
    Spreadsheet = 2,
    Presentation = 4,
};

// "All", "Documents", "Spreadsheet", "Presentation"; any other JSON value
// (another string, null, a number) reads as All.
void from_json(const nlohmann::json& j, DocumentTypes& t);
void to_json(nlohmann::json& j, const DocumentTypes& t);

// The endings (lower case, without the dot) accepted for a type.
const std::vector<std::string>& acceptedExtensions(DocumentTypes t);

struct SearchFilter {
    DocumentTypes search_types = DocumentTypes::All;
};

// Only an object with "search_types" changes the filter.
void from_json(const nlohmann::json& j, SearchFilter& f);
void to_json(nlohmann::json& j, const SearchFilter& f);

} // namespace Quor::DocumentTemplate
