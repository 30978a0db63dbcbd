// Where the program keeps mail: FORMLETTER_SPOOL, the folder where a mail whose hand-over
// may pass later waits for the delivery command, with FORMLETTER_SPOOL_MAX and
// FORMLETTER_SPOOL_DAYS, how many it keeps and for how long; and FORMLETTER_ARCHIVE, a
// Maildir that gets a copy of every mail, with FORMLETTER_ARCHIVE_DAYS, how long it keeps one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class SettingReader;

inline constexpr const char* SPOOL_SETTING = "FORMLETTER_SPOOL";
inline constexpr const char* SPOOL_MAX_SETTING = "FORMLETTER_SPOOL_MAX";
inline constexpr const char* SPOOL_DAYS_SETTING = "FORMLETTER_SPOOL_DAYS";
inline constexpr const char* ARCHIVE_SETTING = "FORMLETTER_ARCHIVE";
inline constexpr const char* ARCHIVE_DAYS_SETTING = "FORMLETTER_ARCHIVE_DAYS";

struct SpoolSettings {
    static constexpr std::uint64_t DEFAULT_MAX_MESSAGES = 1000;
    // Postfix's queue lifetime: a mail that has not gone by then will not.
    static constexpr std::uint64_t DEFAULT_DAYS = 5;
    // The most that the waiting mails may hold together, whatever their count.
    static constexpr std::uint64_t MAX_BYTES = std::uint64_t{1} << 30;

    std::string folder;  // holds tmp/, new/, cur/ and failed/
    std::uint64_t maxMessages = DEFAULT_MAX_MESSAGES;
    std::uint64_t days = DEFAULT_DAYS;
};

// The spool the settings describe, or none when FORMLETTER_SPOOL is absent or empty. Makes
// its four folders when they are missing. Raises the settings error (settings/setting_reader.hpp)
// whose detail names the setting and why: a folder that is not there, in which the four
// cannot be made or whose tmp/ takes no new file, a count that is no number or is 0.
std::optional<SpoolSettings> spoolFromSettings(const SettingReader& settings);

struct ArchiveSettings {
    std::string folder;      // a Maildir: tmp/, new/ and cur/
    std::uint64_t days = 0;  // a copy older than this many days is removed; 0: kept for good
};

// The archive the settings describe, or none when FORMLETTER_ARCHIVE is absent or empty.
// Makes tmp/, new/ and cur/ when they are missing. Raises the settings error for the folder
// as spoolFromSettings() does, or for FORMLETTER_ARCHIVE_DAYS when it is set to no count of 1
// or more.
std::optional<ArchiveSettings> archiveFromSettings(const SettingReader& settings);
