/*
 * Serves the templates module's four requests, each writing its answer into `result`.
 * get_templates walks the configured folder through FSProvider, writes any missing default image
 * from the built-in Base64 text, and assembles the large reply by hand in catalogueReply so the
 * catalogue text is copied once. set_templates_path reads every argument first, then changes the
 * shared DTSettings object and saves it, putting the old values back when saving fails or throws.
 * get_templates_path reloads the settings and answers the folder as Base64; version answers a
 * fixed text.
 */
#include "quor/templates/methods.h"

#include "quor/core/base64.h"
#include "quor/core/fstools.h"
#include "quor/core/log.h"
#include "quor/frame/frame.h"
#include "quor/templates/default_image.h"
#include "quor/templates/fs_provider.h"
#include "quor/templates/json_text.h"
#include "quor/templates/settings.h"

#include <optional>

namespace fs = boost::filesystem;

namespace Quor::DocumentTemplate {

using json = nlohmann::json;
namespace b64 = Core::base64;

namespace {

constexpr char kVersion[] = "1.0.0";

// Larger default images are not sent.
constexpr std::size_t kMaxDefaultImageSize = 16 * 1024 * 1024;

// The frame's member check, except that the record shows "pass" masked:
// the arguments of "set_templates_path" carry the share password.
bool argumentExists(const json& args, const std::string& key)
{
    QLOG_VERBOSE << "[F] checkJsonParametersExists " << key;
    if (args.is_object() && args.contains(key))
        return true;
    // A copy, so the caller's arguments keep the real password; dumping with the replace handler
    // keeps text that is not valid UTF-8 from throwing inside a log record.
    json shown = args;
    if (shown.is_object() && shown.contains("pass"))
        shown["pass"] = "***";
    QLOG_ERROR << "Json parameter: '" << key
               << "' is not exists in json: " << shown.dump(-1, ' ', false, json::error_handler_t::replace);
    return false;
}

// A reply key and the image file it names; the keys are string literals, so the pointers stay
// valid for the whole reply.
struct DefaultImage {
    const char* key;
    fs::path path;
};

// {"data":{"defaults":{...},"template_struct":...},"error":null}, written
// straight into one string of the right size.
std::string catalogueReply(
    const std::vector<DefaultImage>& defaults, const std::vector<std::string>& values, const TemplateUnitList& root)
{
    static const std::string head = "{\"data\":{\"defaults\":{";
    static const std::string middle = "},\"template_struct\":";
    static const std::string tail = "},\"error\":null}";
    // Mirrors the writes below: each default adds its quoted key, a colon, its quoted value and,
    // from the second on, a comma; "document_default_image" (22 characters) with an empty value
    // adds 24 + 1 + 2 = 27.
    std::size_t size = head.size() + middle.size() + tail.size() + root.jsonSizeHint();
    for (std::size_t i = 0; i < defaults.size(); ++i)
        size += json_text::stringSizeHint(defaults[i].key) + 1 + json_text::stringSizeHint(values[i]) + (i ? 1 : 0);

    std::string reply;
    // One allocation when no text needs escapes; escaped text only lets the string grow past it.
    reply.reserve(size);
    reply += head;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        if (i)
            reply.push_back(',');
        json_text::appendString(reply, defaults[i].key);
        reply.push_back(':');
        json_text::appendString(reply, values[i]);
    }
    reply += middle;
    root.appendJson(reply);
    reply += tail;
    return reply;
}

} // namespace

void parseGetTemplates(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseGetTemplates";
    DTSettings& settings = DTSettings::instance();

    // at() throws when "args" is missing; an "args" that is no object keeps the default filter and
    // image mode.
    const json& args = request.at("args");
    bool imageAsBase64 = false;
    SearchFilter filter;
    if (args.is_object()) {
        // get<bool>() throws the JSON library's type error for a non-boolean value, ending the
        // request.
        if (auto it = args.find("imageAsBase64"); it != args.end())
            imageAsBase64 = it->get<bool>();
        if (auto it = args.find("filter"); it != args.end())
            from_json(*it, filter);
    }

    // The constructor creates the folder when it is missing, so a fresh path gives an empty
    // catalogue.
    Providers::FSProvider provider(settings.templatesPath);
    TemplateUnitList root;
    provider.getAllTemplates(root, filter, imageAsBase64);

    // Sorted by key, as the reply lists them.
    const std::vector<DefaultImage> defaults = {
        {"document_default_image", settings.templatesPath / settings.documentDefaultImageName},
        {"presentation_default_image", settings.templatesPath / settings.presentationDefaultImageName},
        {"spreadsheet_default_image", settings.templatesPath / settings.spreadsheetDefaultImageName},
    };
    // Written in the order document, spreadsheet, presentation.
    for (std::size_t i : {0, 2, 1})
        if (Core::fstools::statusUnknownOrMissing(defaults[i].path))
            Core::fstools::saveFileFromBase64(defaults[i].path, kDefaultImageBase64);

    // Index i holds the value for defaults[i]: catalogueReply pairs them by position.
    std::vector<std::string> values;
    for (const DefaultImage& d : defaults) {
        std::string value;
        if (imageAsBase64)
            Core::fstools::readFileAsBase64(d.path, value, kMaxDefaultImageSize);
        else
            value = b64::encode(d.path.string());
        values.push_back(std::move(value));
    }

    std::string reply = catalogueReply(defaults, values, root);
    // Swapping hands the reply over without copying the catalogue text.
    result.swap(reply);
}

void parseSetTemplatesPath(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseSetTemplatesPath";
    DTSettings& settings = DTSettings::instance();
    const json& args = request.at("args");

    // Every argument is read before anything changes: a wrong type ends the
    // request with nothing stored.
    const bool hasPath = argumentExists(args, "search_path");
    std::string path;
    if (hasPath) {
        // get<std::string>() throws for a non-string value before anything changes; the text is
        // Base64 of the folder.
        path = b64::decode(args.at("search_path").get<std::string>());
        // No folder name holds a NUL byte: such a path names nothing.
        if (path.find('\0') != std::string::npos) {
            QLOG_ERROR << "Param 'search_path' holds a NUL byte";
            Core::frame::writeFailure(result, "Param 'search_path' in 'args' is not a valid path");
            return;
        }
    }
    std::optional<std::string> user;
    std::optional<std::string> pass;
    if (args.is_object()) {
        // get() rather than get_ref(): a wrong type answers "type must be
        // string" like every other argument.
        if (auto it = args.find("user"); it != args.end())
            user = it->get<std::string>();
        if (auto it = args.find("pass"); it != args.end())
            pass = it->get<std::string>();
    }

    // Without a path the failure is written but the steps below still run: a given user or pass is
    // stored and the folder stays as it was.
    if (!hasPath)
        Core::frame::writeFailure(result, "Param 'search_path' in 'args' is not exists");
    // Kept so that a failed save leaves the in-memory settings matching the file.
    const fs::path oldPath = settings.templatesPath;
    const std::string oldUser = settings.user;
    const std::string oldPass = settings.pass;
    if (hasPath)
        settings.templatesPath = path;
    if (user)
        settings.user = *user;
    if (pass)
        settings.pass = *pass;
    const auto restore = [&] {
        // Not stored: the settings keep answering what the file holds.
        settings.templatesPath = oldPath;
        settings.user = oldUser;
        settings.pass = oldPass;
    };
    try {
        settings.save();
    } catch (...) {
        restore();
        throw;
    }
    // save() can also report failure as text without throwing; then the old values come back and
    // the failure is answered.
    if (!settings.saveFailure().empty()) {
        restore();
        QLOG_ERROR << "Templates settings are not saved: " << settings.saveFailure();
        Core::frame::writeFailure(result, "Templates settings are not saved: " + settings.saveFailure());
    }
    // Success writes no reply: the frame's end rule decides what the caller
    // gets.
}

void parseGetTemplatesPath(const json&, std::string& result)
{
    DTSettings& settings = DTSettings::instance();
    // load() answers the default folder, and creates it, when the stored path is empty or missing.
    settings.load();
    Core::frame::writeSuccess(result, b64::encode(settings.templatesPath.string()));
}

void parseVersion(const json&, std::string& result) { Core::frame::writeSuccess(result, kVersion); }

} // namespace Quor::DocumentTemplate
