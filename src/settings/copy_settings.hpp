// The operator's copies of every mail, besides the form's `To`:
//   FORMLETTER_CC   addresses shown in the mail's Cc line
//   FORMLETTER_BCC  addresses that no header names
// Entries are separated by white space or commas. Each address is a RCPT TO of its own, so a
// server's refusal of any of them is a refusal of the mail. Only the operator names them: no
// field of the form adds a recipient.
// A fault shows as "A CGI error happened: The operator settings are not valid." (500), its
// log detail naming the setting and the address.
#pragma once

#include <string>
#include <vector>

class SettingReader;

inline constexpr const char* CC_SETTING = "FORMLETTER_CC";
inline constexpr const char* BCC_SETTING = "FORMLETTER_BCC";

struct CopySettings {
    // In the order set, each in its envelope form (mail::envelopeAddress).
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
};

// The copies the settings name; none when both are absent or empty. Raises the settings
// error (settings/setting_reader.hpp) for the first entry of either that is not one address
// passing the mail address check.
CopySettings copiesFromSettings(const SettingReader& settings);
