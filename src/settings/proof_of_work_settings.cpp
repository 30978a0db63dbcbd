#include "settings/proof_of_work_settings.hpp"

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "settings/setting_reader.hpp"
#include "settings/state_settings.hpp"

namespace {

// HMAC-SHA-256 takes its full strength from a key of the hash's own size.
constexpr std::size_t minKeySize = 32;
// The widget counts in a browser's numbers, which hold whole numbers exactly up to 2^53.
constexpr std::uint64_t maxCost = std::uint64_t{1} << 53;
constexpr std::uint64_t maxMinutes = 24 * 60;

std::uint64_t numberOf(const SettingReader& settings, const char* name, std::uint64_t otherwise,
                       std::uint64_t most) {
    const std::string text = settings.text(name);
    const LeadingDecimal number = leadingDecimal(text);
    if (!text.empty() &&
        (number.digits != text.size() || number.value < 1 || number.value > most)) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, name,
                      quoted(text) + " is not a number from 1 to " + std::to_string(most));
    }
    return text.empty() ? otherwise : number.value;
}

}  // namespace

std::optional<ProofOfWork> proofOfWorkFromSettings(const SettingReader& settings) {
    if (!settings.isSet(POW_KEY_FILE_SETTING)) {
        for (const char* other : {POW_SPENT_SETTING, POW_COST_SETTING, POW_MINUTES_SETTING}) {
            if (settings.isSet(other)) {
                refuseSetting(OPERATOR_SETTINGS_PAGE, other,
                              "is set, but FORMLETTER_POW_KEY_FILE is not");
            }
        }
        return std::nullopt;
    }
    ProofOfWork check;
    // The state, when there is one, holds every record kept between requests; two places for
    // the spent challenges would let a solution through once in each.
    const bool inState = settings.isSet(STATE_SETTING);
    if (inState && settings.isSet(POW_SPENT_SETTING)) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, POW_SPENT_SETTING,
                      "is set, but FORMLETTER_STATE holds the spent challenges");
    }
    if (!inState && !settings.isSet(POW_SPENT_SETTING)) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, POW_SPENT_SETTING,
                      "is required with FORMLETTER_POW_KEY_FILE");
    }
    // A missing folder is the operator's to mend, not a spam check that fails form by form.
    // A Redis state keeps them itself (checks/spent_challenges.hpp): no folder then.
    const std::string state = settings.text(STATE_SETTING);
    if (!state.starts_with("redis://") && !state.starts_with("rediss://")) {
        check.spentFolder = settings.folder(inState ? STATE_SETTING : POW_SPENT_SETTING);
    }
    check.cost = numberOf(settings, POW_COST_SETTING, ProofOfWork::DEFAULT_COST, maxCost);
    check.lifetimeSeconds = static_cast<std::int64_t>(
        60 * numberOf(settings, POW_MINUTES_SETTING, ProofOfWork::DEFAULT_LIFETIME_SECONDS / 60,
                      maxMinutes));
    // The key file follows the rules of every secret file; the key itself never reaches a reason.
    check.key = settings.secretFile(POW_KEY_FILE_SETTING);
    if (check.key.size() < minKeySize) {
        refuseSetting(OPERATOR_SETTINGS_PAGE, POW_KEY_FILE_SETTING,
                      "the key is shorter than 32 bytes");
    }
    return check;
}
