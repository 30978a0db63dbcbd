/*
 * Checks mail::dateText against a table of moments, each read in its own time zone. Both tests run
 * the whole table, one under the locale already in force and one under a German, French or Spanish
 * locale, where names taken from the locale would differ from the English ones expected. The
 * locale belongs to the whole process, so the second test puts it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>

#include "mail/date_text.hpp"
#include "support/time_zone.hpp"

namespace {

struct DateCase {
    // A POSIX TZ string, whose sign is the reverse of the printed one: CET-1 lies east of UTC and
    // gives +0100, so 1078646742 plus 3600 seconds reads 09:05.
    const char* zone;
    std::time_t moment;
    const char* text;
};

// Local 7 March 2004, 09:05:42 in three zones, both ways across a year's end, and every
// weekday and month name.
const DateCase dateCases[] = {
    {"UTC0", 1078650342, "Sun, 7 Mar 2004 09:05 +0000"},
    {"CET-1", 1078646742, "Sun, 7 Mar 2004 09:05 +0100"},
    {"NST3:30", 1078662942, "Sun, 7 Mar 2004 09:05 -0330"},
    {"CET-1", 1798761599, "Fri, 1 Jan 2027 00:59 +0100"},     // UTC is still in 2026
    {"NST3:30", 1798765200, "Thu, 31 Dec 2026 21:30 -0330"},  // UTC is already in 2027
    {"UTC0", 1072915200, "Thu, 1 Jan 2004 00:00 +0000"},
    {"UTC0", 1075687500, "Mon, 2 Feb 2004 02:05 +0000"},
    {"UTC0", 1078459800, "Fri, 5 Mar 2004 04:10 +0000"},
    {"UTC0", 1081232100, "Tue, 6 Apr 2004 06:15 +0000"},
    {"UTC0", 1084004400, "Sat, 8 May 2004 08:20 +0000"},
    {"UTC0", 1086776700, "Wed, 9 Jun 2004 10:25 +0000"},
    {"UTC0", 1089549000, "Sun, 11 Jul 2004 12:30 +0000"},
    {"UTC0", 1092321300, "Thu, 12 Aug 2004 14:35 +0000"},
    {"UTC0", 1095093600, "Mon, 13 Sep 2004 16:40 +0000"},
    {"UTC0", 1097865900, "Fri, 15 Oct 2004 18:45 +0000"},
    {"UTC0", 1100638200, "Tue, 16 Nov 2004 20:50 +0000"},
    {"UTC0", 1103410500, "Sat, 18 Dec 2004 22:55 +0000"},
};

void expectEveryDateCase() {
    for (const DateCase& c : dateCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.moment));
        LocalTimeZone zone(c.zone);
        EXPECT_EQ(mail::dateText(c.moment), c.text);
    }
}

TEST(DateText, GivesTheLocalTimeWithItsNumericZoneAndNoLeadingZeroOnTheDay) {
    expectEveryDateCase();
}

TEST(DateText, NamesStayEnglishUnderAnotherLocale) {
    // Copied at once, since a later setlocale call may overwrite the string returned here.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const char* const foreign[] = {
        "de_DE.UTF-8", "fr_FR.UTF-8",         "es_ES.UTF-8",       "de_DE",
        "fr_FR",       "German_Germany.1252", "French_France.1252"};
    const char* chosen = nullptr;
    for (const char* name : foreign) {
        // Locale names differ between systems. A failed call changes nothing, so the skip below
        // has nothing to restore.
        if (std::setlocale(LC_ALL, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) {
        GTEST_SKIP() << "no German, French or Spanish locale is installed here";
    }
    SCOPED_TRACE(chosen);
    expectEveryDateCase();
    // Reached even after a mismatch, since EXPECT_EQ does not end the test.
    std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
