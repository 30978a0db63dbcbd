/*
 * Files a copy of each mail under a name that begins with its second, and later removes old copies
 * by that name alone. A copy is complete in tmp/ before the rename shows it in new/, so a reader
 * of new/ meets no half-written mail.
 */
#include "delivery/archive.hpp"

#include <charconv>

#include "base/os.hpp"
#include "delivery/unique_name.hpp"

namespace delivery {

namespace {

struct Sweep {
    std::string folder;
    std::int64_t oldest = 0;  // copies made before this second go
    std::size_t left = 0;     // names still to look at
    std::size_t removed = 0;
};

// Called once for each folder entry, with the Sweep as context; returning false asks for no more
// entries.
bool sweepOne(const char* name, void* context) {
    Sweep& sweep = *static_cast<Sweep*>(context);
    if (sweep.left == 0) {
        return false;
    }
    --sweep.left;
    std::int64_t made = 0;
    const char* end = name + std::char_traits<char>::length(name);
    const auto [after, fault] = std::from_chars(name, end, made);
    // Only names that are digits up to the first dot count: "1700000000.x" is read as 1700000000,
    // while "notes.txt" or a bare number stays.
    if (fault == std::errc() && after != end && *after == '.' && made < sweep.oldest) {
        const std::string path = sweep.folder + "/" + name;
        sweep.removed += os::removeFile(path.c_str()) ? 1 : 0;
    }
    return true;
}

}  // namespace

std::string archiveCopy(const ArchiveSettings& archive, const mail::Message& message,
                        std::int64_t now) noexcept {
    try {
        const std::string name = uniqueName(now) + ".formletter";
        const std::string written = archive.folder + "/tmp/" + name;
        if (!os::writeNewFileDurably(written.c_str(), message.content())) {
            return "the archive's file " + written + " cannot be written";
        }
        if (!os::renameDurably(written.c_str(), (archive.folder + "/new/" + name).c_str())) {
            // Without this the unmoved copy would stay in tmp/, which sweepArchive does not visit.
            os::removeFile(written.c_str());
            return "the archive's file " + written + " cannot be moved into new/";
        }
        return {};
    } catch (...) {
        return "the archive's copy cannot be made: out of memory";
    }
}

std::size_t sweepArchive(const ArchiveSettings& archive, std::int64_t now,
                         std::size_t mostLooked) noexcept {
    if (archive.days == 0) {
        return 0;
    }
    try {
        Sweep sweep;
        // With 7 days the cut-off lies 604800 seconds before now.
        sweep.oldest = now - static_cast<std::int64_t>(archive.days) * 86400;
        // Set once for both folders: names looked at in new/ leave fewer for cur/.
        sweep.left = mostLooked;
        for (const char* part : {"/new", "/cur"}) {
            sweep.folder = archive.folder + part;
            os::forEachEntry(sweep.folder.c_str(), sweepOne, &sweep);
        }
        return sweep.removed;
    } catch (...) {
        return 0;
    }
}

}  // namespace delivery
