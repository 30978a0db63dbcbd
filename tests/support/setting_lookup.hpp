// Operator settings for a test, looked up as the program looks its environment up.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "settings/setting_reader.hpp"

using Settings = std::map<std::string, std::string>;

// Looks names up in `settings`, which must outlive every use of the lookup.
inline SettingLookup lookUpIn(const Settings& settings) {
    return [&settings](const char* name) -> const char* {
        const auto found = settings.find(name);
        return found != settings.end() ? found->second.c_str() : nullptr;
    };
}

// The names of `settings` that a program would list from its environment as settings: those
// that begin with FORMLETTER_, as RequestContext::settingNames holds them.
inline std::vector<std::string> settingNamesIn(const Settings& settings) {
    std::vector<std::string> names;
    for (const auto& [name, value] : settings) {
        if (name.starts_with("FORMLETTER_")) {
            names.push_back(name);
        }
    }
    return names;
}
