#pragma once

#include "quor/crypto/PdfTextAlignment.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Quor::Crypto {

// The visible stamp of a PDF signature.
struct WatermarkOptions {
    // One text line of the stamp.
    struct WatermarkStrings {
        std::string text; // UTF-8, decoded from the Base64 of "text"
        std::string font = "Courier New";
        std::string fontColor = "#6480e8";
        PdfTextAlignment alignment = PdfTextAlignment::Left;
        float fontSize = 9.0f;
        float lineSpacing = 0.0f;
        bool bold = false;
        bool italic = false;
    };

    std::vector<WatermarkStrings> strings;
    int page = -1;   // -1 the last page, -2 every page, else an index from 0
    float x = -1.0f; // percent of the page width
    float y = -1.0f; // percent of the page height
    float x2 = -1.0f;
    float y2 = -1.0f;
    float padding = 5.0f;     // points
    float strokeWidth = 2.0f; // points
    bool clickable = false;
    bool splitLongStrings = true;
};

// A value that is not an object keeps every default.
void from_json(const nlohmann::json& j, WatermarkOptions::WatermarkStrings& line);
// A value that is not an object keeps every default; a present key of the
// wrong type throws the JSON library's type error.
void from_json(const nlohmann::json& j, WatermarkOptions& watermark);

} // namespace Quor::Crypto
