/*
 * Fills the sign options from a request's args: the sign_info member's fields first, then the
 * top-level keys, each read only when present, so absent keys keep the struct's defaults.
 */
#include "quor/crypto/SignOptions.h"

#include "json_helpers.h"
#include "quor/core/log.h"

namespace Quor::Crypto {

using jsonread::readBase64IfPresent;
using jsonread::readIfPresent;

void from_json(const nlohmann::json& args, SignOptions& options)
{
    QLOG_VERBOSE << "[F] from_json SignOptions";
    // find and contains treat a non-object as having no keys, so without this access a string or
    // null args would give all defaults instead of type error 305.
    if (!args.is_object())
        (void)args["sign_info"]; // the JSON library's type error 305
    if (const auto info = args.find("sign_info"); info != args.end() && info->is_object()) {
        const nlohmann::json& si = *info;
        readBase64IfPresent(si, "search_string", options.searchString);
        readIfPresent(si, "provider", options.provider);
        readIfPresent(si, "cades_type", options.cadesType);
        readIfPresent(si, "tsp_url", options.tspUrl);
        readIfPresent(si, "ocsp_url", options.ocspUrl);
        readIfPresent(si, "attach_type", options.attachType);
        readIfPresent(si, "watermark", options.watermark);
        readIfPresent(si, "cosign", options.cosign);
        readIfPresent(si, "cosign_force", options.cosignForce);
        readIfPresent(si, "save_with_errors", options.saveWithErrors);
    }
    readBase64IfPresent(args, "file", options.file);
    // Copying file only after it has been read gives output_file the decoded input path when the
    // key is absent; a present key is read and type-checked like any other.
    if (args.contains("output_file"))
        readBase64IfPresent(args, "output_file", options.outputFile);
    else
        options.outputFile = options.file;
    readBase64IfPresent(args, "reason", options.reason);
    readIfPresent(args, "lang", options.lang);
    readIfPresent(args, "document", options.document);
    readIfPresent(args, "signature", options.signature);
}

} // namespace Quor::Crypto
