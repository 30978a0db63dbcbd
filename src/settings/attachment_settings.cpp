/*
 * Turns the operator's attachment settings into the extension list and the two file limits. The
 * reader is first narrowed to this group, so that faults raised through it carry the attachment
 * page's text.
 */
#include "settings/attachment_settings.hpp"

#include <string_view>

#include "base/text.hpp"
#include "mail/attachment_types.hpp"
#include "settings/setting_reader.hpp"

namespace {

constexpr SettingsPage attachmentPage{false, "The attachment settings are not valid."};

}  // namespace

std::string attachmentsFromSettings(const SettingReader& all, FormLimits& limits) {
    const SettingReader settings = all.forGroup(attachmentPage);
    std::string list = settings.text(ATTACHMENTS_SETTING);
    // An accepted entry answers false, so it never counts as a match; a bad one leaves through
    // refuse, before either limit is written.
    anyListEntry(list, [&settings](std::string_view entry) {
        if (!attachments::isKnownExtension(entry)) {
            settings.refuse(
                ATTACHMENTS_SETTING,
                std::string(entry) + (attachments::isAlwaysRefused(entry)
                                          ? " is never attached"
                                          : " is not an extension whose type is known"));
        }
        return false;
    });
    const std::uint64_t maxFiles = settings.count(MAX_FILES_SETTING, DEFAULT_MAX_FILES);
    limits.maxFileBytes = settings.size(MAX_FILE_SETTING, DEFAULT_MAX_FILE_BYTES);
    // An empty list gives 0 files even where the setting says 5.
    limits.maxFiles = list.empty() ? 0 : maxFiles;
    return list;
}
