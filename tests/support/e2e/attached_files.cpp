/*
 * Builds small sample files that contain every byte value, and checks a delivered mail against the
 * files it should carry. The check itself is done by a Python script: the expectations reach it
 * through a temporary JSON file, the mail as the request's body. Its exit status and output become
 * the returned text, where empty means that nothing was wrong.
 */
#include "support/e2e/attached_files.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "support/e2e/cgi_expectations.hpp"
#include "support/e2e/program_runner.hpp"
#include "support/stored_zip.hpp"

namespace {

std::string everyByte() {
    std::string bytes;
    // Three rounds of 256 values give 768 bytes, NUL, CR and LF among them.
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value) {
            bytes += static_cast<char>(value);
        }
    }
    return bytes;
}

}  // namespace

std::string samplePdf() {
    return "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n" + everyByte() + "\n%%EOF\n";
}

std::string samplePng() {
    return "\x89PNG\r\n\x1A\n" + everyByte();
}

std::string sampleJpeg() {
    return "\xFF\xD8\xFF\xE0" + everyByte() + "\xFF\xD9";
}

std::string sampleDocx() {
    return storedZip({{"[Content_Types].xml", "<Types/>"}, {"word/media/bytes.bin", everyByte()}});
}

std::string sampleOdt() {
    // OpenDocument wants the mimetype entry first in the zip, so the order of these entries
    // matters.
    return storedZip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                      {"Pictures/bytes.bin", everyByte()}});
}

std::string percentEncoded(const std::string& bytes) {
    std::string text;
    char escape[4];
    for (const char c : bytes) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            text += c;
        } else {
            // The cast keeps a byte above 7F from being widened as a negative number: E9 gives
            // "%E9", which with the terminator fills the 4 characters.
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            text += escape;
        }
    }
    return text;
}

std::string attachmentProblems(const std::string& mail, const std::string& plainMail,
                               const std::vector<ExpectedFile>& files, bool spamassassin) {
    // The process id keeps test programs that run side by side from overwriting each other's file.
    const std::filesystem::path expected =
        std::filesystem::temp_directory_path() /
        ("formletter-attachments." + std::to_string(::getpid()) + ".json");
    {
        // The enclosing block closes the stream, so the file is complete before the script starts.
        // Names and bytes go in as hex to need no JSON escaping; the type is written as it is and
        // must hold no quote or backslash.
        std::ofstream out(expected, std::ios::binary);
        out << "{\"plain\": \"" << hexOf(plainMail) << "\", \"files\": [";
        for (std::size_t i = 0; i < files.size(); ++i) {
            out << (i == 0 ? "" : ", ") << "{\"name\": \"" << hexOf(files[i].name)
                << "\", \"type\": \"" << files[i].type << "\", \"bytes\": \""
                << hexOf(files[i].bytes) << "\"}";
        }
        out << "]}";
    }
    ProgramRequest check;
    check.program = "/usr/bin/python3";
    check.arguments = {std::string(FORMLETTER_SOURCE_DIR) + "/tests/mail/read_attachments.py",
                       expected.string()};
    if (spamassassin) {
        check.arguments.push_back("--spamassassin");
    }
    check.body = mail;
    check.timeLimitMs = 120000;
    const ProgramRun run = runProgram(check);
    std::filesystem::remove(expected);
    // Anything on the error output counts as a problem, even with exit status 0.
    if (run.exitStatus == 0 && run.errorOutput.empty()) {
        return "";
    }
    return "status " + std::to_string(run.exitStatus) + ":\n" + run.output + run.errorOutput;
}
