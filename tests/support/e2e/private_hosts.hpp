// An /etc/hosts of the test's own: this process moves into a mount namespace of its own (once;
// it stays there), and the text is bound over /etc/hosts for as long as the object lives. The
// programs that the test starts meanwhile read these names. Linux only; where the system
// allows no mount namespace, active() is false and whyNot() says why (the test skips then).
#pragma once

#include <string>

#include "support/temp_folder.hpp"

class PrivateHosts {
public:
    explicit PrivateHosts(const std::string& hostsText);
    ~PrivateHosts();
    PrivateHosts(const PrivateHosts&) = delete;
    PrivateHosts& operator=(const PrivateHosts&) = delete;

    bool active() const { return bound; }
    const std::string& whyNot() const { return reason; }

private:
    TempFolder folder;
    bool bound = false;
    std::string reason;
};
