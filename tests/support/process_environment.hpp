// The test process's own environment, set as a web server sets the program's, for the tests
// of what the program reads from it. One file of support/platform/ for each OS, as the peer's
// sockets: Windows holds the environment in UTF-16, POSIX in bytes.
#pragma once

#include <string_view>

// Whether the environment holds UTF-16 (Windows), not bytes (POSIX).
extern const bool environmentHoldsUtf16;

// Sets the variable `name` to `units`, UTF-16 code units: as they are on Windows; on POSIX in
// UTF-8, and false there for units that are no text (a lone surrogate), which an environment
// of bytes cannot hold. Also false when the system refuses the change.
bool setEnvironmentUnits(const char* name, std::u16string_view units);

// Removes the variable `name`; nothing happens when it is not set.
void clearEnvironment(const char* name);

// Removes the variable when the scope ends, so that no test leaves it to the next.
class ClearedAtEnd {
public:
    explicit ClearedAtEnd(const char* name) : name(name) {}
    ~ClearedAtEnd() { clearEnvironment(name); }
    ClearedAtEnd(const ClearedAtEnd&) = delete;
    ClearedAtEnd& operator=(const ClearedAtEnd&) = delete;

private:
    const char* name;
};
