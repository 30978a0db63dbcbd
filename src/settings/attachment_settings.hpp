// The operator's settings of files from the form:
//   FORMLETTER_ATTACHMENTS  extensions of the files a form may attach (none: a file is refused)
//   FORMLETTER_MAX_FILE     bytes one file may hold (10 MiB)
//   FORMLETTER_MAX_FILES    files one form may carry (5)
// Their faults show as "A CGI error happened: The attachment settings are not valid." (500).
#pragma once

#include <cstdint>
#include <string>

#include "cgi/form_limits.hpp"

class SettingReader;

inline constexpr const char* ATTACHMENTS_SETTING = "FORMLETTER_ATTACHMENTS";
inline constexpr const char* MAX_FILE_SETTING = "FORMLETTER_MAX_FILE";
inline constexpr const char* MAX_FILES_SETTING = "FORMLETTER_MAX_FILES";

inline constexpr std::uint64_t DEFAULT_MAX_BODY_WITH_FILES = 16 * 1024 * 1024;
inline constexpr std::uint64_t DEFAULT_MAX_FILE_BYTES = 10 * 1024 * 1024;
inline constexpr std::uint64_t DEFAULT_MAX_FILES = 5;

// Reads the three into `limits` (maxFiles, maxFileBytes; no file at all without a list) and
// gives the list. Raises the attachment settings error, its log detail naming the setting and
// the entry, when the list names an extension that mail/attachment_types.hpp does not know or
// never attaches, or a limit is not a number. Both limits are read even while files are off,
// so that a wrong value shows before it is needed.
std::string attachmentsFromSettings(const SettingReader& settings, FormLimits& limits);
