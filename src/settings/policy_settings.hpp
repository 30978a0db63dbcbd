// The names of the settings that settings/policy.hpp reads itself, where that header says what
// each means. They stand apart from the policy so that settings/known_settings.cpp can list them
// without the policy, which checks names against that list.
#pragma once

inline constexpr const char* SMTP_HOSTS_SETTING = "FORMLETTER_SMTP_HOSTS";
inline constexpr const char* RECIPIENTS_SETTING = "FORMLETTER_RECIPIENTS";
inline constexpr const char* REDIRECTS_SETTING = "FORMLETTER_REDIRECTS";
inline constexpr const char* HONEYPOT_SETTING = "FORMLETTER_HONEYPOT";
inline constexpr const char* LOG_SETTING = "FORMLETTER_LOG";
inline constexpr const char* MAX_BODY_SETTING = "FORMLETTER_MAX_BODY";
inline constexpr const char* MAX_FIELDS_SETTING = "FORMLETTER_MAX_FIELDS";
inline constexpr const char* SENDER_SETTING = "FORMLETTER_SENDER";
inline constexpr const char* HELO_SETTING = "FORMLETTER_HELO";
inline constexpr const char* ORIGINS_SETTING = "FORMLETTER_ORIGINS";
inline constexpr const char* TIMEOUT_SETTING = "FORMLETTER_TIMEOUT";
