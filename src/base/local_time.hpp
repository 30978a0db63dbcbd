// The local time's offset from UTC, from the broken-down forms of one moment, so that no
// platform's own zone calls are needed (Windows' strftime gives a zone's name for %z).
#pragma once

#include <ctime>

// Minutes east of UTC of `local`, the local form of the moment whose UTC form is `utc`.
inline int zoneOffsetMinutes(const std::tm& local, const std::tm& utc) noexcept {
    int dayDifference = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) {
        dayDifference = local.tm_year > utc.tm_year ? 1 : -1;
    }
    return dayDifference * 24 * 60 + (local.tm_hour - utc.tm_hour) * 60 +
           (local.tm_min - utc.tm_min);
}
