#include "support/e2e/private_hosts.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// Moves the process into a mount namespace of its own the first time; later calls find it
// there. Nothing this process mounts then reaches the rest of the system.
bool ownMountNamespace(std::string& reason) {
    static bool moved = false;
    if (moved) {
        return true;
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason = std::string("no mount namespace: ") + std::strerror(errno);
        return false;
    }
    moved = true;
    return true;
}

}  // namespace

PrivateHosts::PrivateHosts(const std::string& hostsText) {
    const std::string file = (folder.path / "hosts").string();
    std::ofstream(file) << hostsText;
    if (!ownMountNamespace(reason)) {
        return;
    }
    if (::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        reason = std::string("cannot bind /etc/hosts: ") + std::strerror(errno);
        return;
    }
    bound = true;
}

PrivateHosts::~PrivateHosts() {
    if (bound) {
        ::umount2("/etc/hosts", MNT_DETACH);
    }
}
