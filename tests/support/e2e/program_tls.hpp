// Whether the program under test speaks TLS: the Windows build and a build with FORMLETTER_TLS
// off do not, and the same end-to-end programs drive every build.
#pragma once

// Asked once per test process, by one run with a relay that wants STARTTLS on a port where
// nothing listens: a build without TLS refuses the settings, one with TLS tries to connect.
bool programSpeaksTLS();
