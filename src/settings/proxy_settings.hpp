// The proxy that this program's HTTPS calls go through: HTTPS_PROXY or https_proxy, unless
// NO_PROXY or no_proxy exempts the host, read as curl reads them (the lower-case name first).
// Never HTTP_PROXY: a visitor's "Proxy:" header reaches a CGI program by that name. The
// CAPTCHA check and the webhook both read it here, so that one rule holds for both.
#pragma once

#include <optional>
#include <string_view>

#include "http/https_client.hpp"

class SettingReader;

// The proxy for a call to `host`, or none when none is set or the host is exempt. Raises the
// settings error (settings/setting_reader.hpp), naming the setting, for a proxy that this
// program cannot use.
std::optional<https::Proxy> proxyFromSettings(const SettingReader& settings, std::string_view host);
