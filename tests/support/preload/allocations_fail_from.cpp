// Loaded into the program with LD_PRELOAD: memory runs out part-way through a run.
//   ALLOCATIONS_FAIL_FROM=k   the k-th call of malloc, calloc, realloc or the aligned forms,
//                             counted from the start of the process, and every later one fail
//   ALLOCATIONS_COUNTED=1     at a normal exit, the number of calls goes to standard error
// The C library's own entry points do the real work, so the C++ run-time's operator new,
// which rests on malloc, fails with them. glibc only.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
extern char** environ;
}

namespace {

unsigned long calls = 0;
unsigned long failFrom = 0;  // 0: nothing fails
bool settingRead = false;

// Counts this call; true when it is to fail. The setting is read at the first call that
// finds the environment in place (the loader allocates before it is).
bool refused() noexcept {
    if (!settingRead && environ != nullptr) {
        settingRead = true;
        if (const char* text = std::getenv("ALLOCATIONS_FAIL_FROM")) {
            failFrom = std::strtoul(text, nullptr, 10);
        }
    }
    ++calls;
    return failFrom != 0 && calls >= failFrom;
}

__attribute__((destructor)) void reportCount() {
    if (std::getenv("ALLOCATIONS_COUNTED") != nullptr) {
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%lu\n", calls);
        if (length > 0 && ::write(2, text, static_cast<std::size_t>(length)) < 0) {
            // Nothing to do: the count is lost.
        }
    }
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
    return refused() ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    return refused() ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) noexcept {
    return refused() ? nullptr : __libc_realloc(block, size);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return refused() ? nullptr : __libc_memalign(alignment, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return refused() ? nullptr : __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
    if (refused()) {
        return ENOMEM;
    }
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : ENOMEM;
}
