#pragma once

#include <string>

namespace Quor::LDAPClient {

// Runs a shell command line and returns everything it prints on standard
// output; empty (with an error record) when it cannot be started.
std::string runCommand(const std::string& commandLine);

// `text` as one literal shell word: single-quoted, embedded quotes escaped.
std::string shellQuote(const std::string& text);

// The name of the user running the module (login name, else the password
// entry of the effective user id); written to the log.
std::string currentUserName();

} // namespace Quor::LDAPClient
