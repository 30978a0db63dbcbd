// What the program under test can do about a relay: a build with FORMLETTER_TLS off has no TLS,
// the Windows build has no file modes, and the same end-to-end programs drive every build.
#pragma once

// Asked once per test process, by one run with a relay that wants STARTTLS on a port where
// nothing listens: a build without TLS refuses the settings, one with TLS tries to connect.
bool programSpeaksTLS();

// Whether it refuses a password file that others may read, as POSIX builds do; asked once, the
// same way, with such a file.
bool programChecksFileModes();
