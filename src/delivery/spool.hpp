// The spool: a folder where a mail that could not be handed over waits for the delivery
// command, kept as Maildir keeps mail, so that a crash at any moment leaves each one whole in
// one place or not there at all:
//   tmp/     a record being written; it is flushed to the disk before it is renamed
//   new/     whole records waiting for their next try
//   cur/     records that one delivery run has claimed (renamed here, with the claim's time
//            after a '_'), so that no other run sends them too
//   failed/  records refused by the server, or older than the spool's days: kept, not sent
// Each record is a file of its own (delivery/spool_record.hpp), readable by its owner only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "delivery/spool_record.hpp"
#include "settings/spool_settings.hpp"

namespace delivery {

class Spool {
public:
    // A claim older than this was left by a run that died: its record waits again.
    static constexpr std::int64_t STALE_CLAIM_SECONDS = 3600;

    explicit Spool(SpoolSettings settings) : settings(std::move(settings)) {}

    // Writes the record into tmp/, flushed, then renames it into new/. Returns empty when it
    // is there, else why not, for the log: the spool holds its most messages or bytes, or a
    // step failed (the disk is full). Nothing of it is left then. Never raises.
    std::string keep(const SpoolRecord& record) const noexcept;

    // The names of the records in new/, each of them whole.
    std::vector<std::string> waiting() const;
    // Where the record `name` of waiting() is.
    std::string waitingPath(const std::string& name) const { return path("new", name); }
    // Renames each claim in cur/ made STALE_CLAIM_SECONDS or more before `now` back into new/.
    void putBackStaleClaims(std::int64_t now) const;

    // new/`name` renamed into cur/; the path it now has, or none when another run took it.
    std::optional<std::string> claim(const std::string& name, std::int64_t now) const;
    // The record of the file `path`. Raises what parseRecord raises, or SMTPException "The
    // stored message is not valid." when the file cannot be read.
    static SpoolRecord read(const std::string& path);

    // A claimed record sent: its file removed. False when it could not be.
    bool finish(const std::string& claimed) const noexcept;
    // A claimed record that waits again: `record` written over it, then renamed back into
    // new/ under its first name. False when a step failed; the older record is then in cur/
    // or new/.
    bool release(const std::string& claimed, const SpoolRecord& record) const noexcept;
    // A claimed record given up: `record` written over it, then renamed into failed/.
    bool giveUp(const std::string& claimed, const SpoolRecord& record) const noexcept;
    // A claimed file that does not read as a record, renamed into failed/ as it is.
    bool giveUpUnread(const std::string& claimed) const noexcept;

    // Each record of new/, cur/ and failed/, with the folder's name, for the listing.
    struct Listed {
        std::string folder;
        SpoolRecord record;
    };
    // Records that cannot be read are left out.
    std::vector<Listed> all() const;

    const SpoolSettings& spoolSettings() const noexcept { return settings; }

private:
    std::string path(const char* folder, const std::string& name) const;
    std::vector<std::string> namesIn(const char* folder) const;
    // `record` written in tmp/, then renamed over the claimed file, then into `folder`.
    bool moveClaim(const std::string& claimed, const SpoolRecord& record,
                   const char* folder) const noexcept;
    // The reason a new record of `size` bytes may not be kept; empty when it may.
    std::string roomFor(std::uint64_t size) const;

    SpoolSettings settings;
};

}  // namespace delivery
