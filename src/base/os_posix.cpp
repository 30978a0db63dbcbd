// The operating system's own calls on POSIX, other than sockets. libidn2 is loaded with
// dlopen the first time a domain beyond ASCII comes, so that a request without one pays
// nothing for it; a wholly static build links it in instead (IDN_LINKED_IN).
#include <dirent.h>
#include <fcntl.h>
#include <idn2.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef IDN_LINKED_IN
#include <dlfcn.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/os.hpp"

// The process's environment, as POSIX gives it; not every system's headers declare it.
extern char** environ;

namespace os {

namespace {

// A body from which on the heap is prepared for large buffers.
constexpr std::uint64_t largeBody = 1024 * 1024;

}  // namespace

void prepareStandardStreams() noexcept {
    // A web server that hangs up early must not take the mail down with it.
    std::signal(SIGPIPE, SIG_IGN);
}

void prepareMemory(std::uint64_t announcedBytes) noexcept {
#ifdef __GLIBC__
    // glibc hands a buffer of 128 KiB and more back to the system when it is freed (munmap),
    // and trims the heap's top: the next buffer then faults in fresh pages. Buffers up to the
    // most it allows (32 MiB on 64-bit systems) come from the heap instead, which is kept.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(sizeof(void*) * 4 * 1024 * 1024));
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    if (announcedBytes < largeBody) {
        return;
    }
    // The heap is grown once by 64 MiB of address space (no page of it is touched), and all
    // of it past its first 4 MiB is asked to lie on large pages, where the large buffers go.
    constexpr std::size_t pad = 64 * 1024 * 1024;
    constexpr std::size_t small = 4 * 1024 * 1024;
    char* const start = static_cast<char*>(::sbrk(0));
    mallopt(M_TOP_PAD, static_cast<int>(pad));
    // volatile: a malloc freed at once would be left out by the compiler.
    void* volatile grown = std::malloc(small);
    std::free(grown);
    mallopt(M_TOP_PAD, 128 * 1024);
    char* const end = static_cast<char*>(::sbrk(0));
    if (start != reinterpret_cast<char*>(-1) && end > start + small) {
        preferLargePages(start + small, static_cast<std::size_t>(end - start) - small);
    }
#else
    (void)announcedBytes;
#endif
}

void preferLargePages(void* buffer, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large = 2 * 1024 * 1024;
    if (size < 2 * large) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t first = (start + large - 1) & ~(large - 1);
    const std::uintptr_t last = (start + size) & ~(large - 1);
    if (first < last) {
        // Declined or not: the buffer works the same.
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)buffer;
    (void)size;
#endif
}

unsigned long processId() noexcept {
    return static_cast<unsigned long>(::getpid());
}

bool randomBytes(unsigned char* buffer, int size) noexcept {
    // getentropy gives at most 256 bytes a call.
    constexpr int most = 256;
    for (int done = 0; done < size; done += most) {
        const int piece = size - done < most ? size - done : most;
        if (::getentropy(buffer + done, static_cast<std::size_t>(piece)) != 0) {
            return false;
        }
    }
    return true;
}

bool standardErrorIsPipe() noexcept {
    struct stat status {};
    return ::fstat(STDERR_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

FileAccess fileAccessOf(const char* path) noexcept {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? FileAccess::missing : FileAccess::unreachable;
    }
    const mode_t mode = status.st_mode;
    if (S_ISDIR(mode)) {
        return FileAccess::folder;
    }
    if ((mode & S_IROTH) != 0) {
        return FileAccess::othersRead;
    }
    if ((mode & S_IRGRP) != 0) {
        return FileAccess::groupReads;
    }
    if ((mode & (S_IWOTH | S_IXOTH)) != 0) {
        return FileAccess::othersWrite;
    }
    if ((mode & (S_IWGRP | S_IXGRP)) != 0) {
        return FileAccess::groupWrites;
    }
    return FileAccess::ownerOnly;
}

namespace {

// The two functions used, each declared as libidn2 declares it.
struct Idna {
    decltype(&::idn2_to_ascii_8z) toAscii = nullptr;
    decltype(&::idn2_free) release = nullptr;
};

#ifdef IDN_LINKED_IN

const Idna* idna(std::string&) {
    static const Idna linked{&::idn2_to_ascii_8z, &::idn2_free};
    return &linked;
}

#else

// Loaded once and kept for the life of the process; a failed load is not retried.
const Idna* idna(std::string& failure) {
    static Idna loaded;
    static const bool ready = [] {
        void* handle = ::dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return false;
        }
        loaded.toAscii =
            reinterpret_cast<decltype(&::idn2_to_ascii_8z)>(::dlsym(handle, "idn2_to_ascii_8z"));
        loaded.release = reinterpret_cast<decltype(&::idn2_free)>(::dlsym(handle, "idn2_free"));
        return loaded.toAscii != nullptr && loaded.release != nullptr;
    }();
    if (!ready) {
        failure = "libidn2.so.0 cannot be loaded";
        return nullptr;
    }
    return &loaded;
}

#endif

}  // namespace

bool asciiDomain(const std::string& domain, std::string& ascii, std::string& failure) noexcept {
    try {
        const Idna* library = idna(failure);
        if (library == nullptr) {
            return false;
        }
        char* converted = nullptr;
        // Non-transitional, as browsers and registries read IDNA 2008 names: "ß" stays a
        // letter of its own.
        if (library->toAscii(domain.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) !=
                IDN2_OK ||
            converted == nullptr) {
            library->release(converted);
            return false;
        }
        try {
            ascii = converted;
        } catch (...) {
            library->release(converted);
            throw;
        }
        library->release(converted);
        return true;
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
        return false;
    }
}

NewFile createNewFile(const char* path) noexcept {
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return errno == EEXIST ? NewFile::existed : NewFile::failed;
    }
    return ::close(descriptor) == 0 ? NewFile::created : NewFile::failed;
}

bool forEachEntry(const char* folder, bool (*take)(const char* name, void* context),
                  void* context) noexcept {
    DIR* entries = ::opendir(folder);
    if (entries == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!take(entry->d_name, context)) {
            break;
        }
    }
    ::closedir(entries);
    return true;
}

std::vector<std::string> commandArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

bool fileSize(const char* path, std::uint64_t& bytes) noexcept {
    struct stat status {};
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    bytes = static_cast<std::uint64_t>(status.st_size);
    return true;
}

std::FILE* openForReading(const char* path) noexcept {
    return std::fopen(path, "rb");
}

bool modifiedAt(const char* path, std::int64_t& seconds) noexcept {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return false;
    }
    seconds = static_cast<std::int64_t>(status.st_mtime);
    return true;
}

SmallFile readSmallFile(const char* path, std::size_t maxBytes, std::string& text) noexcept {
    text.clear();
    // O_NONBLOCK: opening a pipe that no one writes to would wait; a regular file ignores it.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOENT || errno == ENOTDIR ? SmallFile::missing : SmallFile::failed;
    }
    // The reason of a failed read outlives the close.
    struct Closer {
        int descriptor;
        ~Closer() {
            const int error = errno;
            ::close(descriptor);
            errno = error;
        }
    } closer{descriptor};
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return SmallFile::failed;
    }
    if (!S_ISREG(status.st_mode)) {
        return SmallFile::notAFile;
    }
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
        return SmallFile::tooLarge;
    }
    try {
        // One byte more than allowed, so that a file that grew since fstat is told apart.
        std::string bytes(maxBytes + 1, '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t read = ::read(descriptor, bytes.data() + got, bytes.size() - got);
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read < 0) {
                return SmallFile::failed;
            }
            if (read == 0) {
                break;
            }
            got += static_cast<std::size_t>(read);
        }
        if (got > maxBytes) {
            return SmallFile::tooLarge;
        }
        bytes.resize(got);
        text = std::move(bytes);
        return SmallFile::read;
    } catch (...) {
        errno = ENOMEM;
        return SmallFile::failed;
    }
}

bool removeFile(const char* path) noexcept {
    return ::unlink(path) == 0;
}

LockedUpdate updateLockedFile(const char* path, std::size_t maxBytes,
                              LockedChange (*update)(std::string& text, void* context),
                              void* context) noexcept {
    const int descriptor = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return LockedUpdate::failed;
    }
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK || errno == EINTR ? LockedUpdate::busy : LockedUpdate::failed;
    }
    // Another process may have removed the name between the open and the lock: what this lock
    // holds is then a file that no one else will open again.
    struct stat held {};
    struct stat named {};
    if (::fstat(descriptor, &held) != 0) {
        return LockedUpdate::failed;
    }
    if (::stat(path, &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
        return LockedUpdate::busy;
    }
    try {
        // A buffer as long as the file, not the largest that `maxBytes` allows: a record is
        // mostly far shorter, and zeroing the bound on every post costs more than the read.
        // The one byte more shows a file longer than its length said.
        const std::size_t most =
            std::min<std::uint64_t>(maxBytes, static_cast<std::uint64_t>(held.st_size) + 1);
        std::string text(most, '\0');
        std::size_t got = 0;
        while (got < most) {
            const ssize_t read =
                ::pread(descriptor, text.data() + got, most - got, static_cast<off_t>(got));
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read < 0) {
                return LockedUpdate::failed;
            }
            if (read == 0) {
                break;
            }
            got += static_cast<std::size_t>(read);
        }
        text.resize(got);
        switch (update(text, context)) {
            case LockedChange::keep:
                return LockedUpdate::done;
            case LockedChange::remove:
                return ::unlink(path) == 0 ? LockedUpdate::done : LockedUpdate::failed;
            case LockedChange::replace:
                break;
        }
        if (::ftruncate(descriptor, 0) != 0) {
            return LockedUpdate::failed;
        }
        std::size_t put = 0;
        while (put < text.size()) {
            const ssize_t written =
                ::pwrite(descriptor, text.data() + put, text.size() - put, static_cast<off_t>(put));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return LockedUpdate::failed;
            }
            put += static_cast<std::size_t>(written);
        }
        return LockedUpdate::done;
    } catch (...) {
        return LockedUpdate::failed;
    }
}

bool makeFolder(const char* path) noexcept {
    if (::mkdir(path, 0700) == 0) {
        return true;
    }
    struct stat status {};
    return errno == EEXIST && ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

namespace {

// The folder part of `path`: "." when it names none.
std::string folderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return ".";
    }
    return slash == path ? std::string("/") : std::string(path, slash);
}

// A rename or a new name is on the disk once its folder is: fsync of the folder.
bool syncFolderOf(const char* path) noexcept {
    try {
        const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return false;
        }
        const bool synced = ::fsync(folder) == 0;
        return ::close(folder) == 0 && synced;
    } catch (...) {
        return false;
    }
}

bool writeAll(int descriptor, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool writeNewFileDurably(const char* path, std::string_view bytes) noexcept {
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    const bool written = writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    const bool closed = ::close(descriptor) == 0;
    if (!written || !closed || !syncFolderOf(path)) {
        ::unlink(path);
        return false;
    }
    return true;
}

bool renameDurably(const char* from, const char* to) noexcept {
    if (::rename(from, to) != 0) {
        return false;
    }
    return syncFolderOf(to) && syncFolderOf(from);
}

std::string lastErrorText() {
    return std::strerror(errno);
}

EnvironmentText environmentText(const char* name) {
    return {std::getenv(name), true};
}

std::vector<std::string> environmentNames(std::string_view prefix) {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with(prefix)) {
            names.emplace_back(text.substr(0, text.find('=')));
        }
    }
    return names;
}

bool environmentNamesAreCaseSensitive() noexcept {
    return true;
}

}  // namespace os
