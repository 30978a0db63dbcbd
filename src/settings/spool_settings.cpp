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

}  // namespace

std::optional<SpoolSettings> spoolFromSettings(const SettingReader& settings) {
    if (!settings.isSet(SPOOL_SETTING)) {
        return std::nullopt;
    }
    SpoolSettings spool;
    spool.folder = settings.text(SPOOL_SETTING);
    if (os::fileAccessOf(spool.folder.c_str()) != os::FileAccess::folder) {
        settings.refuse(SPOOL_SETTING, quoted(spool.folder) + " is not a folder");
    }
    // Made here, so that a folder this program may not write to fails the first request
    // loudly, not the first mail that has to wait.
    for (const char* part : {"/tmp", "/new", "/cur", "/failed"}) {
        const std::string path = spool.folder + part;
        if (!os::makeFolder(path.c_str())) {
            settings.refuse(SPOOL_SETTING, "the folder " + quoted(path) + " cannot be made");
        }
    }
    // A folder that takes no new file (owned by another user, a read-only mount) says so now.
    const std::string probe = spool.folder + "/tmp/probe." + std::to_string(os::processId());
    if (os::createNewFile(probe.c_str()) != os::NewFile::created) {
        settings.refuse(SPOOL_SETTING, quoted(spool.folder) + " cannot be written");
    }
    os::removeFile(probe.c_str());
    spool.maxMessages =
        positiveCount(settings, SPOOL_MAX_SETTING, SpoolSettings::DEFAULT_MAX_MESSAGES);
    spool.days = positiveCount(settings, SPOOL_DAYS_SETTING, SpoolSettings::DEFAULT_DAYS);
    return spool;
}
