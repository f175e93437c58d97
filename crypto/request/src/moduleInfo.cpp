// Version, installation check and the "log" method.

#include "quor/core/log.h"
#include "quor/crypto/QuorCryptoApi.h"
#include "requestHelpers.h"

#include <cstdio>
#include <cstring>

namespace Quor::Crypto {

namespace {

// "YYMMDDhhmm" of the moment this file was compiled.
std::string buildMoment()
{
    static const char* const kMonths[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* date = __DATE__; // "Mmm dd yyyy", the day padded with a space
    const char* time = __TIME__; // "hh:mm:ss"
    int month = 0;
    // The month number comes from matching the first three letters; it stays 0 when no name
    // matches.
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(date, kMonths[i], 3) == 0)
            month = i + 1;
    }
    // __DATE__ pads a one-digit day with a space, which counts as a zero tens digit: " 5" gives
    // 0*10+5 = 5.
    const int day = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
    char text[40];
    // The year's last two digits sit at positions 9 and 10; the hour and minute come from
    // positions 0, 1, 3 and 4 of the time, skipping the colon, so "14:07:59" gives "1407".
    std::snprintf(
        text, sizeof text, "%c%c%02d%02d%c%c%c%c", date[9], date[10], month, day, time[0], time[1], time[3], time[4]);
    return text;
}

} // namespace

std::string CompileTimestamp()
{
    // Worked out once; later calls return a copy of the same text.
    static const std::string moment = buildMoment();
    return moment;
}

std::string getCryptoModuleVersion() { return "1.0.6-" + CompileTimestamp(); }

void parseVersion(const json&, std::string& result) { result = replyText(getCryptoModuleVersion(), nullptr); }

void parseIsCryptoproInstalled(const json&, std::string& result)
{
    result = replyText(fstools::cryptoproIsInstalled(), nullptr);
}

void parseLog(const json& request, std::string& result)
{
    QLOG_VERBOSE << "[F] parseLog";
    // The arguments are logged in their log form, indented by 2, with invalid UTF-8 replaced; the
    // reply holds a null data value and a null error.
    QLOG_INFO << forLog(request.at("args")).dump(2, ' ', false, json::error_handler_t::replace);
    result = replyText(nullptr, nullptr);
}

} // namespace Quor::Crypto
