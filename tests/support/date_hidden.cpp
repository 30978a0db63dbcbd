#include "support/date_hidden.hpp"

#include "support/message_id_hidden.hpp"

namespace {

const std::string lineStart = "Date: ";

}  // namespace

const std::regex& dateLineForm() {
    static const std::regex form(
        "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
        "([01][0-9]|2[0-3]):[0-5][0-9] [+-][0-9]{4}");
    return form;
}

std::string withDateHidden(std::string text) {
    const std::string hidden = "<date>";
    for (std::size_t at = text.find(lineStart); at != std::string::npos;
         at = text.find(lineStart, at + 1)) {
        if (at != 0 && text[at - 1] != '\n') {
            continue;
        }
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            continue;
        }
        if (end > at && text[end - 1] == '\r') {
            --end;
        }
        if (std::regex_match(text.begin() + static_cast<std::ptrdiff_t>(at),
                             text.begin() + static_cast<std::ptrdiff_t>(end), dateLineForm())) {
            text.replace(at + lineStart.size(), end - at - lineStart.size(), hidden);
        }
    }
    return text;
}

std::string withDateAndMessageIdHidden(const std::string& text) {
    return withMessageIdHidden(withDateHidden(text));
}
