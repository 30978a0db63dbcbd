// The lines with which the program introduces itself, as a test expects them on the wire.
#pragma once

#include <string>

// "HELO " + this machine's host name + CR LF: the name as the session asks for it (through
// the socket library, into a buffer of SMTP::HOST_NAME_SIZE bytes), or "localhost" when the
// system gives none.
std::string heloLine();

// The same with "EHLO ", as the session greets a relay.
std::string ehloLine();
