/*
 * Checks the names of the variables present against one table of settings and raises an error for
 * the first that is not in it. For such a name it measures the edit distance to each entry and
 * adds the nearest as a hint if it is close enough. Recognition is exact, while the hint ignores
 * letter case and the shared prefix.
 */
#include "settings/known_settings.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "settings/attachment_settings.hpp"
#include "settings/captcha_settings.hpp"
#include "settings/content_scan_settings.hpp"
#include "settings/copy_settings.hpp"
#include "settings/error_page_settings.hpp"
#include "settings/policy_settings.hpp"
#include "settings/proof_of_work_settings.hpp"
#include "settings/relay_settings.hpp"
#include "settings/reply_settings.hpp"
#include "settings/setting_reader.hpp"
#include "settings/spool_settings.hpp"
#include "settings/state_settings.hpp"
#include "settings/webhook_settings.hpp"

namespace {

// Each entry must begin with the shared prefix, because the search for the nearest name cuts that
// many characters off without looking. The order matters too: it decides between entries equally
// near.
constexpr const char* names[] = {
    // settings/policy.hpp
    SMTP_HOSTS_SETTING, RECIPIENTS_SETTING, REDIRECTS_SETTING, HONEYPOT_SETTING, LOG_SETTING,
    MAX_BODY_SETTING, MAX_FIELDS_SETTING, SENDER_SETTING, HELO_SETTING, ORIGINS_SETTING,
    TIMEOUT_SETTING,
    // settings/relay_settings.hpp
    RELAY_SETTING, RELAY_TLS_SETTING, RELAY_USER_SETTING, RELAY_PASSWORD_FILE_SETTING,
    RELAY_CA_SETTING,
    // settings/proof_of_work_settings.hpp
    POW_KEY_FILE_SETTING, POW_SPENT_SETTING, POW_COST_SETTING, POW_MINUTES_SETTING,
    // settings/captcha_settings.hpp
    CAPTCHA_SETTING, CAPTCHA_SECRET_FILE_SETTING, CAPTCHA_SITEKEY_SETTING, CAPTCHA_URL_SETTING,
    CAPTCHA_CA_SETTING, CAPTCHA_HOSTNAMES_SETTING, CAPTCHA_MIN_SCORE_SETTING,
    CAPTCHA_ACTION_SETTING,
    // settings/attachment_settings.hpp
    ATTACHMENTS_SETTING, MAX_FILE_SETTING, MAX_FILES_SETTING,
    // settings/spool_settings.hpp
    SPOOL_SETTING, SPOOL_MAX_SETTING, SPOOL_DAYS_SETTING, ARCHIVE_SETTING, ARCHIVE_DAYS_SETTING,
    // settings/webhook_settings.hpp
    WEBHOOK_URL_SETTING, WEBHOOK_FORMAT_SETTING, WEBHOOK_SECRET_FILE_SETTING, WEBHOOK_CA_SETTING,
    // settings/state_settings.hpp
    STATE_SETTING, RATE_LIMIT_SETTING, RATE_LIMIT_SITE_SETTING, STATE_PASSWORD_FILE_SETTING,
    STATE_CA_SETTING, STATE_PREFIX_SETTING,
    // settings/reply_settings.hpp
    REPLY_FILE_SETTING, REPLY_LIMIT_SETTING, REPLY_NOT_TO_SETTING,

    // settings/content_scan_settings.hpp
    SPAMD_SETTING, RSPAMD_SETTING, RSPAMD_PASSWORD_FILE_SETTING, SPAM_SCORE_SETTING,
    SPAM_ACTION_SETTING, MAX_LINKS_SETTING, SPAM_UNAVAILABLE_SETTING,
    // settings/copy_settings.hpp
    CC_SETTING, BCC_SETTING,
    // settings/error_page_settings.hpp
    ERROR_PAGE_SETTING};

// Longer names are no typo of a setting: no distance is worked out for them.
constexpr std::size_t longestCompared = 64;

// The optimal string alignment distance: Levenshtein's, with a swap of two neighbours as one
// step, the commonest slip of typing. Letter case is ignored.
std::size_t distance(std::string_view a, std::string_view b) noexcept {
    // d[i][j] is the number of steps from the first i characters of a to the first j of b. The
    // table has room for 64 characters of each, plus the empty start, and nothing here checks the
    // lengths: the caller bounds a, and the names in the list must keep within it for b.
    std::array<std::array<std::size_t, longestCompared + 1>, longestCompared + 1> d{};
    for (std::size_t i = 0; i <= a.size(); ++i) {
        // Reaching an empty text from i characters takes i deletions; the first row below holds
        // the matching insertions.
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = lowerAscii(a[i - 1]) == lowerAscii(b[j - 1]);
            // The three candidates are a deletion, an insertion, and a replacement that costs
            // nothing when the characters agree.
            d[i][j] =
                std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            // Takes a swap as one step from the state before both characters. For "PSOOL" against
            // "SPOOL", d[2][2] becomes d[0][0] + 1 = 1, where two replacements would cost 2.
            if (i > 1 && j > 1 && lowerAscii(a[i - 1]) == lowerAscii(b[j - 2]) &&
                lowerAscii(a[i - 2]) == lowerAscii(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Letter case counts here, so "FORMLETTER_cc" is unknown, yet its distance to FORMLETTER_CC is 0
// and it gets that name as its hint.
bool isKnown(std::string_view name) noexcept {
    const auto known = knownSettings();
    return std::any_of(known.begin(), known.end(),
                       [name](const char* setting) { return name == setting; });
}

}  // namespace

std::span<const char* const> knownSettings() noexcept {
    return names;
}

const char* nearestKnownSetting(std::string_view name) noexcept {
    // Every name shares the prefix: only what follows it is compared.
    const std::string_view rest =
        name.starts_with(SETTING_PREFIX) ? name.substr(SETTING_PREFIX.size()) : name;
    // The upper bound keeps the distance table from being indexed past its end; a bare prefix
    // leaves nothing to compare.
    if (rest.empty() || rest.size() > longestCompared) {
        return nullptr;
    }
    const char* nearest = nullptr;
    std::size_t nearestSteps = 0;
    for (const char* setting : knownSettings()) {
        const std::size_t steps =
            distance(rest, std::string_view(setting).substr(SETTING_PREFIX.size()));
        if (nearest == nullptr || steps < nearestSteps) {
            nearest = setting;
            nearestSteps = steps;
        }
    }
    // "RECIPENTS" has 9 characters and is 1 step from RECIPIENTS: 3 <= 9, so it is suggested. "CX"
    // is 1 step from CC, but 3 > 2, so a name this short is suggested only when it differs in
    // nothing but case.
    return 3 * nearestSteps <= rest.size() ? nearest : nullptr;
}

void refuseUnknownSettings(const std::vector<std::string>& present) {
    for (const std::string& name : present) {
        if (isKnown(name)) {
            continue;
        }
        std::string detail = name + " is not a setting";
        // Null means nothing was near enough, and the detail then ends without a question.
        if (const char* nearest = nearestKnownSetting(name)) {
            detail += "; did you mean ";
            detail += nearest;
            detail += '?';
        }
        refuseSettings(OPERATOR_SETTINGS_PAGE, detail);
    }
}
