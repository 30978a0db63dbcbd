// What the fixtures that start a server of their own (the mail server, the proxy) share.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace child_process {

// The whole content of a file; empty when it cannot be read.
std::string contentOf(const std::filesystem::path& file);

// Whether the child has ended (and is reaped), waiting for it at most waitMs.
bool hasEnded(pid_t child, int waitMs);

}  // namespace child_process
