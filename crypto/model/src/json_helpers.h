#pragma once

#include "quor/core/base64.h"

#include <nlohmann/json.hpp>

namespace Quor::Crypto::jsonread {

// Writes a shared pointer to a vector of shared pointers as an array, one
// element per entry; an empty entry (or an entry the record's own writer
// leaves alone) becomes null.
template <class ListPtr>
void writeArray(nlohmann::json& j, const ListPtr& list)
{
    j = nlohmann::json::array();
    if (!list)
        return;
    for (const auto& entry : *list) {
        nlohmann::json element;
        if (entry)
            to_json(element, *entry);
        j.push_back(std::move(element));
    }
}

// Reads `key` into `field` when `j` holds it; a wrong type throws the JSON
// library's type error.
template <class T>
void readIfPresent(const nlohmann::json& j, const char* key, T& field)
{
    const auto it = j.find(key);
    if (it != j.end())
        field = it->template get<T>();
}

// The same for a string member holding Base64 text, stored decoded; the
// decoder's verdict is not consulted.
template <class T>
void readBase64IfPresent(const nlohmann::json& j, const char* key, T& field)
{
    const auto it = j.find(key);
    if (it != j.end())
        field = T(Core::base64::decode(it->template get<std::string>()));
}

} // namespace Quor::Crypto::jsonread
