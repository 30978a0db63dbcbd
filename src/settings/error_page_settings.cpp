/*
 * Passes on the error page's path as the reader's check returns it.
 */
#include "settings/error_page_settings.hpp"

#include "settings/setting_reader.hpp"

std::string errorPageFromSettings(const SettingReader& settings) {
    return settings.laterFile(ERROR_PAGE_SETTING);
}
