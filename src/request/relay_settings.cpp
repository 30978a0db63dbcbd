/*
 * Builds a Relay from the operator's texts, or none when no relay is named. The address is split
 * and checked first, then the TLS mode, which decides whether a login may follow, and last the
 * files are read. Each fault ends in the same exception, which does not say which setting was
 * wrong.
 */
#include "request/relay_settings.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "base/text.hpp"
#include "net/tls.hpp"

namespace {

// Longer than any password a provider hands out; a longer first line is no password.
constexpr std::size_t maxPasswordSize = 4096;

[[noreturn]] void refuse() {
    refuseRelaySettings();
}

bool isSet(const char* text) noexcept {
    return text != nullptr && *text != '\0';
}

// A host name or dotted address: printable bytes without space, and no second colon.
bool isHostText(std::string_view host) noexcept {
    if (host.empty()) {
        return false;
    }
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte is unsigned, so that values from 0x80 up pass instead of counting as negative
        // and so below a space.
        if (byte <= 0x20 || byte == 0x7F || c == ':' || c == '/' || c == '@') {
            return false;
        }
    }
    return true;
}

int portOf(std::string_view digits) {
    // Five digits are enough for 65535; a longer text is refused before it is parsed, even
    // "000025".
    if (digits.empty() || digits.size() > 5) {
        refuse();
    }
    const LeadingDecimal port = leadingDecimal(digits);
    // Refuses "25x", where 2 digits don't fill 3 characters, and "99999", which passes the length
    // test.
    if (port.digits != digits.size() || port.value < 1 || port.value > 65535) {
        refuse();
    }
    return static_cast<int>(port.value);
}

// An unset mode means STARTTLS, so going without TLS takes an explicit "none". The match is exact:
// "STARTTLS" in capitals is refused.
Relay::Security securityOf(const char* text) {
    if (!isSet(text)) {
        return Relay::Security::startTLS;
    }
    const std::string_view mode(text);
    if (mode == "starttls") {
        return Relay::Security::startTLS;
    }
    if (mode == "implicit") {
        return Relay::Security::implicitTLS;
    }
    if (mode == "none") {
        return Relay::Security::none;
    }
    refuse();
}

// Owns the handle, so that a refusal thrown in the middle of reading still closes the file.
class File {
public:
    explicit File(const char* path) : handle(std::fopen(path, "rb")) {}
    ~File() {
        if (handle != nullptr) {
            std::fclose(handle);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::FILE* get() const noexcept { return handle; }

private:
    std::FILE* handle;
};

std::string firstLineOf(const char* path) {
    if (!os::fileIsPrivate(path)) {
        refuse();
    }
    const File file(path);
    if (file.get() == nullptr) {
        refuse();
    }
    std::string line;
    // An int, not a char, keeps the byte 0xFF apart from EOF.
    for (int c; (c = std::fgetc(file.get())) != EOF && c != '\n';) {
        if (c == '\0' || line.size() == maxPasswordSize) {
            refuse();
        }
        line.push_back(static_cast<char>(c));
    }
    // Without this a read error would look like the end of the line and yield part of a password.
    if (std::ferror(file.get())) {
        refuse();
    }
    // A file saved with CRLF leaves a CR here, which is not part of the password; just one is cut.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

// Reads one byte because opening alone proves little: on POSIX a directory can open for reading
// too. An empty file is refused; the certificates are not parsed here.
void checkReadable(const char* path) {
    const File file(path);
    if (file.get() == nullptr || std::fgetc(file.get()) == EOF) {
        refuse();
    }
}

}  // namespace

std::optional<Relay> relayFromSettings(const RelaySettingTexts& texts) {
    if (!isSet(texts.relay)) {
        // A password is only ever for the operator's relay, never for a server a form names.
        if (isSet(texts.user) || isSet(texts.passwordFile)) {
            refuse();
        }
        return std::nullopt;
    }
    Relay relay;
    const std::string_view address(texts.relay);
    // "mail:587" splits into "mail" and 587. Without a colon the whole text is the host and the
    // port keeps Relay's default; "mail:" is refused for its empty port.
    const std::size_t colon = address.find(':');
    relay.host = address.substr(0, colon);
    if (!isHostText(relay.host)) {
        refuse();
    }
    if (colon != std::string_view::npos) {
        relay.port = portOf(address.substr(colon + 1));
    }
    relay.security = securityOf(texts.tls);
    if (relay.security != Relay::Security::none && !tls::available()) {
        refuse();
    }
    // True when just one of the two is set.
    if (isSet(texts.user) != isSet(texts.passwordFile)) {
        refuse();
    }
    if (isSet(texts.user)) {
        // Keeps the password off an unencrypted connection; it comes before the password file is
        // opened.
        if (relay.security == Relay::Security::none) {
            refuse();
        }
        relay.user = texts.user;
        relay.password = firstLineOf(texts.passwordFile);
    }
    if (isSet(texts.caFile)) {
        checkReadable(texts.caFile);
        relay.caFile = texts.caFile;
    }
    return relay;
}

void refuseRelaySettings() {
    throw SMTPException(Relay::SETTINGS_INVALID, Failure::internal);
}
