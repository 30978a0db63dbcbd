// The fields of a form taken from fuzz input, so that a target can write them out in an
// encoding and read them back.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Fields of the input separated by byte 0xFF: name, value, name, value... A last name
// without its value is dropped.
inline std::vector<std::pair<std::string, std::string>> fieldsOf(std::string_view bytes) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> pieces(1);
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) == 0xFF) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        fields.emplace_back(pieces[i], pieces[i + 1]);
    }
    return fields;
}
