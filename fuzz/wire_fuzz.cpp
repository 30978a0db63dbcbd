// The body as it goes on the wire. A server reading it back line by line must find CR LF
// line ends only, the end of data at the very end and nowhere before, and, once it has
// removed the stuffed full stops, the lines of the body it was given. The message's lines,
// which carry no doubled dots, become the same wire form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "mail/body_encoding.hpp"
#include "mail/smtp_session.hpp"

namespace {

// The body's lines: CR LF, a lone CR and a lone LF each end one.
std::vector<std::string> bodyLines(std::string_view body) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' || body[i] == '\n') {
            if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
                ++i;
            }
            lines.emplace_back();
        } else {
            lines.back() += body[i];
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string wire = SMTP::prepareForWire(body);

    constexpr std::string_view ending = "\r\n.\r\n";
    FUZZ_CHECK(wire.size() >= ending.size());
    // The room made for the wire form is what the writer fills, to the byte.
    const mail::WireShape shape = mail::wireShapeOf(body);
    FUZZ_CHECK(wire.size() == body.size() + shape.growth + ending.size());
    FUZZ_CHECK(wire.compare(wire.size() - ending.size(), ending.size(), ending) == 0);
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\r') {
            FUZZ_CHECK(i + 1 < wire.size() && wire[i + 1] == '\n');
        } else if (wire[i] == '\n') {
            FUZZ_CHECK(i > 0 && wire[i - 1] == '\r');
        }
    }

    // Read it back as a server does.
    std::vector<std::string> received;
    bool overlong = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = wire.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);
        std::string line = wire.substr(start, end - start);
        overlong = overlong || line.size() > mail::LONGEST_WIRE_LINE;
        start = end + 2;
        if (line == ".") {
            break;
        }
        if (!line.empty() && line[0] == '.') {
            line.erase(0, 1);
        }
        received.push_back(line);
    }
    FUZZ_CHECK(start == wire.size());
    FUZZ_CHECK(received == bodyLines(body));
    FUZZ_CHECK(shape.overlong == overlong);

    // The message's own lines, without the doubled dots: as many bytes as the shape says, and
    // the wire form once their dots are doubled, which is what the session sends of them.
    std::string lines(body.size() + shape.growth - shape.dots, '\0');
    FUZZ_CHECK(mail::writeCrLfLines(body, lines.data()) == lines.data() + lines.size());
    const mail::WireShape linesShape = mail::wireShapeOf(lines);
    FUZZ_CHECK(linesShape.growth == linesShape.dots && linesShape.dots == shape.dots);
    FUZZ_CHECK(SMTP::prepareForWire(lines) == wire);
    return 0;
}
