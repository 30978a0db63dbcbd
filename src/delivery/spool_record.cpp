/*
 * Writes a record as text lines followed by the message's bytes, and reads it back by taking the
 * lines off the front in the same fixed order. serializeRecord() and parseRecord() must therefore
 * change together: a line that is missing or out of place makes the whole record invalid.
 * oneLine() guards the line structure that takeField() relies on. backOffSeconds() stands apart
 * from both and gives the wait between tries.
 */
#include "delivery/spool_record.hpp"

#include <charconv>

#include "base/errors.hpp"

namespace delivery {

namespace {

constexpr std::string_view formLine = "formletter spooled mail 1\r\n";
// The longest reason kept: enough for a server's reply line and the error's text.
constexpr std::size_t mostOfReason = 500;

[[noreturn]] void raiseInvalid(const char* fault) {
    SMTPException error("The stored message is not valid.", Failure::internal);
    error.setLogDetail(fault);
    throw error;
}

// Cuts at 500 bytes, not characters. CR and LF become spaces too, so a value cannot end its line
// early or add a field.
std::string oneLine(std::string_view text) {
    std::string line(text.substr(0, mostOfReason));
    for (char& c : line) {
        // Without the cast, the bytes of UTF-8 text from 0x80 up would be negative where char is
        // signed, and would be blanked.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return line;
}

// The value of the next line, which must start with `name` and a space.
std::string_view takeField(std::string_view& bytes, std::string_view name) {
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos || !bytes.starts_with(name) ||
        bytes.substr(name.size(), 1) != " ") {
        raiseInvalid("a field of the record is missing");
    }
    // Neither `name` nor the space holds a CR LF, so `end` is at least name.size() + 1 and the
    // length cannot wrap; an empty value is allowed. The view points into the caller's bytes.
    const std::string_view value = bytes.substr(name.size() + 1, end - name.size() - 1);
    bytes.remove_prefix(end + 2);
    return value;
}

template <typename Number>
Number numberOf(std::string_view text) {
    Number value{};
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x" is refused, and so is "-1" for an unsigned field.
    if (fault != std::errc() || end != text.data() + text.size() || text.empty()) {
        raiseInvalid("a number of the record is no number");
    }
    return value;
}

}  // namespace

std::string serializeRecord(const SpoolRecord& record) {
    std::string bytes(formLine);
    bytes.append("server ").append(oneLine(record.server)).append("\r\n");
    bytes.append("first ").append(std::to_string(record.firstTry)).append("\r\n");
    bytes.append("next ").append(std::to_string(record.nextTry)).append("\r\n");
    bytes.append("tries ").append(std::to_string(record.tries)).append("\r\n");
    bytes.append("reason ").append(oneLine(record.lastReason)).append("\r\n");
    if (record.unscanned) {
        // Written even when the address is empty, because the line itself is the flag that
        // parseRecord() looks for.
        bytes.append("unscanned ").append(oneLine(record.visitor)).append("\r\n");
    }
    bytes.append("\r\n");
    bytes += mail::serialize(record.message);
    return bytes;
}

SpoolRecord parseRecord(std::string_view bytes) {
    if (!bytes.starts_with(formLine)) {
        raiseInvalid("not the spool's form of a mail");
    }
    bytes.remove_prefix(formLine.size());
    SpoolRecord record;
    record.server = takeField(bytes, "server");
    record.firstTry = numberOf<std::int64_t>(takeField(bytes, "first"));
    record.nextTry = numberOf<std::int64_t>(takeField(bytes, "next"));
    record.tries = numberOf<std::uint64_t>(takeField(bytes, "tries"));
    record.lastReason = takeField(bytes, "reason");
    if (bytes.starts_with("unscanned ")) {
        record.unscanned = true;
        record.visitor = takeField(bytes, "unscanned");
    }
    if (!bytes.starts_with("\r\n")) {
        raiseInvalid("no empty line before the message");
    }
    bytes.remove_prefix(2);
    record.message = mail::parseSerialized(bytes);
    return record;
}

// Four tries double the minute three times, to 8 minutes or 480 seconds. Seven reach 64, which is
// cut to 60; the loop ends there, so a huge count cannot overflow. Zero gives one minute, as one
// does.
std::int64_t backOffSeconds(std::uint64_t tries) noexcept {
    constexpr std::int64_t mostMinutes = 60;
    std::int64_t minutes = 1;
    for (std::uint64_t i = 1; i < tries && minutes < mostMinutes; ++i) {
        minutes *= 2;
    }
    return (minutes < mostMinutes ? minutes : mostMinutes) * 60;
}

}  // namespace delivery
