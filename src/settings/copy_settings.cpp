/*
 * Reads Cc before Bcc, so with faults in both, Cc's is reported.
 */
#include "settings/copy_settings.hpp"

#include "settings/setting_reader.hpp"

CopySettings copiesFromSettings(const SettingReader& settings) {
    CopySettings copies;
    copies.cc = settings.addresses(CC_SETTING);
    copies.bcc = settings.addresses(BCC_SETTING);
    return copies;
}
