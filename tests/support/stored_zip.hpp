// A small zip writer for tests: each entry's local header and bytes, then the central
// directory and its end record, as PKWARE's APPNOTE lays them out. Bytes are not compressed;
// an entry may say it is (a method other than 0) to show what a check does with the header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string bytes;
    std::uint16_t method = 0;     // 0: stored; 8 claims deflate, the bytes as they are
    bool sizesAfterData = false;  // flag bit 3: zero sizes in the local header and a data
                                  // descriptor after the bytes, as streaming writers do
};

// The zip file of `entries`, in order.
std::string storedZip(const std::vector<ZipEntry>& entries);

// A zip as Word lays out a docx: "[Content_Types].xml" first, then the document's parts.
std::string docxLikeZip();
