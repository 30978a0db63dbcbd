/*
 * Chooses the proxy for one HTTPS host, from the lower-case variable when that is set and else the
 * upper-case one, and refuses a value that does not parse.
 */
#include "settings/proxy_settings.hpp"

#include "settings/setting_reader.hpp"

std::optional<https::Proxy> proxyFromSettings(const SettingReader& settings,
                                              std::string_view host) {
    const char* const proxyName = settings.isSet("https_proxy") ? "https_proxy" : "HTTPS_PROXY";
    const char* const noProxyName = settings.isSet("no_proxy") ? "no_proxy" : "NO_PROXY";
    // The exemption is decided before the proxy is parsed, so a malformed proxy raises nothing for
    // an exempt host.
    if (!settings.isSet(proxyName) || https::bypassesProxy(settings.text(noProxyName), host)) {
        return std::nullopt;
    }
    std::optional<https::Proxy> proxy = https::parseProxy(settings.text(proxyName));
    if (!proxy) {
        settings.refuse(proxyName, "not an http:// proxy's host and port");
    }
    return proxy;
}
