#include "mail/office_packages.hpp"

#include <cstdint>
#include <optional>

#include "base/text.hpp"

namespace attachments {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view localHeaderSignature = "PK\x03\x04"sv;
constexpr std::size_t localHeaderSize = 30;
constexpr std::uint16_t sizesAfterData = 1 << 3;  // general purpose flag bit 3
constexpr std::uint32_t zip64Size = 0xFFFFFFFF;

std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t width) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// One local file header and what follows it, as far as the file holds them.
struct Entry {
    std::string_view name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::size_t dataStart = 0;  // offset of the entry's data in the file
};

// The entry whose local header starts at `at`, when a whole header and name are there.
std::optional<Entry> entryAt(std::string_view bytes, std::size_t at) noexcept {
    if (at > bytes.size() || bytes.size() - at < localHeaderSize ||
        bytes.substr(at, localHeaderSignature.size()) != localHeaderSignature) {
        return std::nullopt;
    }
    Entry entry;
    entry.flags = static_cast<std::uint16_t>(littleEndian(bytes, at + 6, 2));
    entry.method = static_cast<std::uint16_t>(littleEndian(bytes, at + 8, 2));
    entry.compressedSize = littleEndian(bytes, at + 18, 4);
    entry.size = littleEndian(bytes, at + 22, 4);
    const std::size_t nameLength = littleEndian(bytes, at + 26, 2);
    const std::size_t extraLength = littleEndian(bytes, at + 28, 2);
    const std::size_t nameStart = at + localHeaderSize;
    if (bytes.size() - nameStart < nameLength + extraLength) {
        return std::nullopt;
    }
    entry.name = bytes.substr(nameStart, nameLength);
    entry.dataStart = nameStart + nameLength + extraLength;
    return entry;
}

// Where the local header after `entry` may start: past its data when the header gives the
// size, else (sizes after the data, or in a zip64 field) at the next local header signature,
// as a reader that streams the file finds it.
std::size_t nextHeader(std::string_view bytes, const Entry& entry) noexcept {
    const bool sized = (entry.flags & sizesAfterData) == 0 && entry.compressedSize != zip64Size;
    if (sized) {
        return bytes.size() - entry.dataStart < entry.compressedSize
                   ? bytes.size()
                   : entry.dataStart + entry.compressedSize;
    }
    const std::size_t next = bytes.find(localHeaderSignature, entry.dataStart);
    return next == std::string_view::npos ? bytes.size() : next;
}

bool namedMimetype(const std::optional<Entry>& entry) noexcept {
    return entry && entry->name == "mimetype";
}

// Whether a local header from the one at `at` on names the content types part. Each step
// moves on by a header at least, so the walk ends within the file's size.
bool holdsContentTypes(std::string_view bytes, std::size_t at) noexcept {
    while (const std::optional<Entry> entry = entryAt(bytes, at)) {
        if (equalIgnoringCase(entry->name, "[Content_Types].xml")) {
            return true;
        }
        at = nextHeader(bytes, *entry);
    }
    return false;
}

}  // namespace

bool isOfficeOpenXml(std::string_view bytes) noexcept {
    return !namedMimetype(entryAt(bytes, 0)) && holdsContentTypes(bytes, 0);
}

bool isOpenDocument(std::string_view bytes, std::string_view mimetype) noexcept {
    const std::optional<Entry> first = entryAt(bytes, 0);
    if (!namedMimetype(first) || first->method != 0 || first->compressedSize != mimetype.size() ||
        first->size != mimetype.size() || bytes.size() - first->dataStart < mimetype.size() ||
        bytes.substr(first->dataStart, mimetype.size()) != mimetype) {
        return false;
    }
    return !holdsContentTypes(bytes, first->dataStart + mimetype.size());
}

}  // namespace attachments
