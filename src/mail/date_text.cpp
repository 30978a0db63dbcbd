#include "mail/date_text.hpp"

#include <cstdlib>

#include "base/local_time.hpp"
#include "base/text.hpp"

namespace mail {

namespace {

const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string dateText(std::time_t moment) {
    const std::tm* converted = std::localtime(&moment);
    if (converted == nullptr) {
        return "Thu, 1 Jan 1970 00:00 +0000";
    }
    const std::tm local = *converted;
    const std::tm* convertedUtc = std::gmtime(&moment);
    const int offset = convertedUtc != nullptr ? zoneOffsetMinutes(local, *convertedUtc) : 0;
    std::string text = weekdays[local.tm_wday % 7];
    text += ", ";
    appendDecimal(text, local.tm_mday);
    text += ' ';
    text += months[local.tm_mon % 12];
    text += ' ';
    appendDecimal(text, local.tm_year + 1900LL, 4);
    text += ' ';
    appendDecimal(text, local.tm_hour, 2);
    text += ':';
    appendDecimal(text, local.tm_min, 2);
    text += offset < 0 ? " -" : " +";
    appendDecimal(text, std::abs(offset) / 60, 2);
    appendDecimal(text, std::abs(offset) % 60, 2);
    return text;
}

}  // namespace mail
