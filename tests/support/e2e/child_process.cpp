/*
 * Reads files whole and polls for a child's end, so that a fixture can wait with a time limit.
 */
#include "support/e2e/child_process.hpp"

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace child_process {

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

bool hasEnded(pid_t child, int waitMs) {
    // The child is asked before each sleep: waitMs 0 asks once, and 25 asks at 0, 10, 20 and 30.
    for (int waited = 0;; waited += 10) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return true;
        }
        if (waited >= waitMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace child_process
