// Sets the process's local time zone for the life of one object, then puts back what was
// there: the one place where tests reach the environment, so that they build on every OS.
#pragma once

#include <string>

class LocalTimeZone {
public:
    // `zone` is a TZ text that both C run-times read alike: a three-letter name and the hours
    // (and minutes) west of UTC, such as "UTC0", "CET-1" or "NST3:30".
    explicit LocalTimeZone(const char* zone);
    ~LocalTimeZone();
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

private:
    bool hadZone = false;
    std::string previous;
};
