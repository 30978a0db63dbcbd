/*
 * Keeps each record as one file whose folder is its state, and changes that state by renaming, so
 * nothing about it is held in memory. keep() brings a record through tmp/ into new/, and claim()
 * moves it on to cur/. From there finish() removes it, release() returns it to new/, and giveUp()
 * or giveUpUnread() sets it aside in failed/. The path that claim() returns is the caller's hold
 * on the record: those later steps take it and work out the first name from it.
 */
#include "delivery/spool.hpp"

#include <charconv>

#include "base/errors.hpp"
#include "base/file_bytes.hpp"
#include "base/os.hpp"
#include "delivery/unique_name.hpp"

namespace delivery {

namespace {

// What separates a record's name from its claim's time in cur/.
constexpr char claimMark = '_';

// A name of the spool's own (delivery/unique_name.hpp), which every file system takes.
bool isRecordName(const std::string& name) {
    // Checks the characters only, not their order. A '_' is not among them, so a record's name
    // cannot be mixed up with the mark before a claim's time.
    return !name.empty() && name.find_first_not_of("0123456789abcdef.PR") == std::string::npos;
}

// Cuts after the last separator of either kind; a path without one is returned whole.
std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file whose size cannot be read, for instance because another run has moved it since the
// listing, counts as 0 bytes.
std::uint64_t sizeOf(const std::string& path) {
    std::uint64_t size = 0;
    return os::fileSize(path.c_str(), size) ? size : 0;
}

}  // namespace

std::string Spool::path(const char* folder, const std::string& name) const {
    return settings.folder + "/" + folder + "/" + name;
}

std::vector<std::string> Spool::namesIn(const char* folder) const {
    std::vector<std::string> names;
    const std::string where = settings.folder + "/" + folder;
    // The callback captures nothing, so the vector reaches it through the context pointer.
    os::forEachEntry(
        where.c_str(),
        [](const char* name, void* context) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(name);
            return true;
        },
        &names);
    return names;
}

// Counts what is in tmp/, new/ and cur/ but not failed/, so records given up take no room from
// waiting ones. With a limit of 100 messages, 99 files found let one more in and 100 refuse it.
std::string Spool::roomFor(std::uint64_t size) const {
    std::uint64_t count = 0;
    // Starts from the new record's size, so the sum is what the spool would hold with it.
    std::uint64_t bytes = size;
    for (const char* folder : {"tmp", "new", "cur"}) {
        for (const std::string& name : namesIn(folder)) {
            ++count;
            bytes += sizeOf(path(folder, name));
        }
    }
    if (count >= settings.maxMessages) {
        return "the spool is full: it holds " + std::to_string(count) + " messages, " +
               std::string(SPOOL_MAX_SETTING) + " " + std::to_string(settings.maxMessages);
    }
    if (bytes > SpoolSettings::MAX_BYTES) {
        return "the spool is full: the message would take it past 1 GiB";
    }
    return {};
}

std::string Spool::keep(const SpoolRecord& record) const noexcept {
    try {
        const std::string bytes = serializeRecord(record);
        std::string full = roomFor(bytes.size());
        if (!full.empty()) {
            return full;
        }
        // Named by the first try, not by the present time; release() keeps this name, so it goes
        // on telling the mail's age.
        const std::string name = uniqueName(record.firstTry);
        const std::string written = path("tmp", name);
        if (!os::writeNewFileDurably(written.c_str(), bytes)) {
            return "the spool's file " + written + " cannot be written";
        }
        if (!os::renameDurably(written.c_str(), path("new", name).c_str())) {
            // A file left in tmp/ would go on being counted by roomFor().
            os::removeFile(written.c_str());
            return "the spool's file " + written + " cannot be moved into new/";
        }
        return {};
    } catch (...) {
        return "the spool's record cannot be made: out of memory";
    }
}

std::vector<std::string> Spool::waiting() const {
    std::vector<std::string> names;
    for (std::string& name : namesIn("new")) {
        // A file in new/ that is not named as a record is not offered for delivery.
        if (isRecordName(name)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

// Splits "17.P4Rab_90" at its last '_' into the record's name and the time of the claim. That
// claim is put back when `now` is 3690 or later, and stays at 3689. Entries of another form are
// left where they are.
void Spool::putBackStaleClaims(std::int64_t now) const {
    for (const std::string& entry : namesIn("cur")) {
        const std::size_t mark = entry.rfind(claimMark);
        if (mark == std::string::npos || !isRecordName(entry.substr(0, mark))) {
            continue;
        }
        std::int64_t claimedAt = 0;
        const char* first = entry.data() + mark + 1;
        const char* last = entry.data() + entry.size();
        const auto [end, fault] = std::from_chars(first, last, claimedAt);
        // The number must fill the whole rest of the name: an empty rest or "90x" is no claim's
        // time.
        if (fault == std::errc() && end == last && now - claimedAt >= STALE_CLAIM_SECONDS) {
            os::renameDurably(path("cur", entry).c_str(),
                              path("new", entry.substr(0, mark)).c_str());
        }
    }
}

// The rename itself settles which run gets the record: of two runs that hold the same name from
// waiting(), the second finds nothing in new/ to rename. Since any failed rename gives none, a
// caller cannot tell the reasons apart.
std::optional<std::string> Spool::claim(const std::string& name, std::int64_t now) const {
    std::string claimed = path("cur", name + claimMark + std::to_string(now));
    if (!os::renameDurably(path("new", name).c_str(), claimed.c_str())) {
        return std::nullopt;
    }
    return claimed;
}

SpoolRecord Spool::read(const std::string& path) {
    std::string bytes;
    if (!readFileBytes(path.c_str(), bytes)) {
        SMTPException error("The stored message is not valid.", Failure::internal);
        // The path goes into the log detail only, so the error's text is the same as for a file
        // that does not parse.
        error.setLogDetail(("the file " + path + " cannot be read").c_str());
        throw error;
    }
    return parseRecord(bytes);
}

bool Spool::finish(const std::string& claimed) const noexcept {
    return os::removeFile(claimed.c_str());
}

// The name a claimed file had in new/.
static std::string recordNameOf(const std::string& claimed) {
    // Turns "cur/17.P4Rab_90" into "17.P4Rab".
    const std::string entry = fileNameOf(claimed);
    return entry.substr(0, entry.rfind(claimMark));
}

// Needs no SpoolRecord, unlike giveUp(), because there is none when read() has failed; the bytes
// stay unchanged.
bool Spool::giveUpUnread(const std::string& claimed) const noexcept {
    try {
        return os::renameDurably(claimed.c_str(), path("failed", recordNameOf(claimed)).c_str());
    } catch (...) {
        return false;
    }
}

bool Spool::moveClaim(const std::string& claimed, const SpoolRecord& record,
                      const char* folder) const noexcept {
    try {
        const std::string entry = fileNameOf(claimed);
        const std::string name = recordNameOf(claimed);
        // Written beside, then renamed over the claim: the claim holds the old record or the
        // new one, never a part.
        const std::string written = path("tmp", entry);
        // The name in tmp/ comes from the claim and is not drawn anew, so an earlier attempt for
        // the same claim may have left a file there. Usually there is none, so the result is
        // ignored.
        os::removeFile(written.c_str());
        if (!os::writeNewFileDurably(written.c_str(), serializeRecord(record))) {
            return false;
        }
        if (!os::renameDurably(written.c_str(), claimed.c_str())) {
            os::removeFile(written.c_str());
            return false;
        }
        // When this last rename fails, the updated record is still in cur/ under its claim.
        // putBackStaleClaims() then returns it to new/ in time, also when `folder` was failed/.
        return os::renameDurably(claimed.c_str(), path(folder, name).c_str());
    } catch (...) {
        return false;
    }
}

bool Spool::release(const std::string& claimed, const SpoolRecord& record) const noexcept {
    return moveClaim(claimed, record, "new");
}

bool Spool::giveUp(const std::string& claimed, const SpoolRecord& record) const noexcept {
    return moveClaim(claimed, record, "failed");
}

std::vector<Spool::Listed> Spool::all() const {
    std::vector<Listed> listed;
    for (const char* folder : {"new", "cur", "failed"}) {
        for (const std::string& name : namesIn(folder)) {
            // Caught for each file, so that one bad record, or one that a delivery run moved away
            // after the listing, does not end the whole list.
            try {
                listed.push_back({folder, read(path(folder, name))});
            } catch (const Exception&) {
            }
        }
    }
    return listed;
}

}  // namespace delivery
