// The Date differs in every mail, so tests that compare a mail or a dialogue byte for byte
// hide its value, as they hide the Message-ID (support/message_id_hidden.hpp).
#pragma once

#include <string>

// What stands for the Date line in an expected mail or dialogue.
inline const std::string hiddenDateLine = "Date: <date>\r\n";

// The text with each "Date: " line, up to and with its CR LF, turned into hiddenDateLine.
std::string withDateHidden(const std::string& text);

// The text with both lines that differ in every mail hidden: the Date and the Message-ID.
std::string withDateAndMessageIdHidden(const std::string& text);
