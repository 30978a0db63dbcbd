// FORMLETTER_ERROR_PAGE: the path of an HTML file in the site's own look that every error
// page is shown in (cgi/operator_page.hpp), its "{{message}}" taking the error's text. The
// file is read when an error is shown, never at the start: a missing, unreadable or too
// large file leaves the program's own page, and the log says why. Absent or empty: the
// program's own page.
#pragma once

#include <string>

class SettingReader;

inline constexpr const char* ERROR_PAGE_SETTING = "FORMLETTER_ERROR_PAGE";

// The page's path, or empty when the setting is absent or empty. Raises the settings error
// (settings/setting_reader.hpp, laterFile) for a path with a control byte or one that names a
// folder.
std::string errorPageFromSettings(const SettingReader& settings);
