// The Message-ID differs in every mail, so tests that compare a mail byte for byte hide its
// value, once its form is checked, as they hide the Date.
#pragma once

#include <string>

// What stands for a well-formed Message-ID line in an expected mail.
inline const std::string hiddenMessageIdLine = "Message-ID: <message id>\r\n";

// The text with each Message-ID line (at its start or after a CR LF) of the program's form,
// "<" + seconds + "." + process id + "." + 16 hexadecimal digits + "@" + a dot-atom + ">",
// turned into hiddenMessageIdLine. A line of any other form stays as it is.
std::string withMessageIdHidden(std::string text);

// The value ("<...>") of the first Message-ID line of the program's form, or "" without one.
std::string messageIdOf(const std::string& text);
