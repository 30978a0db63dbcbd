#include "settings/spool_settings.hpp"

#include <string>

#include "base/os.hpp"
#include "settings/setting_reader.hpp"

namespace {

std::uint64_t positiveCount(const SettingReader& settings, const char* name,
                            std::uint64_t otherwise) {
    const std::uint64_t value = settings.count(name, otherwise);
    if (value == 0) {
        settings.refuse(name, quoted(settings.text(name)) + " is not a count of 1 or more");
    }
    return value;
}

// The folder the setting `name` gives, with each of `parts` made in it. Made here, so that a
// folder this program may not write to fails the first request loudly, not the first mail
// that has to be kept.
template <std::size_t count>
std::string writableFolder(const SettingReader& settings, const char* name,
                           const char* const (&parts)[count]) {
    const std::string folder = settings.text(name);
    if (os::fileAccessOf(folder.c_str()) != os::FileAccess::folder) {
        settings.refuse(name, quoted(folder) + " is not a folder");
    }
    for (const char* part : parts) {
        const std::string path = folder + "/" + part;
        if (!os::makeFolder(path.c_str())) {
            settings.refuse(name, "the folder " + quoted(path) + " cannot be made");
        }
    }
    // A folder that takes no new file (owned by another user, a read-only mount) says so now.
    const std::string probe = folder + "/tmp/probe." + std::to_string(os::processId());
    if (os::createNewFile(probe.c_str()) != os::NewFile::created) {
        settings.refuse(name, quoted(folder) + " cannot be written");
    }
    os::removeFile(probe.c_str());
    return folder;
}

}  // namespace

std::optional<SpoolSettings> spoolFromSettings(const SettingReader& settings) {
    if (!settings.isSet(SPOOL_SETTING)) {
        return std::nullopt;
    }
    SpoolSettings spool;
    static constexpr const char* parts[] = {"tmp", "new", "cur", "failed"};
    spool.folder = writableFolder(settings, SPOOL_SETTING, parts);
    spool.maxMessages =
        positiveCount(settings, SPOOL_MAX_SETTING, SpoolSettings::DEFAULT_MAX_MESSAGES);
    spool.days = positiveCount(settings, SPOOL_DAYS_SETTING, SpoolSettings::DEFAULT_DAYS);
    return spool;
}

std::optional<ArchiveSettings> archiveFromSettings(const SettingReader& settings) {
    if (!settings.isSet(ARCHIVE_SETTING)) {
        return std::nullopt;
    }
    ArchiveSettings archive;
    static constexpr const char* parts[] = {"tmp", "new", "cur"};
    archive.folder = writableFolder(settings, ARCHIVE_SETTING, parts);
    if (settings.isSet(ARCHIVE_DAYS_SETTING)) {
        archive.days = positiveCount(settings, ARCHIVE_DAYS_SETTING, 0);
    }
    return archive;
}
