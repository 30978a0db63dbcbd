/*
 * Turns the operator's texts for the proof-of-work check into a ProofOfWork, or into none when no
 * key file is named. Each text comes through textOf, which treats an empty one as unset; numberOf
 * then bounds the numbers and keyFrom reads the key. A fault ends in refuse, which throws, so the
 * caller gets a whole check or an exception, never a half-filled one.
 */
#include "request/proof_of_work_settings.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "base/text.hpp"

namespace {

// HMAC-SHA-256 takes its full strength from a key of the hash's own size.
constexpr std::size_t minKeySize = 32;
// The widget counts in a browser's numbers, which hold whole numbers exactly up to 2^53.
constexpr std::uint64_t maxCost = std::uint64_t{1} << 53;
// A day, 1440 minutes, so the seconds worked out from it stay at 86400 or less.
constexpr std::uint64_t maxMinutes = 24 * 60;

[[noreturn]] void refuse(const char* setting, std::string_view reason) {
    CGIException error("The operator settings are not valid.", Failure::internal);
    error.setLogDetail((std::string(setting) + ": " + std::string(reason)).c_str());
    throw error;
}

// The pointer is the lookup's own and must outlast later lookups: the key file's path is used only
// after the other settings are read.
const char* textOf(const SettingLookup& lookUp, const char* name) {
    const char* value = lookUp ? lookUp(name) : nullptr;
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::uint64_t numberOf(const SettingLookup& lookUp, const char* name, std::uint64_t otherwise,
                       std::uint64_t most) {
    const char* text = textOf(lookUp, name);
    if (text == nullptr) {
        return otherwise;
    }
    const std::string_view digits(text);
    const LeadingDecimal number = leadingDecimal(digits);
    // The digit count must match the whole text: "20m" has 2 digits in 3 characters and is
    // refused, as is "0".
    if (number.digits != digits.size() || number.value < 1 || number.value > most) {
        refuse(name,
               "\"" + std::string(digits) + "\" is not a number from 1 to " + std::to_string(most));
    }
    return number.value;
}

// Closes the handle on each way out of keyFrom, also when refuse throws; copying is barred so that
// no handle is closed twice.
class KeyFile {
public:
    explicit KeyFile(const char* path) : handle(std::fopen(path, "rb")) {}
    ~KeyFile() {
        if (handle != nullptr) {
            std::fclose(handle);
        }
    }
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;
    std::FILE* get() const noexcept { return handle; }

private:
    std::FILE* handle;
};

// The first line of the key file, without its line end. The key itself never reaches a reason.
std::string keyFrom(const char* path) {
    if (!os::fileIsPrivate(path)) {
        refuse(POW_KEY_FILE_SETTING,
               "the file cannot be read, or others than its owner may read it");
    }
    const KeyFile file(path);
    if (file.get() == nullptr) {
        refuse(POW_KEY_FILE_SETTING, "the file cannot be read");
    }
    std::string key;
    for (int c; (c = std::fgetc(file.get())) != EOF && c != '\n';) {
        // Tested before the byte is added: 4096 bytes pass, one more is refused.
        if (c == '\0' || key.size() == 4096) {
            refuse(POW_KEY_FILE_SETTING, "the first line is longer than 4096 bytes or holds a NUL");
        }
        key.push_back(static_cast<char>(c));
    }
    // EOF also stands for a read error, which would otherwise pass off a cut-off key as whole.
    if (std::ferror(file.get())) {
        refuse(POW_KEY_FILE_SETTING, "the file cannot be read");
    }
    if (!key.empty() && key.back() == '\r') {
        key.pop_back();
    }
    // Measured without the line end: 31 bytes and a CR are too few.
    if (key.size() < minKeySize) {
        refuse(POW_KEY_FILE_SETTING, "the key is shorter than 32 bytes");
    }
    return key;
}

}  // namespace

std::optional<ProofOfWork> proofOfWorkFromSettings(const SettingLookup& lookUp) {
    const char* keyFile = textOf(lookUp, POW_KEY_FILE_SETTING);
    if (keyFile == nullptr) {
        // Refused rather than ignored, so the operator doesn't take the check to be on.
        for (const char* other : {POW_SPENT_SETTING, POW_COST_SETTING, POW_MINUTES_SETTING}) {
            if (textOf(lookUp, other) != nullptr) {
                refuse(other, "is set, but FORMLETTER_POW_KEY_FILE is not");
            }
        }
        return std::nullopt;
    }
    ProofOfWork check;
    const char* spent = textOf(lookUp, POW_SPENT_SETTING);
    if (spent == nullptr) {
        refuse(POW_SPENT_SETTING, "is required with FORMLETTER_POW_KEY_FILE");
    }
    check.spentFolder = spent;
    check.cost = numberOf(lookUp, POW_COST_SETTING, ProofOfWork::DEFAULT_COST, maxCost);
    // The default is in seconds but the setting in minutes, hence the division and the
    // multiplication: "20" gives 1200.
    check.lifetimeSeconds = static_cast<std::int64_t>(
        60 * numberOf(lookUp, POW_MINUTES_SETTING, ProofOfWork::DEFAULT_LIFETIME_SECONDS / 60,
                      maxMinutes));
    check.key = keyFrom(keyFile);
    return check;
}
