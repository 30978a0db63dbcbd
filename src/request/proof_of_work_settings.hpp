// The operator's settings of the proof-of-work check (request/proof_of_work.hpp):
//   FORMLETTER_POW_KEY_FILE  a file whose first line is the HMAC key, at least 32 bytes; it
//                            turns the check on
//   FORMLETTER_POW_SPENT     the folder of spent challenges; required with the key
//   FORMLETTER_POW_COST      the puzzle's maxnumber, 1 to 2^53 (100000)
//   FORMLETTER_POW_MINUTES   how long a challenge lives, 1 to 1440 (20)
#pragma once

#include <optional>

#include "request/proof_of_work.hpp"

class SettingReader;

inline constexpr const char* POW_KEY_FILE_SETTING = "FORMLETTER_POW_KEY_FILE";
inline constexpr const char* POW_SPENT_SETTING = "FORMLETTER_POW_SPENT";
inline constexpr const char* POW_COST_SETTING = "FORMLETTER_POW_COST";
inline constexpr const char* POW_MINUTES_SETTING = "FORMLETTER_POW_MINUTES";

// The check the settings describe, or none when FORMLETTER_POW_KEY_FILE is absent or empty.
// Raises the settings error ("A CGI error happened: The operator settings are not valid.", 500)
// whose log detail names the setting and the reason: a key file that fails the rules of a secret
// file (request/setting_reader.hpp), a key shorter than 32 bytes, no spent folder, a cost or
// lifetime that is not a number in its range, or any of the other three set without the key.
std::optional<ProofOfWork> proofOfWorkFromSettings(const SettingReader& settings);
