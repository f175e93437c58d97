#pragma once

namespace Quor::DocumentTemplate {

// Base64 text of the default preview image (a 128x128 palette PNG of a
// white page), written wherever a default image file is missing.
extern const char* const kDefaultImageBase64;

} // namespace Quor::DocumentTemplate
