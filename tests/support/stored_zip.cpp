/*
 * Builds the archive in two strings that grow side by side: each entry adds its local header and
 * bytes to one, and its central record to the other. The directory is joined on only after the
 * last entry, when its start and size are known for the end record. Every number goes through one
 * little-endian writer, and both headers of an entry share one field writer, so they can differ
 * only where the entry asks for it.
 */
#include "support/stored_zip.hpp"

namespace {

// Works bit by bit without a table, lowest bit first; empty bytes give 0.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        // Without the cast a signed char such as 0x80 would widen to 0xFFFFFF80 and spoil the
        // upper bits.
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial
            // is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

// Lowest byte first: 0x0102 at width 2 appends 02 01. Bytes above width are dropped, so a value
// must fit its field.
void put(std::string& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

std::string storedZip(const std::vector<ZipEntry>& entries) {
    std::string file;
    std::string directory;
    for (const ZipEntry& entry : entries) {
        // Taken before the local header is appended, because the central record must point at that
        // header's first byte.
        const std::uint32_t offset = static_cast<std::uint32_t>(file.size());
        const std::uint32_t crc = crc32(entry.bytes);
        const auto size = static_cast<std::uint32_t>(entry.bytes.size());
        const std::uint16_t flags = entry.sizesAfterData ? 1 << 3 : 0;
        const auto fields = [&](std::string& out, bool local) {
            put(out, 20, 2);  // version needed
            put(out, flags, 2);
            put(out, entry.method, 2);
            put(out, 0, 4);  // time and date
            put(out, local && entry.sizesAfterData ? 0 : crc, 4);
            put(out, local && entry.sizesAfterData ? 0 : size, 4);
            put(out, local && entry.sizesAfterData ? 0 : size, 4);
            put(out, static_cast<std::uint32_t>(entry.name.size()), 2);
            put(out, 0, 2);  // extra field
        };
        file += "PK\x03\x04";
        fields(file, true);
        file += entry.name + entry.bytes;
        if (entry.sizesAfterData) {
            file += "PK\x07\x08";
            put(file, crc, 4);
            put(file, size, 4);
            put(file, size, 4);
        }
        directory += "PK\x01\x02";
        put(directory, 20, 2);  // version made by
        fields(directory, false);
        put(directory, 0, 2);  // comment
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // internal attributes
        put(directory, 0, 4);  // external attributes
        put(directory, offset, 4);
        directory += entry.name;
    }
    const auto count = static_cast<std::uint32_t>(entries.size());
    // Must be read before the directory is appended, while the file's size is still the
    // directory's offset.
    const auto start = static_cast<std::uint32_t>(file.size());
    file += directory;
    file += "PK\x05\x06";
    put(file, 0, 4);  // disks
    put(file, count, 2);
    put(file, count, 2);
    put(file, static_cast<std::uint32_t>(directory.size()), 4);
    put(file, start, 4);
    put(file, 0, 2);  // comment
    return file;
}

std::string docxLikeZip() {
    return storedZip({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
         "Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
        {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
        {"word/document.xml", "<?xml version=\"1.0\"?><w:document/>"},
    });
}
