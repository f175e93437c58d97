/*
 * Answers the directory module's requests by running system commands and passing their output
 * back. Names travel as Base64 of UTF-8 text: each handler decodes the request strings to wide
 * text, asks getent, id or hostname through runCommand, and encodes the answers again before
 * writeSuccess wraps them. A missing or non-array list and any non-string entries are skipped, so
 * the request does not fail on them.
 */
#include "quor/ldap/methods.h"

#include "quor/core/base64.h"
#include "quor/core/log.h"
#include "quor/core/utf8.h"
#include "quor/frame/frame.h"
#include "quor/ldap/system.h"

#include <set>

namespace Quor::LDAPClient {

namespace b64 = Core::base64;
using Core::utf8_decode;
using Core::utf8_encode;
using Core::frame::checkJsonParametersExists;
using Core::frame::writeSuccess;
using json = nlohmann::json;

namespace {

constexpr const char* kVersion = "1.0.4";

// Full-name field of an account; empty for an unknown account. The name
// reaches getent as one literal argument after "--", so that no character
// of it is read by the shell and a leading "-" is no option.
std::wstring fullNameOf(const std::wstring& name)
{
    if (name.empty())
        return {};
    const std::string bytes = utf8_encode(name);
    if (bytes.find('\0') != std::string::npos)
        return {}; // no account name holds NUL; it would cut the command short
    // Called only so that the running user's name is logged before the command runs.
    currentUserName();
    // cut keeps the fifth colon-separated field, the full name, and the output keeps its final
    // line break: an account "qtann" gives "Ann Smith\n".
    const std::string output = runCommand("getent passwd -- " + shellQuote(bytes) + " | cut -d ':' -f 5");
    return output.empty() ? std::wstring() : utf8_decode(output);
}

// Undoes encodeName: the Base64 text gives UTF-8 bytes, which become wide text.
std::wstring decodeName(const json& entry) { return utf8_decode(b64::decode(entry.get<std::string>())); }

std::string encodeName(const std::wstring& name) { return b64::encode(utf8_encode(name)); }

} // namespace

void parseResolveUserNames(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseResolveUserNames";
    const json& args = request.at("args");
    json names = json::array();
    if (checkJsonParametersExists(args, "users")) {
        const json& users = args.at("users");
        if (!users.is_array()) {
            QLOG_ERROR << "args is not array";
        } else {
            for (const json& entry : users) {
                if (!entry.is_string())
                    continue;
                // Each string entry gives exactly one reply entry, in the same order, so the
                // replies line up with the string entries; an unknown account gives an empty
                // string.
                names.push_back(encodeName(fullNameOf(decodeName(entry))));
            }
        }
    }
    // If there is no usable users list, the reply is an empty array.
    writeSuccess(result, names);
}

void parseIsCurrentUserInGroups(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseIsCurrentUserInGroups";
    const json& args = request.at("args");
    // A set, so a group that is asked for twice is looked up once.
    std::set<std::wstring> wanted;
    if (checkJsonParametersExists(args, "groups")) {
        const json& groups = args.at("groups");
        if (!groups.is_array()) {
            QLOG_ERROR << "args is not array";
        } else {
            for (const json& entry : groups)
                if (entry.is_string())
                    wanted.insert(decodeName(entry));
        }
    }

    currentUserName();
    std::set<std::wstring> mine;
    std::string piece;
    // With -z the group names are separated by NUL rather than spaces, so a name that holds a
    // space stays whole; line breaks are dropped from the pieces.
    const std::string output = runCommand("id -Gnz");
    for (char c : output) {
        if (c == '\0') {
            if (!piece.empty())
                mine.insert(utf8_decode(piece));
            piece.clear();
        } else if (c != '\n' && c != '\r') {
            piece += c;
        }
    }
    // The last name need not end in NUL, so any text left over is kept as well.
    if (!piece.empty())
        mine.insert(utf8_decode(piece));

    // Ordered by Base64 text, each matching group once: asking for "qtgrp" twice returns it once,
    // and "QTGRP" matches nothing.
    std::set<std::string> common;
    for (const std::wstring& group : wanted)
        if (mine.count(group))
            common.insert(encodeName(group));
    writeSuccess(result, json(common));
}

void parseGetDomainName(const json&, std::string& result)
{
    QLOG_VERBOSE << "[F] parseGetDomainName";
    QLOG_VERBOSE << "[F] get_domain_name";
    currentUserName();
    const std::string output = runCommand("hostname -d");
    // The output is encoded as it comes, final line break included; no output gives an empty
    // string.
    const std::string domain = encodeName(output.empty() ? std::wstring() : utf8_decode(output));
    // The reply holds the same domain text twice.
    writeSuccess(result, json::array({domain, domain}));
}

void parseVersion(const json&, std::string& result) { writeSuccess(result, kVersion); }

} // namespace Quor::LDAPClient
