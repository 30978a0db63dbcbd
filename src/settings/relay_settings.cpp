/*
 * Builds one Relay from the operator's settings, or none, and raises an error at the first fault
 * it meets. The address is split into host and port first, then the TLS mode is chosen, and only
 * then is the login looked at, because a login is refused or accepted by that mode. The password
 * file is read last but one, after every rule about the login has passed.
 */
#include "settings/relay_settings.hpp"

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "net/tls.hpp"
#include "settings/setting_reader.hpp"

namespace {

// Every relay setting's fault shows as the mail session's own, as it always has.
constexpr SettingsPage relayPage{true, Relay::SETTINGS_INVALID};

// The whole text must be digits: "587x" has three leading digits in four characters and is
// refused, as is the empty text after "host:". The length limit also refuses a zero-padded
// "000587", though its value is in range.
int portOf(std::string_view address, std::string_view digits) {
    const LeadingDecimal port = leadingDecimal(digits);
    if (digits.size() > 5 || port.digits == 0 || port.digits != digits.size() || port.value < 1 ||
        port.value > 65535) {
        refuseSetting(relayPage, RELAY_SETTING,
                      quoted(address) + " has no port from 1 to 65535 after its colon");
    }
    return static_cast<int>(port.value);
}

// An absent mode means STARTTLS, so a relay goes without TLS only when the operator writes "none".
Relay::Security securityOf(const SettingReader& settings) {
    const std::string mode = settings.text(RELAY_TLS_SETTING);
    if (mode.empty() || mode == "starttls") {
        return Relay::Security::startTLS;
    }
    if (mode == "implicit") {
        return Relay::Security::implicitTLS;
    }
    if (mode == "none") {
        return Relay::Security::none;
    }
    refuseSetting(relayPage, RELAY_TLS_SETTING,
                  quoted(mode) + " is not starttls, implicit or none");
}

}  // namespace

std::optional<Relay> relayFromSettings(const SettingReader& all) {
    // Faults that the reader itself raises, as for a bad password file, then show the same page as
    // those raised here.
    const SettingReader settings = all.forGroup(relayPage);
    const bool login = settings.isSet(RELAY_USER_SETTING);
    const bool password = settings.isSet(RELAY_PASSWORD_FILE_SETTING);
    if (!settings.isSet(RELAY_SETTING)) {
        // A password is only ever for the operator's relay, never for a server a form names.
        if (login || password) {
            // With both set, the user is the one named.
            refuseSetting(relayPage, login ? RELAY_USER_SETTING : RELAY_PASSWORD_FILE_SETTING,
                          "set without FORMLETTER_RELAY");
        }
        return std::nullopt;
    }
    Relay relay;
    const std::string address = settings.text(RELAY_SETTING);
    // An IPv6 address is written in brackets, so that its colons are not the port's.
    const std::size_t close = address.starts_with("[") ? address.find(']') : std::string::npos;
    // For "[::1]:587" the bracket closes at index 4 and the search from there finds the colon at
    // 5, giving host "[::1]" and port text "587". Without a colon the host is the whole address
    // and the port keeps the Relay's default.
    const std::size_t colon = address.find(':', close == std::string::npos ? 0 : close);
    relay.host = address.substr(0, colon);
    if (!isServerHost(relay.host)) {
        refuseSetting(relayPage, RELAY_SETTING,
                      quoted(address) + " is not a host name or host:port");
    }
    if (colon != std::string::npos) {
        relay.port = portOf(address, std::string_view(address).substr(colon + 1));
    }
    relay.security = securityOf(settings);
    if (relay.security != Relay::Security::none && !tls::available()) {
        const std::string mode = settings.text(RELAY_TLS_SETTING);
        refuseSetting(relayPage, RELAY_TLS_SETTING,
                      (mode.empty() ? std::string("starttls, the default,") : quoted(mode)) +
                          " needs TLS, which this build lacks: set none");
    }
    if (login && !password) {
        refuseSetting(relayPage, RELAY_USER_SETTING, "set without FORMLETTER_RELAY_PASSWORD_FILE");
    }
    if (password && !login) {
        refuseSetting(relayPage, RELAY_PASSWORD_FILE_SETTING, "set without FORMLETTER_RELAY_USER");
    }
    // The two checks above leave user and password file either both set or both absent, so the
    // user alone decides here.
    if (login) {
        if (relay.security == Relay::Security::none) {
            refuseSetting(relayPage, RELAY_USER_SETTING,
                          "a login needs TLS, and FORMLETTER_RELAY_TLS is none");
        }
        relay.user = settings.text(RELAY_USER_SETTING);
        relay.password = settings.secretFile(RELAY_PASSWORD_FILE_SETTING);
    }
    // Read whatever the TLS mode, so a bad CA file is refused even with "none".
    relay.caFile = settings.certificateFile(RELAY_CA_SETTING);
    return relay;
}
