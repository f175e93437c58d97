/*
 * Reads a visible stamp and its text lines from JSON. The stamp reader builds each line through
 * the line reader, and both readers leave every default in place for a non-object value or an
 * absent key.
 */
#include "quor/crypto/WatermarkOptions.h"

#include "json_helpers.h"
#include "quor/core/log.h"

namespace Quor::Crypto {

using jsonread::readBase64IfPresent;
using jsonread::readIfPresent;

void from_json(const nlohmann::json& j, WatermarkOptions::WatermarkStrings& line)
{
    QLOG_VERBOSE << "[F] from_json WatermarkOptions::WatermarkStrings";
    if (!j.is_object())
        return;
    readIfPresent(j, "font_size", line.fontSize);
    readIfPresent(j, "font_color", line.fontColor);
    readIfPresent(j, "font", line.font);
    readIfPresent(j, "alignment", line.alignment);
    readBase64IfPresent(j, "text", line.text);
    readIfPresent(j, "italic", line.italic);
    readIfPresent(j, "bold", line.bold);
    readIfPresent(j, "line_spacing", line.lineSpacing);
}

void from_json(const nlohmann::json& j, WatermarkOptions& watermark)
{
    QLOG_VERBOSE << "[F] from_json WatermarkOptions";
    if (!j.is_object())
        return;
    if (const auto it = j.find("strings"); it != j.end()) {
        // Converting to a vector of JSON values throws the type error when strings is not an
        // array. Each element then fills a default-built line, so a number element such as 7
        // yields a line of defaults.
        const auto elements = it->get<std::vector<nlohmann::json>>();
        std::vector<WatermarkOptions::WatermarkStrings> lines(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i)
            from_json(elements[i], lines[i]);
        // The lines replace earlier ones as a whole, and only after every element has been read,
        // so a line that throws leaves strings unchanged.
        watermark.strings = std::move(lines);
    }
    readIfPresent(j, "page", watermark.page);
    readIfPresent(j, "x", watermark.x);
    readIfPresent(j, "y", watermark.y);
    readIfPresent(j, "x2", watermark.x2);
    readIfPresent(j, "y2", watermark.y2);
    readIfPresent(j, "clickable", watermark.clickable);
    readIfPresent(j, "padding", watermark.padding);
    readIfPresent(j, "stroke_width", watermark.strokeWidth);
    readIfPresent(j, "split_long_strings", watermark.splitLongStrings);
}

} // namespace Quor::Crypto
