// Loaded into the program with LD_PRELOAD: every allocation of the non-throwing array new
// fails, as when memory has run out. The error texts are the only such allocations, so every
// error reaches the request flow without its text.
#include <cstddef>
#include <new>

void* operator new[](std::size_t, const std::nothrow_t&) noexcept {
    return nullptr;
}
