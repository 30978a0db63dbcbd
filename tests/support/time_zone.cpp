/*
 * Saves TZ on construction and puts it back on destruction, each time calling tzset so that the C
 * run-time takes up the new value.
 */
#include "support/time_zone.hpp"

#include <cstdlib>
#include <ctime>

namespace {

void setZone(const char* zone) {
#ifdef _WIN32
    ::_putenv_s("TZ", zone);
    ::_tzset();
#else
    ::setenv("TZ", zone, 1);
    ::tzset();
#endif
}

void clearZone() {
#ifdef _WIN32
    ::_putenv_s("TZ", "");
    ::_tzset();
#else
    ::unsetenv("TZ");
    ::tzset();
#endif
}

}  // namespace

LocalTimeZone::LocalTimeZone(const char* zone) {
    if (const char* current = std::getenv("TZ")) {
        hadZone = true;
        // Copied, because changing TZ may invalidate the pointer from getenv.
        previous = current;
    }
    setZone(zone);
}

LocalTimeZone::~LocalTimeZone() {
    if (hadZone) {
        setZone(previous.c_str());
    } else {
        clearZone();
    }
}
