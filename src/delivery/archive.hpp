// The archive: a Maildir (tmp/, new/, cur/) that gets a copy of every mail the program mailed
// or spooled, so that the site's owner has each submission even when mail is lost further on,
// and can read them with any IMAP server or mail client. Each copy is written in tmp/, flushed
// to the disk, then renamed into new/, as Maildir does; its name starts with the second it was
// made, by which old copies are found without reading them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/message.hpp"
#include "settings/spool_settings.hpp"

namespace delivery {

// Writes the message's content (the bytes a receiver reads) into the archive. Returns empty
// when the copy is in new/, else why not, for the log; nothing of it is left then. Never
// raises.
std::string archiveCopy(const ArchiveSettings& archive, const mail::Message& message,
                        std::int64_t now) noexcept;

// With FORMLETTER_ARCHIVE_DAYS set, removes copies of new/ and cur/ made that many days or
// more before `now`, looking at no more than `mostLooked` names, so that a request pays a
// bounded cost; returns how many it removed. Never raises.
std::size_t sweepArchive(const ArchiveSettings& archive, std::int64_t now,
                         std::size_t mostLooked) noexcept;

}  // namespace delivery
