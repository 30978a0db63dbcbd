/*
 * Turns the text of a named operator setting into a checked value, or throws a settings error that
 * names the setting and the reason. Each reading method gets its text through raw(), which asks
 * the lookup afresh on every call, then applies the rule of its kind and hands a bad value to
 * refuseSetting(), which ends in the throw in refuseSettings(). The kinds that open or check a
 * file test the path first and look at its content after, so the reason given is the most exact
 * one. Absent and empty settings leave early, before a rule is applied.
 */
#include "settings/setting_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/file_bytes.hpp"
#include "base/os.hpp"
#include "base/text.hpp"
#include "mail/address_check.hpp"
#include "net/host_literal.hpp"
#include "net/tls.hpp"

namespace {

// Longer than any password a provider hands out; a longer first line is no password.
constexpr std::size_t maxSecretSize = 4096;

// The digits of `text` as a number, clamped; false when it is not digits alone.
bool digitsOf(std::string_view text, std::uint64_t& value) noexcept {
    // The digit count must equal the whole length: "1024" passes with 4 of 4, "12x" fails with 2
    // of 3, and an empty text fails on 0. `value` is written even when the result is false, so
    // callers must test the result first.
    const LeadingDecimal number = leadingDecimal(text);
    value = number.value;
    return number.digits != 0 && number.digits == text.size();
}

// The bound is shifted down instead of the value up, so the test itself cannot lose bits. With a
// shift of 10, any value above 2^54 - 1 gives the largest 64-bit number.
std::uint64_t scaled(std::uint64_t value, int shift) noexcept {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return value > (most >> shift) ? most : value << shift;
}

// Opens `path` for reading, or raises the settings error that says why it cannot be.
std::FILE* openOrRefuse(const SettingsPage& page, const char* setting, const OpenFile& file,
                        const std::string& path) {
    // The reason comes from errno, so call this straight after the file is opened, with nothing
    // between that could change it.
    if (file.get() == nullptr) {
        refuseSetting(page, setting, path + " cannot be opened: " + std::strerror(errno));
    }
    return file.get();
}

// The bytes of the file at `path` up to its end, or up to its first LF when `firstLine`: at
// most `maxBytes`, none of them NUL, or the settings error that says which rule it broke.
std::string bytesOf(const SettingsPage& page, const char* setting, const std::string& path,
                    std::size_t maxBytes, bool firstLine) {
    const OpenFile file(path.c_str());
    std::FILE* stream = openOrRefuse(page, setting, file, path);
    const std::string part = path + (firstLine ? ": its first line" : "");
    std::string bytes;
    // `c` is an int so that EOF stays distinct from the byte 0xFF. With `firstLine` the LF ends
    // the loop and is not stored, but a CR before it is kept for the caller to drop.
    for (int c; (c = std::fgetc(stream)) != EOF && !(firstLine && c == '\n');) {
        if (c == '\0') {
            refuseSetting(page, setting, part + " holds a NUL byte");
        }
        // Tested before the byte is added: content of exactly `maxBytes` passes, one byte more is
        // refused, and a huge file is not read into memory first.
        if (bytes.size() == maxBytes) {
            refuseSetting(page, setting,
                          part + " is longer than " + std::to_string(maxBytes) + " bytes");
        }
        bytes.push_back(static_cast<char>(c));
    }
    // fgetc gives EOF for a read error as well as for the end; without this test a half-read file
    // would pass as a whole one.
    if (std::ferror(stream)) {
        refuseSetting(page, setting, path + " cannot be read: " + std::strerror(errno));
    }
    return bytes;
}

// Refuses what is no reachable file and lets every other state through, loose permissions
// included, which are refuseUnlessPrivate's concern. The cases need no break because refuseSetting
// does not return. The system's reason is fetched at once, while it still belongs to this check.
void refuseUnlessThere(const SettingsPage& page, const char* setting, const std::string& path) {
    switch (os::fileAccessOf(path.c_str())) {
        case os::FileAccess::missing:
            refuseSetting(page, setting, path + " does not exist: " + os::lastErrorText());
        case os::FileAccess::unreachable:
            refuseSetting(page, setting, path + " cannot be reached: " + os::lastErrorText());
        case os::FileAccess::folder:
            refuseSetting(page, setting, path + " is a folder");
        default:
            return;
    }
}

// A secret's file must be the owner's alone, as ssh asks of a key.
void refuseUnlessPrivate(const SettingsPage& page, const char* setting, const std::string& path) {
    // Must come first: the switch below lets a missing path, an unreachable one and a folder fall
    // into its default and pass.
    refuseUnlessThere(page, setting, path);
    switch (os::fileAccessOf(path.c_str())) {
        case os::FileAccess::othersRead:
            refuseSetting(page, setting, path + " may be read by others");
        case os::FileAccess::groupReads:
            refuseSetting(page, setting, path + " may be read by its group");
        case os::FileAccess::othersWrite:
            refuseSetting(page, setting, path + " may be changed by others");
        case os::FileAccess::groupWrites:
            refuseSetting(page, setting, path + " may be changed by its group");
        default:
            return;
    }
}

}  // namespace

// Only the message is taken from `pageText`; the failure kind is fixed to internal, whatever kind
// that error has.
SettingsException::SettingsException(const Exception& pageText) noexcept
    : Exception(Failure::internal) {
    setMessage(pageText.getMessage());
}

void refuseSetting(const SettingsPage& page, const char* setting, std::string_view reason) {
    refuseSettings(page, std::string(setting) + ": " + std::string(reason));
}

void refuseSettings(const SettingsPage& page, std::string_view detail) {
    // Both arms are converted to Exception because the conditional operator needs one common type.
    // The family's class matters only for the text it builds, which the new error then takes over.
    SettingsException error(page.mailFamily ? Exception(SMTPException(page.text))
                                            : Exception(CGIException(page.text)));
    // A string_view need not end in NUL, so the detail goes through a std::string to get a C
    // string.
    error.setLogDetail(std::string(detail).c_str());
    throw error;
}

std::string quoted(std::string_view value) {
    std::string text;
    text.reserve(value.size() + 2);
    text += '"';
    text.append(value);
    text += '"';
    return text;
}

// The invalid case has to be raised here, inside the lookup: it hands on a bare pointer, and a
// null would read as a setting that is absent. The reader's own page is unknown at this point,
// hence the general one.
const char* environmentSetting(const char* name) {
    const os::EnvironmentText found = os::environmentText(name);
    if (!found.valid) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, name, "the value is no UTF-16 text");
    }
    return found.value;
}

// Hands out the function itself, so the environment is not read until a reader asks for a name.
SettingLookup environmentSettings() {
    return environmentSetting;
}

// Calling an empty std::function would throw, so a reader without a lookup answers null for each
// name.
const char* SettingReader::raw(const char* name) const {
    return lookUp ? lookUp(name) : nullptr;
}

// A std::string must not be built from a null pointer, so absent becomes "". Callers that must
// tell set from unset use isSet().
std::string SettingReader::text(const char* name) const {
    const char* value = raw(name);
    return value != nullptr ? value : "";
}

bool SettingReader::isSet(const char* name) const {
    const char* value = raw(name);
    return value != nullptr && *value != '\0';
}

bool SettingReader::flag(const char* name, bool otherwise) const {
    if (!isSet(name)) {
        return otherwise;
    }
    const std::string value = text(name);
    for (const char* yes : {"1", "yes", "true", "on"}) {
        if (equalIgnoringCase(value, yes)) {
            return true;
        }
    }
    for (const char* no : {"0", "no", "false", "off"}) {
        if (equalIgnoringCase(value, no)) {
            return false;
        }
    }
    // Reached when neither list matched, for "2" or "maybe", say. No return follows because
    // refuseSetting throws.
    refuseSetting(page, name, quoted(value) + " is not 1, yes, true, on, 0, no, false or off");
}

std::uint64_t SettingReader::size(const char* name, std::uint64_t otherwise) const {
    if (!isSet(name)) {
        return otherwise;
    }
    const std::string value = text(name);
    std::string_view digits(value);
    int shift = 0;
    // back() needs a non-empty text, which the isSet() test above ensures. "8M" gives shift 20,
    // loses its suffix and becomes 8 << 20 = 8388608. "8X" keeps shift 0 and fails in digitsOf(),
    // and a lone "K" fails there too, as nothing is left of it.
    switch (lowerAscii(digits.back())) {
        case 'k':
            shift = 10;
            break;
        case 'm':
            shift = 20;
            break;
        case 'g':
            shift = 30;
            break;
        default:
            break;
    }
    if (shift != 0) {
        digits.remove_suffix(1);
    }
    std::uint64_t number = 0;
    if (!digitsOf(digits, number)) {
        refuseSetting(page, name,
                      quoted(value) + " is not a number of bytes, with or without K, M or G");
    }
    return scaled(number, shift);
}

// Zero is accepted here; a caller that needs 1 or more tests for it itself, as positiveCount()
// does for the spool.
std::uint64_t SettingReader::count(const char* name, std::uint64_t otherwise) const {
    if (!isSet(name)) {
        return otherwise;
    }
    const std::string value = text(name);
    std::uint64_t number = 0;
    if (!digitsOf(value, number)) {
        refuseSetting(page, name, quoted(value) + " is not a whole number");
    }
    return number;
}

std::string SettingReader::hostName(const char* name) const {
    const std::string value = text(name);
    if (!value.empty() && !isHostName(value)) {
        refuseSetting(page, name, quoted(value) + " is not a host name");
    }
    return value;
}

std::string SettingReader::address(const char* name) const {
    const std::string value = text(name);
    if (value.empty()) {
        return value;
    }
    // The check reports by throwing, and its error is replaced by one that names the setting. The
    // value is returned as written, not in the envelope form that addresses() gives.
    try {
        mail::checkAddress(value.c_str());
    } catch (const Exception&) {
        refuseSetting(page, name, quoted(value) + " is not one bare address");
    }
    return value;
}

std::vector<std::string> SettingReader::addresses(const char* name) const {
    std::vector<std::string> kept;
    anyListEntry(text(name), [&](std::string_view entry) {
        // The entry is a view into the list, so it is copied to get the NUL-terminated text that
        // the mail check takes.
        const std::string address(entry);
        try {
            kept.push_back(mail::envelopeAddress(address.c_str()));
        } catch (const Exception& error) {
            // Only a system without its IDNA library fails a domain beyond ASCII this way.
            const char* detail = error.logDetail();
            refuseSetting(page, name,
                          quoted(address) + (error.failure() == Failure::internal && detail
                                                 ? std::string(": ") + detail
                                                 : std::string(" is not one bare address")));
        }
        // Keeps the walk going to the next entry; a bad entry leaves it by the throw above, and
        // the addresses gathered so far are dropped.
        return false;
    });
    return kept;
}

std::string SettingReader::secretFile(const char* name) const {
    if (!isSet(name)) {
        return "";
    }
    const std::string path = text(name);
    // Permissions are checked before a byte of the secret is read. The refusals below name the
    // path and the rule, not the content.
    refuseUnlessPrivate(page, name, path);
    std::string line = bytesOf(page, name, path, maxSecretSize, true);
    // A file saved with Windows line ends leaves a CR, which would otherwise become part of the
    // secret. It goes before the empty test, so a line of CR alone is refused as empty.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.empty()) {
        refuseSetting(page, name, path + ": its first line is empty");
    }
    return line;
}

std::string SettingReader::textFile(const char* name, std::size_t maxBytes) const {
    if (!isSet(name)) {
        return "";
    }
    const std::string path = text(name);
    refuseUnlessThere(page, name, path);
    const std::string bytes = bytesOf(page, name, path, maxBytes, false);
    // An empty file is refused, so an empty result tells the caller that the setting is not set.
    if (bytes.empty()) {
        refuseSetting(page, name, path + " is empty");
    }
    return bytes;
}

std::string SettingReader::folder(const char* name) const {
    const std::string path = text(name);
    if (path.empty()) {
        return path;
    }
    // Only the folder case returns; default takes in files of any permission, which exist but are
    // no folder.
    switch (os::fileAccessOf(path.c_str())) {
        case os::FileAccess::folder:
            return path;
        case os::FileAccess::missing:
            refuseSetting(page, name, path + " does not exist: " + os::lastErrorText());
        case os::FileAccess::unreachable:
            refuseSetting(page, name, path + " cannot be reached: " + os::lastErrorText());
        default:
            refuseSetting(page, name, path + " is not a folder");
    }
}

std::string SettingReader::certificateFile(const char* name) const {
    if (!isSet(name)) {
        return "";
    }
    const std::string path = text(name);
    refuseUnlessThere(page, name, path);
    {
        // Reading one byte tells an unreadable or empty file from one without certificates, which
        // the TLS check below could not name apart. The block ends this handle's life before that
        // check is given the path.
        const OpenFile file(path.c_str());
        std::FILE* stream = openOrRefuse(page, name, file, path);
        if (std::fgetc(stream) == EOF) {
            refuseSetting(page, name,
                          path + (std::ferror(stream) ? " cannot be read" : " is empty"));
        }
    }
    if (!tls::readsCertificates(path.c_str())) {
        refuseSetting(page, name, path + " holds no certificate that can be read");
    }
    return path;
}

std::string SettingReader::laterFile(const char* name) const {
    const std::string path = text(name);
    for (const char c : path) {
        // The cast matters where char is signed: bytes from 0x80 up, as in a UTF-8 path, would be
        // negative and count as below 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            refuseSetting(page, name, quoted(path) + " holds a control byte");
        }
    }
    if (!path.empty() && path.back() == '/') {
        refuseSetting(page, name, quoted(path) + " names a folder, not a file");
    }
    return path;
}

bool isHostName(std::string_view text) noexcept {
    if (text.empty() || text.size() > 253) {
        return false;
    }
    std::size_t labelStart = 0;
    // Runs one step past the last byte, so the end of the text closes a label just as a dot does.
    // In "a..b" the second dot closes an empty label, and in "a." the end does; both are refused.
    // A dotted IPv4 address passes as four labels of digits.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.') {
            const char c = text[i];
            const bool letterOrDigit =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!letterOrDigit && c != '-') {
                return false;
            }
            continue;
        }
        const std::string_view label = text.substr(labelStart, i - labelStart);
        // The empty test must stay first, since front() and back() are undefined on an empty view.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        labelStart = i + 1;
    }
    return true;
}

bool isServerHost(std::string_view text) noexcept {
    // The two forms cannot overlap, because a host name admits neither brackets nor colons.
    return isHostName(text) || !host_literal::bracketedIpv6(text).empty();
}
