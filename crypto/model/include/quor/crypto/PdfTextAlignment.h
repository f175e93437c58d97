#pragma once

#include <nlohmann/json.hpp>

namespace Quor::Crypto {

// Alignment of one text line of a visible stamp. An unknown name reads as
// Left.
enum class PdfTextAlignment : int {
    Left = 0,
    Center = 1,
    Right = 2,
};

NLOHMANN_JSON_SERIALIZE_ENUM(PdfTextAlignment,
    {
        {PdfTextAlignment::Left, "Left"},
        {PdfTextAlignment::Center, "Center"},
        {PdfTextAlignment::Right, "Right"},
    })

} // namespace Quor::Crypto
