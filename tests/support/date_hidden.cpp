#include "support/date_hidden.hpp"

#include <regex>

#include "support/message_id_hidden.hpp"

std::string withDateHidden(const std::string& text) {
    static const std::regex dateLine("Date: [^\r\n]*\r\n");
    return std::regex_replace(text, dateLine, hiddenDateLine);
}

std::string withDateAndMessageIdHidden(const std::string& text) {
    return withMessageIdHidden(withDateHidden(text));
}
