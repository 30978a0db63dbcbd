// The few operating-system calls outside the network: the process, its random source, the
// privacy of a file, the files of a folder, a small file's bytes, the environment's text, the
// standard streams and the IDNA form of a domain. Each OS has one source file that implements
// them; nothing above this header knows which one was built. None of them raises, but for
// those that say so.
//
// Every path is UTF-8 text, as every setting is (environmentText): POSIX takes its bytes as
// they are; Windows is given its UTF-16 form, for the system's wide calls, since its calls
// that take bytes read them in the local code page, where a folder such as "C:\sites\café"
// is another name or none. A path that is no UTF-8 names no file there. Names the system
// gives back (a folder's entries) are UTF-8 likewise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// Sets the standard streams up for a CGI program: bytes pass through unchanged (no CR LF
// translation on Windows), and a web server that hangs up early gives a failed write, never
// a signal that ends the process.
void prepareStandardStreams() noexcept;

// Sets the process's memory up for the one request it serves, whose body announces
// `announcedBytes`: memory the process frees is kept for its next allocations instead of
// going back to the system, so a large buffer freed, then another taken, reuses the pages the
// first one touched rather than faulting in fresh ones; and for a body of 1 MiB and more, the
// heap is grown once by 64 MiB of address space, all of it past its first 4 MiB on large pages
// where the system has them (preferLargePages). Called once, first thing; where the C
// library has no such settings, it does nothing.
void prepareMemory(std::uint64_t announcedBytes) noexcept;

// Asks the system to back the whole 2 MiB pages inside a large buffer that is about to be
// filled with 2 MiB pages (transparent huge pages on Linux): one page fault for each 2 MiB
// instead of one for each 4 KiB. Only a hint: nothing happens where there is no such thing,
// where the system declines, or for a buffer under 4 MiB.
void preferLargePages(void* buffer, std::size_t size) noexcept;

// The running process's id.
unsigned long processId() noexcept;
// Fills buffer with size bytes from the system's random source, which differ from run to run.
// False when the source fails; the buffer's content is then unspecified.
bool randomBytes(unsigned char* buffer, int size) noexcept;
// Whether standard error is a pipe, which its reader may stamp, rather than a file or a
// terminal, which keep the bytes as written. False when it cannot be told.
bool standardErrorIsPipe() noexcept;

// Who besides its owner may read or change a file, as its modes say. Systems without such
// modes (Windows, where the file's ACL decides) say only whether it exists.
enum class FileAccess {
    missing,      // no such file, or a folder on its path is not there
    unreachable,  // the file cannot be examined: a folder on its path may not be entered
    folder,       // it is a folder, not a file
    ownerOnly,    // only its owner (and the administrator) may read or change it
    groupReads,   // its group may read it
    groupWrites,  // its group may change or run it, not read it
    othersRead,   // everyone may read it
    othersWrite,  // everyone may change or run it, not read it
};
FileAccess fileAccessOf(const char* path) noexcept;

// The IDNA A-label form (RFC 5891) of a domain given in UTF-8: "xn--mller-kva.de" for
// "müller.de", through libidn2 on POSIX (loaded the first time a domain needs it) and
// kernel32's IdnToAscii on Windows. False when the domain is no valid IDNA name, `failure` then
// empty, or when the system's IDNA library cannot be used, `failure` then saying why. Out of memory
// counts as the latter.
bool asciiDomain(const std::string& domain, std::string& ascii, std::string& failure) noexcept;

// What createNewFile did.
enum class NewFile {
    created,  // the file did not exist, and this call made it
    existed,  // a file or folder of that name was there already: nothing was changed
    failed,   // neither could be told: the folder is missing, not writable, or full
};
// Creates the empty file `path` only when nothing of that name exists, in one step that no
// other process can come between (O_CREAT | O_EXCL on POSIX, CREATE_NEW on Windows): of many
// processes that try the same name at once, exactly one gets `created`.
NewFile createNewFile(const char* path) noexcept;

// Calls `take(name, context)` with the name of each entry of `folder` ("." and ".." left out),
// in the system's order, until it returns false. False when the folder cannot be read.
bool forEachEntry(const char* folder, bool (*take)(const char* name, void* context),
                  void* context) noexcept;

// The size of the file in bytes, or false when it is no file (a folder, say) or cannot be
// examined.
bool fileSize(const char* path, std::uint64_t& bytes) noexcept;

// Opens the file `path` for reading its bytes as they stand (stdio's "rb"), for the caller to
// close with fclose. Null when it cannot be opened, errno then saying why.
std::FILE* openForReading(const char* path) noexcept;

// The time of the file's last change, in seconds since 1970 (UTC), or false when the file
// cannot be examined.
bool modifiedAt(const char* path, std::int64_t& seconds) noexcept;

// What readSmallFile found.
enum class SmallFile {
    read,      // `text` holds every byte of the file, as they stand
    missing,   // no such file, or a folder on its path is not there
    notAFile,  // the name is a folder, or a device or pipe, whose read could wait for ever
    tooLarge,  // the file holds more than `maxBytes` bytes: none of it was kept
    failed,    // it cannot be opened or read (its modes, a folder that may not be entered):
               // lastErrorText() says why, when called right after
};
// Reads the whole of the file `path` into `text`, when it holds at most `maxBytes` bytes:
// for a file that is read when it is needed, not kept open. A file that grows past
// `maxBytes` while it is read counts as too large. Out of memory is `failed`. `text` is
// empty unless `read`.
SmallFile readSmallFile(const char* path, std::size_t maxBytes, std::string& text) noexcept;

// Removes the file; false when it could not (it may be gone already).
bool removeFile(const char* path) noexcept;

// Makes the folder, which only its owner may enter (0700 on POSIX), unless a folder of that
// name is there. False when there is none afterwards.
bool makeFolder(const char* path) noexcept;

// Writes `bytes` into the file `path`, made only when nothing of that name exists (as
// createNewFile does) and readable by its owner only (0600 on POSIX), and has the system put
// them on the disk before it returns (fsync; FlushFileBuffers on Windows). False when any
// step fails (the disk is full, the name is taken): what was made of the file is removed then.
bool writeNewFileDurably(const char* path, std::string_view bytes) noexcept;

// Gives the file `from` the name `to` in one step, replacing a file of that name, and has the
// system put the change on the disk before it returns (fsync of both folders on POSIX; on
// Windows the rename goes through a handle that no other process may share, flushed before it
// is closed). Both names must be on one file system. Of processes that
// rename one file at once, exactly one succeeds: the others find `from` gone and get false.
bool renameDurably(const char* from, const char* to) noexcept;
// What updateLockedFile did.
enum class LockedUpdate {
    done,    // the file was read and treated as `update` asked, under its lock
    busy,    // another process holds its lock, or removed the file meanwhile: try again
    failed,  // the file cannot be made, opened, read, written or removed
};
// What the `update` of updateLockedFile asks for the file.
enum class LockedChange {
    keep,     // the file stays as it was
    replace,  // its content becomes the text
    remove,   // it is removed, still under the lock
};
// Opens `path` (made, readable by its owner only (0600 on POSIX), when missing) and takes its
// exclusive lock without waiting (flock on POSIX, LockFileEx on Windows), reads its first
// `maxBytes` bytes into a text and calls `update(text, context)`, then treats the file as that
// says. The lock ends with the call, or with the process, so a process that dies never leaves
// the file locked. Of processes that update one file at once, each sees what the one before
// it left; one that opened the file just before another removed it gets `busy`, never a
// change that no one will read.
LockedUpdate updateLockedFile(const char* path, std::size_t maxBytes,
                              LockedChange (*update)(std::string& text, void* context),
                              void* context) noexcept;

// The system's text for why the last call of this header that failed in this thread failed
// ("No such file or directory"): strerror of errno on POSIX, FormatMessage of GetLastError on
// Windows. Call it right after that call, before anything else can change the error. May raise
// std::bad_alloc.
std::string lastErrorText();

// The program's arguments after its own name, as text in UTF-8, from main's `argc` and `argv`:
// those on POSIX, whose bytes are taken as they are; on Windows its UTF-16 command line, split
// as the C run-time splits it for main (__wgetmainargs), made UTF-8, since `argv` there is in
// the local code page, where a path such as "--env C:\sites\café\settings" names another file
// or none. May raise std::bad_alloc.
std::vector<std::string> commandArguments(int argc, char** argv);

// The value of one of the process's environment variables, as text in UTF-8.
struct EnvironmentText {
    const char* value = nullptr;  // null when the variable is not set; kept for the process
    bool valid = true;            // false when it holds what is no text (a lone UTF-16
                                  // surrogate on Windows), each such unit then U+FFFD in value
};
// Reads the variable `name`, in ASCII: getenv on POSIX, whose bytes are taken as they are; on
// Windows its UTF-16 form (GetEnvironmentVariableW) made UTF-8, since getenv there gives the local
// code page, in which a domain beyond ASCII ("müller.de") is no UTF-8. May raise
// std::bad_alloc.
EnvironmentText environmentText(const char* name);

// The names of the process's environment variables that begin with `prefix`, in the
// environment's order: the settings the web server's configuration gave. Read from `environ`
// on POSIX and GetEnvironmentStringsW on Windows. May raise std::bad_alloc.
std::vector<std::string> environmentNames(std::string_view prefix);

// Whether the environment's names are told apart by case (POSIX) or not (Windows, whose getenv
// finds "Name" under "NAME"): only then does a name's absence from environmentNames say that
// getenv would find nothing.
bool environmentNamesAreCaseSensitive() noexcept;

}  // namespace os
