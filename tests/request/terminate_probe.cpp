// Ends in std::terminate with an exception in flight, linked with the program's own terminate
// handler, so that terminate_check.py can see what the handler leaves behind.
#include <exception>
#include <stdexcept>

int main() {
    try {
        throw std::runtime_error("a visitor's \r\nbytes");
    } catch (...) {
        std::terminate();
    }
    return 0;
}
