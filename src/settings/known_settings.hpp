// Every name the program reads as an operator setting, in one list, so that a name it does not
// read is told apart from one that is merely absent. A web server's configuration that says
// FORMLETTER_RECIPENTS instead of FORMLETTER_RECIPIENTS would otherwise leave the form open to
// every recipient without a word; so any FORMLETTER_* variable that is not in the list is a
// settings error, raised before anything reads the form.
//
// Each group owns its names (settings/policy.hpp and settings/*_settings.hpp); a new one is
// added here too, and tests/settings/known_settings_test.cpp fails until it is.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// What every operator setting's name begins with.
inline constexpr std::string_view SETTING_PREFIX = "FORMLETTER_";

// The names of every setting the program reads.
std::span<const char* const> knownSettings() noexcept;

// The known name nearest to `name` by edit distance (insertions, deletions, replacements and
// swaps of neighbours, each one step; letter case does not count), the first in the list's
// order of those equally near; null when the nearest is more steps away than a third of the
// part of `name` after the prefix: no typo of it then.
const char* nearestKnownSetting(std::string_view name) noexcept;

// Raises the settings error ("A CGI error happened: The operator settings are not valid.",
// 500) for the first of `present` (names of FORMLETTER_* variables) that is not a known
// setting, its log detail "<name> is not a setting; did you mean <nearest>?", or without the
// question when no known name is near.
void refuseUnknownSettings(const std::vector<std::string>& present);
