// The one way each kind of operator setting is read. Every FORMLETTER_* setting is read
// through one of these, so that each kind takes the same spellings everywhere and every
// invalid value fails the same way: a settings error (status 500) whose log detail names the
// setting and the reason, "FORMLETTER_MAX_BODY: \"8X\" is not a number of bytes ...". The
// page shows the text of the setting's group (SettingsPage), which the group hands the reader:
// the reader itself knows no setting by its name. No reason ever holds what a secret file
// holds.
//
// A setting that is absent or empty takes its default, whatever its kind.
//
// A new setting: its name in the header of the group that owns it (settings/), read there
// with the reader of its kind, listed in that group's names (settings/known_settings.cpp), and
// its rows in README.md's settings table and docs/policy.md. A new kind is one more reader here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

// Gives the value of the setting with this name, or null when it is not set.
using SettingLookup = std::function<const char*(const char* name)>;

// The error of an invalid operator setting: always Failure::internal (500), since the fault is
// the host's, and raised through refuseSetting alone. Its text is the page text documented for
// the setting's group, taken whole from the family it has always been shown in: the relay's
// settings and the sender read as the mail session's errors ("A SMTP error happened: ..."),
// the rest as the gateway's ("A CGI error happened: ...").
class SettingsException : public Exception {
public:
    // Takes the text of `pageText`, an error of the family the page shows.
    explicit SettingsException(const Exception& pageText) noexcept;
};

// The text that the page shows for an invalid setting of one group: the relay's settings
// read as the mail session's errors ("A SMTP error happened: ..."), the rest as the
// gateway's ("A CGI error happened: ...").
struct SettingsPage {
    bool mailFamily = false;
    const char* text = nullptr;
};

// The page of every group that has none of its own.
inline constexpr SettingsPage OPERATOR_SETTINGS_PAGE{false, "The operator settings are not valid."};

// Raises the settings error for `setting`, with the log detail "<setting>: <reason>" and the
// page's text, with Failure::internal (500), since the fault is the host's.
[[noreturn]] void refuseSetting(const SettingsPage& page, const char* setting,
                                std::string_view reason);
// Raises the same error with `detail` as its whole log detail, for a fault that is not one
// setting's value (a name that is no setting at all).
[[noreturn]] void refuseSettings(const SettingsPage& page, std::string_view detail);

// The settings as the process's environment holds them (os::environmentText), for the
// program itself. A value that is no text, which only Windows can hold (a lone UTF-16
// surrogate), raises the settings error naming the setting, with OPERATOR_SETTINGS_PAGE and
// the reason "the value is no UTF-16 text", so no setting reads as other than it was set.
SettingLookup environmentSettings();
// The one setting `name` by the same rule: its value, or null when it is not set.
const char* environmentSetting(const char* name);

class SettingReader {
public:
    // An empty lookup reads every setting as absent. Its refusals show `page`.
    explicit SettingReader(SettingLookup lookUp, SettingsPage page = OPERATOR_SETTINGS_PAGE)
        : lookUp(std::move(lookUp)), page(page) {}

    // The same settings, for a group whose refusals show `other`.
    SettingReader forGroup(SettingsPage other) const { return SettingReader(lookUp, other); }
    // Raises the settings error for `name` with this reader's page.
    [[noreturn]] void refuse(const char* name, std::string_view reason) const {
        refuseSetting(page, name, reason);
    }

    // The text as set; empty when absent. For a list (entries separated by white space or
    // commas), which its user matches entry by entry.
    std::string text(const char* name) const;
    // Whether it is set to anything but the empty text.
    bool isSet(const char* name) const;

    // Each of these gives `otherwise` when the setting is absent or empty, and raises the
    // settings error for any other value that is not of its kind.
    // 1, yes, true, on, or 0, no, false, off, in any letter case.
    bool flag(const char* name, bool otherwise) const;
    // Decimal digits, then optionally K, M or G (any case; 1024, 1024² or 1024³ bytes).
    // Clamped when too large to hold.
    std::uint64_t size(const char* name, std::uint64_t otherwise) const;
    // Decimal digits only. Clamped when too large to hold.
    std::uint64_t count(const char* name, std::uint64_t otherwise) const;
    // A host name or dotted IPv4 address: labels of ASCII letters, digits and '-', not
    // beginning or ending with '-', of 1 to 63 bytes, at most 253 bytes in all.
    std::string hostName(const char* name) const;
    // One address that passes the mail address check (mail/address_check.hpp).
    std::string address(const char* name) const;
    // A list (entries separated by white space or commas) of such addresses, in their order,
    // each in its envelope form (a domain beyond ASCII as its A-label); none when absent or
    // empty. The reason names the first entry that fails.
    std::vector<std::string> addresses(const char* name) const;
    // The first line, without its line end, of the file the setting names: a secret. The
    // file must exist, be readable by this program, and on POSIX by its owner only; the line
    // must be 1 to 4096 bytes without NUL. The value is never part of an error; a file that
    // is missing or cannot be opened or read is refused with the system's reason.
    std::string secretFile(const char* name) const;
    // The whole of the file the setting names, as it is: a text the operator wrote, which is
    // no secret. The file must exist and be readable, hold 1 to `maxBytes` bytes and no NUL;
    // a file that is missing, cannot be opened or read, or breaks these is refused with the
    // reason.
    std::string textFile(const char* name, std::size_t maxBytes) const;
    // The path of a folder that exists. Its reason names the path and the system's own reason
    // when it is missing or cannot be reached.
    std::string folder(const char* name) const;
    // The path of a PEM file that the TLS library reads certificates from.
    std::string certificateFile(const char* name) const;
    // The path of a file that is read when it is needed, not now: nothing is asked of the file
    // itself here. Refused: a path that holds a control byte (below 0x20, or 0x7F; a CR left
    // by a configuration saved with Windows line ends, say), or that ends in '/', which names
    // a folder.
    std::string laterFile(const char* name) const;

private:
    const char* raw(const char* name) const;

    SettingLookup lookUp;
    SettingsPage page;
};

// A value as a reason shows it: in double quotes (the log writer makes its bytes safe).
std::string quoted(std::string_view value);

// Whether `text` is a host name as SettingReader::hostName reads it.
bool isHostName(std::string_view text) noexcept;
// Whether `text` names a server to connect to: a host name, or an IPv6 address in brackets
// ("[2001:db8::1]"). Not for a name this program gives itself (HELO), where brackets mean
// another form.
bool isServerHost(std::string_view text) noexcept;
