/*
 * Joins the time, the process id and eight random bytes, which tell apart the names that one
 * process makes in the same second.
 */
#include "delivery/unique_name.hpp"

#include "base/os.hpp"

namespace delivery {

std::string uniqueName(std::int64_t now) {
    unsigned char random[8] = {};
    os::randomBytes(random, sizeof random);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = std::to_string(now) + ".P" + std::to_string(os::processId()) + "R";
    for (const unsigned char byte : random) {
        name += hex[byte >> 4];
        name += hex[byte & 0xF];
    }
    return name;
}

}  // namespace delivery
