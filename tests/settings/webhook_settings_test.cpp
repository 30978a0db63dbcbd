// The webhook's settings: what each URL and format gives, how the secret is read, and each
// value that is refused loudly, without the URL's path or the secret in the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/errors.hpp"
#include "settings/setting_reader.hpp"
#include "settings/webhook_settings.hpp"
#include "support/setting_lookup.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Gives the whole route from a map of settings to the parsed result. Whatever webhookFromSettings
// throws passes through to the caller, which the test of invalid values relies on.
std::optional<WebhookSettings> read(const Settings& settings) {
    return webhookFromSettings(SettingReader(lookUpIn(settings)));
}

// A secret file as the operator makes one: readable by its owner alone.
std::string secretFile(const TempFolder& folder, const std::string& line) {
    const fs::path path = folder.path / "webhook-secret";
    // The unnamed stream is closed at the end of this statement, so the line is on disk before the
    // path is handed out. The file name is fixed: a second call with the same folder replaces the
    // earlier secret, and each secret must be read before the next is written.
    std::ofstream(path) << line << "\n";
    // permissions() replaces the whole mode by default, so group and others lose whatever access
    // the umask had left them.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path.string();
}

TEST(WebhookSettings, NoneUnlessTheUrlIsSet) {
    EXPECT_FALSE(read({}).has_value());
}

TEST(WebhookSettings, TakesHttpsAnywhereAndPlainHttpOnlyNearby) {
    const struct {
        const char* url;
        const char* host;
        int port;
        const char* target;
        bool tls;
    } cases[] = {
        {"https://hooks.example.com/services/T0/B0/x", "hooks.example.com", 443,
         "/services/T0/B0/x", true},
        {"https://[2001:db8::1]:8443", "[2001:db8::1]", 8443, "/", true},
        {"http://127.0.0.1:8123/api/webhook/x", "127.0.0.1", 8123, "/api/webhook/x", false},
        {"http://localhost/hook", "localhost", 80, "/hook", false},
        {"http://10.1.2.3/", "10.1.2.3", 80, "/", false},
        {"http://172.31.0.9/", "172.31.0.9", 80, "/", false},
        {"http://192.168.1.20:5678/webhook", "192.168.1.20", 5678, "/webhook", false},
        {"http://[::1]:9000/", "[::1]", 9000, "/", false},
        {"http://[fd00::5]/", "[fd00::5]", 80, "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<WebhookSettings> webhook = read({{WEBHOOK_URL_SETTING, c.url}});
        ASSERT_TRUE(webhook.has_value());
        EXPECT_EQ(webhook->url.host, c.host);
        EXPECT_EQ(webhook->url.port, c.port);
        EXPECT_EQ(webhook->url.target, c.target);
        EXPECT_EQ(webhook->url.tls, c.tls);
        // Only the URL is set here, so these two lines check the defaults: the json format and an
        // empty signing key, which stands for no secret.
        EXPECT_EQ(webhook->format, WebhookSettings::Format::json);
        EXPECT_TRUE(webhook->signingKey.empty());
    }
}

TEST(WebhookSettings, ReadsEachFormat) {
    const struct {
        const char* name;
        WebhookSettings::Format format;
    } cases[] = {{"json", WebhookSettings::Format::json},
                 {"slack", WebhookSettings::Format::slack},
                 {"discord", WebhookSettings::Format::discord}};
    for (const auto& c : cases) {
        const std::optional<WebhookSettings> webhook =
            read({{WEBHOOK_URL_SETTING, "https://example.com/"}, {WEBHOOK_FORMAT_SETTING, c.name}});
        ASSERT_TRUE(webhook.has_value());
        EXPECT_EQ(webhook->format, c.format) << c.name;
    }
}

// After the whsec_ prefix the line is base64: its 16 characters decode to the 12 bytes of the
// expected key. Without the prefix the line is the key as it stands, spaces included. In both
// cases the line feed that ends the file is not part of the key.
TEST(WebhookSettings, TakesTheSecretInItsWhsecFormOrAsRawBytes) {
    TempFolder folder;
    const struct {
        const char* line;
        std::string key;
    } cases[] = {
        {"whsec_c2VjcmV0IGJ5dGVz", "secret bytes"},
        {"a raw secret", "a raw secret"},
    };
    for (const auto& c : cases) {
        const std::optional<WebhookSettings> webhook =
            read({{WEBHOOK_URL_SETTING, "https://example.com/"},
                  {WEBHOOK_SECRET_FILE_SETTING, secretFile(folder, c.line)}});
        ASSERT_TRUE(webhook.has_value());
        EXPECT_EQ(webhook->signingKey, c.key) << c.line;
    }
}

TEST(WebhookSettings, TakesTheProxyByTheCaptchasRule) {
    const Settings proxied = {{WEBHOOK_URL_SETTING, "https://hooks.example.com/x"},
                              {"HTTPS_PROXY", "http://proxy.example:3128"}};
    const std::optional<WebhookSettings> through = read(proxied);
    // Both optionals are tested before the lines below reach through them: the settings first,
    // then the proxy inside.
    ASSERT_TRUE(through && through->proxy);
    EXPECT_EQ(through->proxy->host, "proxy.example");
    EXPECT_EQ(through->proxy->port, 3128);
    // The copy keeps HTTPS_PROXY set, so NO_PROXY is the only difference between the two readings.
    // Its entry example.com also covers the subdomain hooks.example.com, and the proxy is then
    // left empty while the rest of the settings still reads.
    Settings exempt = proxied;
    exempt["NO_PROXY"] = "example.com";
    const std::optional<WebhookSettings> straight = read(exempt);
    ASSERT_TRUE(straight.has_value());
    EXPECT_FALSE(straight->proxy.has_value());
}

TEST(WebhookSettings, EachInvalidValueNamesItsSettingAndWhyButNeverThePath) {
    TempFolder folder;
    // Written once, before the table, since two rows share its path. With the default format the
    // bad base64 is reported; with slack the same file gives the complaint that only json is
    // signed, so the format's complaint wins over the one about the content.
    const std::string badSecret = secretFile(folder, "whsec_not base64!");
    const struct {
        Settings settings;
        std::string detail;
    } cases[] = {
        {{{WEBHOOK_URL_SETTING, "ftp://example.com/secret-path"}},
         "FORMLETTER_WEBHOOK_URL: not an https:// URL with a host"},
        {{{WEBHOOK_URL_SETTING, "https://example.com/secret-path#x"}},
         "FORMLETTER_WEBHOOK_URL: not an https:// URL with a host"},
        {{{WEBHOOK_URL_SETTING, "http://hooks.example.com/secret-path"}},
         "FORMLETTER_WEBHOOK_URL: plain http:// goes only to a loopback or private address, "
         "not to hooks.example.com"},
        {{{WEBHOOK_URL_SETTING, "http://8.8.8.8/secret-path"}},
         "FORMLETTER_WEBHOOK_URL: plain http:// goes only to a loopback or private address, "
         "not to 8.8.8.8"},
        {{{WEBHOOK_URL_SETTING, "http://172.32.0.1/secret-path"}},
         "FORMLETTER_WEBHOOK_URL: plain http:// goes only to a loopback or private address, "
         "not to 172.32.0.1"},
        {{{WEBHOOK_URL_SETTING, "https://example.com/"}, {WEBHOOK_FORMAT_SETTING, "teams"}},
         "FORMLETTER_WEBHOOK_FORMAT: \"teams\" is not json, slack or discord"},
        {{{WEBHOOK_URL_SETTING, "https://example.com/"}, {WEBHOOK_SECRET_FILE_SETTING, badSecret}},
         "FORMLETTER_WEBHOOK_SECRET_FILE: the whsec_ secret is not base64"},
        {{{WEBHOOK_URL_SETTING, "https://example.com/"},
          {WEBHOOK_FORMAT_SETTING, "slack"},
          {WEBHOOK_SECRET_FILE_SETTING, badSecret}},
         "FORMLETTER_WEBHOOK_SECRET_FILE: only the json format is signed"},
        {{{WEBHOOK_FORMAT_SETTING, "slack"}},
         "FORMLETTER_WEBHOOK_FORMAT: set without FORMLETTER_WEBHOOK_URL"},
        {{{WEBHOOK_URL_SETTING, "https://example.com/"}, {"HTTPS_PROXY", "socks5://p:1080"}},
         "HTTPS_PROXY: not an http:// proxy's host and port"},
    };
    // The rows cover more than bad values. A format set without a URL is an error too, although no
    // webhook setting at all simply gives none, so a forgotten URL does not pass for a webhook
    // switched off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        try {
            read(c.settings);
            ADD_FAILURE() << "taken";
        } catch (const Exception& error) {
            // A std::string must not be built from a null pointer, so a missing detail becomes
            // empty text, which matches no row and fails the comparison.
            const std::string detail = error.logDetail() != nullptr ? error.logDetail() : "";
            EXPECT_EQ(detail, c.detail);
            // The URLs refused for their scheme, host or fragment carry "secret-path" as a marker.
            // The comparison above would already fail on a leak; this line keeps the rule in force
            // even if a row's expected text were changed to include the path.
            EXPECT_EQ(detail.find("secret-path"), std::string::npos);
            EXPECT_EQ(error.failure(), Failure::internal);
        }
    }
}

}  // namespace
