// The operating system's own calls on Windows, other than sockets.
// rand_s, the C run-time's call into the system's random source, is declared only on request.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <forward_list>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/os.hpp"

// The C run-time's split of the UTF-16 command line, as it makes wmain's arguments: msvcrt.dll
// has it, and no header of the toolchain's declares it. The arrays stay the run-time's.
struct RuntimeStartupInfo {
    int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                              int expandWildcards, RuntimeStartupInfo* startup);

namespace os {

namespace {

// The UTF-8 form of `size` UTF-16 units; with WC_ERR_INVALID_CHARS in `flags`, false for units
// that are no text (a lone surrogate), which are U+FFFD without it. May raise std::bad_alloc.
bool utf8Of(const wchar_t* text, int size, std::string& bytes, DWORD flags = 0) {
    bytes.clear();
    if (size == 0) {
        return true;
    }
    const int length =
        ::WideCharToMultiByte(CP_UTF8, flags, text, size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(length));
    return ::WideCharToMultiByte(CP_UTF8, flags, text, size, bytes.data(), length, nullptr,
                                 nullptr) == length;
}

std::string utf8Of(const wchar_t* text, int size) {
    std::string bytes;
    utf8Of(text, size, bytes);
    return bytes;
}

// The UTF-16 form of the UTF-8 `text`; false when it is no UTF-8. May raise std::bad_alloc.
bool utf16Of(std::string_view text, std::wstring& units) {
    units.clear();
    if (text.empty()) {
        return true;
    }
    const int size = static_cast<int>(text.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return false;
    }
    units.resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, units.data(),
                                 length) == length;
}

// The program's UTF-8 path in the UTF-16 that the system's wide calls take (os.hpp says why).
// Empty when it is no UTF-8 or memory runs out: an empty name, which the calls find no file of.
std::wstring widePath(const char* path) noexcept {
    try {
        std::wstring units;
        if (utf16Of(path, units)) {
            return units;
        }
    } catch (...) {
    }
    return {};
}

}  // namespace

void prepareStandardStreams() noexcept {
    // In text mode the C run-time would turn CR LF into LF on input, take a Ctrl-Z byte as the end
    // of input, and write each LF as CR LF, so this must run before the first byte is read or
    // written.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // The operator's log lines end in one line feed on every platform.
    _setmode(_fileno(stderr), _O_BINARY);
}

// The C run-time's heap keeps what is freed on its own, and large pages need a privilege that
// a web server's account does not hold.
void prepareMemory(std::uint64_t) noexcept {}

void preferLargePages(void*, std::size_t) noexcept {}

unsigned long processId() noexcept {
    return ::GetCurrentProcessId();
}

bool randomBytes(unsigned char* buffer, int size) noexcept {
    // The outer loop has no step of its own: the inner one advances `done`. A size of 0 draws
    // nothing and returns true.
    for (int done = 0; done < size;) {
        unsigned int value = 0;
        if (::rand_s(&value) != 0) {
            return false;
        }
        // One draw gives four bytes, lowest first. For a size of 6 the first draw fills bytes 0 to
        // 3, the second bytes 4 and 5, and its upper two bytes are dropped.
        for (int byte = 0; byte < 4 && done < size; ++byte, ++done) {
            buffer[done] = static_cast<unsigned char>(value >> (8 * byte));
        }
    }
    return true;
}

bool standardErrorIsPipe() noexcept {
    // A missing or invalid handle gives FILE_TYPE_UNKNOWN, so it needs no check of its own.
    return ::GetFileType(::GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_PIPE;
}

FileAccess fileAccessOf(const char* path) noexcept {
    // Access is a matter of the file's ACL here, which the installation sets.
    const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileAccess::folder
                                                            : FileAccess::ownerOnly;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileAccess::missing
                                                                          : FileAccess::unreachable;
}

bool asciiDomain(const std::string& domain, std::string& ascii, std::string& failure) noexcept {
    try {
        std::wstring unicode;
        if (domain.empty() || !utf16Of(domain, unicode)) {
            return false;
        }
        const int wide = static_cast<int>(unicode.size());
        const int length = ::IdnToAscii(0, unicode.data(), wide, nullptr, 0);
        if (length <= 0) {
            return false;
        }
        std::wstring converted(static_cast<std::size_t>(length), L'\0');
        if (::IdnToAscii(0, unicode.data(), wide, converted.data(), length) != length) {
            return false;
        }
        // An A-label is ASCII throughout.
        std::string result;
        for (const wchar_t c : converted) {
            if (c == L'\0' || c > 0x7F) {
                return false;
            }
            result.push_back(static_cast<char>(c));
        }
        ascii = std::move(result);
        return true;
    } catch (...) {
        failure = "out of memory";
        return false;
    }
}

NewFile createNewFile(const char* path) noexcept {
    const HANDLE file = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::existed
                                                                           : NewFile::failed;
    }
    return ::CloseHandle(file) ? NewFile::created : NewFile::failed;
}

bool forEachEntry(const char* folder, bool (*take)(const char* name, void* context),
                  void* context) noexcept {
    std::wstring pattern = widePath(folder);
    // No name would list the current drive's root.
    if (pattern.empty()) {
        return false;
    }
    WIN32_FIND_DATAW entry;
    HANDLE search = INVALID_HANDLE_VALUE;
    try {
        pattern += L"\\*";
        search = ::FindFirstFileW(pattern.c_str(), &entry);
    } catch (...) {
        return false;
    }
    if (search == INVALID_HANDLE_VALUE) {
        // An empty folder still has "." and "..": nothing found means no folder.
        return false;
    }
    struct Closer {
        HANDLE search;
        ~Closer() { ::FindClose(search); }
    } closer{search};
    std::string name;
    do {
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        try {
            utf8Of(entry.cFileName, static_cast<int>(std::wcslen(entry.cFileName)), name);
        } catch (...) {
            return false;
        }
        if (!take(name.c_str(), context)) {
            break;
        }
    } while (::FindNextFileW(search, &entry));
    return true;
}

bool fileSize(const char* path, std::uint64_t& bytes) noexcept {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    bytes = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return true;
}

std::FILE* openForReading(const char* path) noexcept {
    const std::wstring wide = widePath(path);
    if (wide.empty() && *path != '\0') {
        errno = EILSEQ;
        return nullptr;
    }
    return ::_wfopen(wide.c_str(), L"rb");
}

bool modifiedAt(const char* path, std::int64_t& seconds) noexcept {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    // FILETIME counts 100 ns steps since 1601; 11644473600 seconds lie between 1601 and 1970.
    const std::uint64_t steps = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
    seconds = static_cast<std::int64_t>(steps / 10000000) - 11644473600LL;
    return true;
}

SmallFile readSmallFile(const char* path, std::size_t maxBytes, std::string& text) noexcept {
    text.clear();
    const std::wstring wide = widePath(path);
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return SmallFile::missing;
        }
        // A folder cannot be opened as a file: Windows says only that access is denied.
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return SmallFile::notAFile;
        }
        ::SetLastError(error);
        return SmallFile::failed;
    }
    // The reason of a failed read outlives the close.
    struct Closer {
        HANDLE file;
        ~Closer() {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            ::SetLastError(error);
        }
    } closer{file};
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        return SmallFile::notAFile;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        return SmallFile::failed;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
        return SmallFile::tooLarge;
    }
    try {
        // One byte more than allowed, so that a file that grew since its size was asked is
        // told apart.
        std::string bytes(maxBytes + 1, '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            DWORD read = 0;
            const std::size_t left = bytes.size() - got;
            const DWORD want = static_cast<DWORD>(left > 65536 ? 65536 : left);
            if (!::ReadFile(file, bytes.data() + got, want, &read, nullptr)) {
                return SmallFile::failed;
            }
            if (read == 0) {
                break;
            }
            got += read;
        }
        if (got > maxBytes) {
            return SmallFile::tooLarge;
        }
        bytes.resize(got);
        text = std::move(bytes);
        return SmallFile::read;
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return SmallFile::failed;
    }
}

bool removeFile(const char* path) noexcept {
    return ::DeleteFileW(widePath(path).c_str()) != 0;
}

LockedUpdate updateLockedFile(const char* path, std::size_t maxBytes,
                              LockedChange (*update)(std::string& text, void* context),
                              void* context) noexcept {
    // DELETE access and FILE_SHARE_DELETE let the holder of the lock remove the file while
    // others have it open; they then find it marked for removal and try again.
    const HANDLE file = ::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                       error == ERROR_DELETE_PENDING
                   ? LockedUpdate::busy
                   : LockedUpdate::failed;
    }
    struct Closer {
        HANDLE file;
        ~Closer() { ::CloseHandle(file); }
    } closer{file};
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole)) {
        return ::GetLastError() == ERROR_LOCK_VIOLATION ? LockedUpdate::busy : LockedUpdate::failed;
    }
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        return LockedUpdate::failed;
    }
    if (standard.DeletePending) {
        return LockedUpdate::busy;
    }
    try {
        // A buffer as long as the file, not the largest that `maxBytes` allows: a record is
        // mostly far shorter, and zeroing the bound on every post costs more than the read.
        // The one byte more shows a file longer than its length said.
        const std::size_t most = std::min<std::uint64_t>(
            maxBytes, static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) + 1);
        std::string text(most, '\0');
        std::size_t got = 0;
        while (got < most) {
            DWORD read = 0;
            const DWORD want = static_cast<DWORD>(most - got > 65536 ? 65536 : most - got);
            if (!::ReadFile(file, text.data() + got, want, &read, nullptr)) {
                return LockedUpdate::failed;
            }
            if (read == 0) {
                break;
            }
            got += read;
        }
        text.resize(got);
        switch (update(text, context)) {
            case LockedChange::keep:
                return LockedUpdate::done;
            case LockedChange::remove: {
                FILE_DISPOSITION_INFO disposition{};
                disposition.DeleteFile = TRUE;
                return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                    sizeof disposition)
                           ? LockedUpdate::done
                           : LockedUpdate::failed;
            }
            case LockedChange::replace:
                break;
        }
        LARGE_INTEGER start{};
        if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
            return LockedUpdate::failed;
        }
        std::size_t put = 0;
        while (put < text.size()) {
            DWORD written = 0;
            const DWORD want =
                static_cast<DWORD>(text.size() - put > 65536 ? 65536 : text.size() - put);
            if (!::WriteFile(file, text.data() + put, want, &written, nullptr) || written == 0) {
                return LockedUpdate::failed;
            }
            put += written;
        }
        return LockedUpdate::done;
    } catch (...) {
        return LockedUpdate::failed;
    }
}

bool makeFolder(const char* path) noexcept {
    const std::wstring wide = widePath(path);
    if (::CreateDirectoryW(wide.c_str(), nullptr)) {
        return true;
    }
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool writeNewFileDurably(const char* path, std::string_view bytes) noexcept {
    // The folder's ACL, which the operator set, decides who else may read the file.
    const std::wstring wide = widePath(path);
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool written = true;
    while (written && !bytes.empty()) {
        const DWORD piece =
            bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        written = ::WriteFile(file, bytes.data(), piece, &done, nullptr) && done > 0;
        bytes.remove_prefix(done);
    }
    written = written && ::FlushFileBuffers(file);
    const bool closed = ::CloseHandle(file) != 0;
    if (!written || !closed) {
        ::DeleteFileW(wide.c_str());
        return false;
    }
    return true;
}

bool renameDurably(const char* from, const char* to) noexcept {
    // MoveFileEx opens the file and renames it through that handle, so of two processes that
    // both opened it before either renamed, both succeed: the second moves the first one's
    // claim on. Opened here with no sharing, the file is this process's alone until it has its
    // new name, and any other process's open of it fails.
    const std::wstring target = widePath(to);
    if (target.empty()) {
        return false;
    }
    const HANDLE file = ::CreateFileW(widePath(from).c_str(), DELETE | GENERIC_WRITE | SYNCHRONIZE,
                                      0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool renamed = false;
    try {
        // FileName is the structure's last member: the name, with its NUL, runs on past it.
        const std::size_t size = sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(WCHAR);
        std::string room(size, '\0');
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
        info->ReplaceIfExists = TRUE;
        info->RootDirectory = nullptr;
        info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
        std::wmemcpy(info->FileName, target.c_str(), target.size() + 1);
        // Flushed under its new name, as MOVEFILE_WRITE_THROUGH would have it.
        renamed = ::SetFileInformationByHandle(file, FileRenameInfo, info,
                                               static_cast<DWORD>(size)) != 0 &&
                  ::FlushFileBuffers(file) != 0;
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::SetLastError(error);
    return renamed;
}

std::vector<std::string> commandArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    RuntimeStartupInfo startup{0};
    if (::__wgetmainargs(&count, &arguments, &environment, 0, &startup) != 0 ||
        arguments == nullptr) {
        // Without the wide split, the local code page's is better than none.
        return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                        : std::vector<std::string>{};
    }
    std::vector<std::string> texts;
    for (int i = 1; i < count; ++i) {
        texts.push_back(utf8Of(arguments[i], static_cast<int>(std::wcslen(arguments[i]))));
    }
    return texts;
}

std::string lastErrorText() {
    const DWORD error = ::GetLastError();
    // In UTF-16, made UTF-8 as all the program's text: the bytes' call gives the local code page.
    wchar_t text[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, text, 512, nullptr);
    // The system's texts end in ".\r\n"; the reason is part of a longer line.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L'.' || text[length - 1] == L' ')) {
        --length;
    }
    if (length == 0) {
        return "system error " + std::to_string(error);
    }
    return utf8Of(text, static_cast<int>(length));
}

namespace {

// Frees the block that GetEnvironmentStringsW handed out, however the reading ends.
class EnvironmentBlock {
public:
    EnvironmentBlock() noexcept : block(::GetEnvironmentStringsW()) {}
    ~EnvironmentBlock() {
        if (block != nullptr) {
            ::FreeEnvironmentStringsW(block);
        }
    }
    EnvironmentBlock(const EnvironmentBlock&) = delete;
    EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
    const wchar_t* get() const noexcept { return block; }

private:
    wchar_t* block;
};

// The value of the variable `name` in UTF-16, false when it is not set.
bool wideValueOf(const std::wstring& name, std::wstring& value) {
    value.assign(1, L'\0');
    // A variable that another thread grows between the two calls asks for more once again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got =
            ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (got == 0) {
            value.clear();
            return ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        }
        if (got < value.size()) {
            value.resize(got);
            return true;
        }
        value.assign(got, L'\0');
    }
    value.clear();
    return true;
}

// Every value read is kept until the process ends, each in a node of its own, so that a
// pointer given out stays good when the same variable is read again, changed or not. The
// program reads its environment from its one thread alone.
const char* kept(const char* name, std::string value) {
    static std::map<std::string, std::forward_list<std::string>, std::less<>> values;
    std::forward_list<std::string>& held = values[name];
    if (held.empty() || held.front() != value) {
        held.push_front(std::move(value));
    }
    return held.front().c_str();
}

}  // namespace

EnvironmentText environmentText(const char* name) {
    std::wstring wideName;
    for (const char* letter = name; *letter != '\0'; ++letter) {
        wideName += static_cast<wchar_t>(static_cast<unsigned char>(*letter));
    }
    std::wstring wide;
    if (!wideValueOf(wideName, wide)) {
        return {};
    }
    std::string value;
    const int size = static_cast<int>(wide.size());
    const bool valid = utf8Of(wide.data(), size, value, WC_ERR_INVALID_CHARS);
    if (!valid) {
        utf8Of(wide.data(), size, value);
    }
    return {kept(name, std::move(value)), valid};
}

std::vector<std::string> environmentNames(std::string_view prefix) {
    std::vector<std::string> names;
    const EnvironmentBlock environment;
    // Entries of "NAME=value", each ended by a NUL, the block by an empty one. Names of the
    // drives' current folders begin with '=' and match no prefix.
    for (const wchar_t* entry = environment.get(); entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
        const wchar_t* equals = std::wcschr(entry + 1, L'=');
        const int size = static_cast<int>(equals != nullptr ? equals - entry : std::wcslen(entry));
        std::string name = utf8Of(entry, size);
        if (std::string_view(name).starts_with(prefix)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

bool environmentNamesAreCaseSensitive() noexcept {
    return false;
}

}  // namespace os
