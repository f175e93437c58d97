/*
 * Provides the shell helpers the handlers use. runCommand collects a command's whole standard
 * output, shellQuote turns text into one literal argument, and currentUserName logs the running
 * user.
 */
#include "quor/ldap/system.h"

#include "quor/core/log.h"

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace Quor::LDAPClient {

std::string runCommand(const std::string& commandLine)
{
    std::string output;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) {
        QLOG_ERROR << "popen() failed!";
        return output;
    }
    char buffer[4096];
    std::size_t n;
    // Reads in 4096-byte blocks until fread returns nothing; the status from pclose is dropped, so
    // only the printed text counts.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Each quote ends the quoted run, adds an escaped quote and starts a new run: qt'q becomes
        // 'qt'\''q'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string currentUserName()
{
    char buffer[256] = {};
    std::string name;
    // If getlogin_r fails or gives an empty name, the password entry of the effective user id
    // supplies the name.
    if (::getlogin_r(buffer, sizeof buffer) == 0)
        name = buffer;
    if (name.empty()) {
        if (const passwd* pw = ::getpwuid(::geteuid()))
            name = pw->pw_name ? pw->pw_name : "";
    }
    QLOG_INFO << "USERNAME \"" << name << '"';
    return name;
}

} // namespace Quor::LDAPClient
