// Files for the end-to-end tests of attachments, and the check of a delivered mail that
// carries them through tests/mail/read_attachments.py.
#pragma once

#include <string>
#include <vector>

// A file as the mail must carry it.
struct ExpectedFile {
    std::string name;  // decoded, UTF-8
    std::string type;  // the Content-Type, parameters included
    std::string bytes;
};

// Small files that begin as their type does and then hold every byte value, so that a byte
// changed anywhere on the way shows; the office files as zips of their format's entries and
// one entry of those bytes.
std::string samplePdf();
std::string samplePng();
std::string sampleJpeg();
std::string sampleDocx();
std::string sampleOdt();

// The bytes as an RFC 8187 value writes them: letters, digits and "-._~" as they are, the rest
// as %XX.
std::string percentEncoded(const std::string& bytes);

// What the reader finds wrong with `mail` (empty when nothing): it must be the mail of
// `plainMail`'s form with `files` attached, its text part `plainMail`'s body byte for byte.
// With `spamassassin`, SpamAssassin's local rules score it too.
std::string attachmentProblems(const std::string& mail, const std::string& plainMail,
                               const std::vector<ExpectedFile>& files, bool spamassassin);
