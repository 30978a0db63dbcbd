// The Date differs in every mail, so tests that compare a mail or a dialogue byte for byte
// hide its value, once its form is checked, as they hide the Message-ID
// (support/message_id_hidden.hpp).
#pragma once

#include <regex>
#include <string>

// What stands for a well-formed Date line in an expected mail or dialogue.
inline const std::string hiddenDateLine = "Date: <date>\r\n";

// A whole Date header line of the program's form, without its line end: "Date: " and the
// weekday, day, month, year, 24-hour time and zone offset, "Sun, 7 Mar 2004 09:05 +0100".
const std::regex& dateLineForm();

// The text with the value of each Date line of the program's form (at the text's start or
// after a line feed, up to CR LF or LF) turned into "<date>", so that such a line reads as
// hiddenDateLine. A Date line of any other form stays as it is, so a comparison shows it.
std::string withDateHidden(std::string text);

// The text with both lines that differ in every mail hidden: the Date and the Message-ID.
std::string withDateAndMessageIdHidden(const std::string& text);
