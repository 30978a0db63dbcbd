#include "cgi/form.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/errors.hpp"
#include "base/os.hpp"
#include "base/text.hpp"
#include "cgi/multipart.hpp"
#include "cgi/text_stream.hpp"

namespace {

constexpr std::uint64_t maxReservedBody = 32 * 1024 * 1024;
// Apache's own default limit on a body. A web server that is still writing a refused body
// gets it read up to here; one that sends more is cut off anyway.
constexpr std::uint64_t maxDrained = std::uint64_t{1} << 30;

// Reads the body, stopping one byte past the limit so that a body over it is known without
// taking in the rest. The URL-encoded body ends at its first line feed; a multipart one is
// taken `asSent`, whole, since its values hold line ends of their own.
std::string readBody(std::uint64_t length, TextInput& input, bool asSent,
                     const FormLimits& limits) {
    const std::uint64_t wanted =
        std::min(length, limits.maxBody == UINT64_MAX ? UINT64_MAX : limits.maxBody + 1);
    std::string body;
    // Room for the announced length is taken at once, so that a body of up to 32 MiB is read
    // into one allocation and never copied as it grows. Room no byte reaches is only address
    // space, so a CONTENT_LENGTH that lies costs little; past the bound, or if the room is
    // refused, the body grows as bytes arrive. A large body is asked to lie on large pages.
    // A sixteenth more is taken, so that the mail built from a multipart body without files
    // fits into this room again once the body has been split and freed: the process touches
    // no new pages for it. A URL-encoded body is kept, its values in it, and the mail body is
    // made in its room (ArgumentList::joinInPlace): each field's line may be two bytes longer
    // than its piece, and its wire form a sixteenth more, so three bytes a field are added.
    try {
        const std::uint64_t room = std::min(wanted, maxReservedBody);
        const std::uint64_t fieldsGrowth = 3 * std::min(limits.maxFields, room / 2);
        body.reserve(static_cast<std::size_t>(room + room / 16 + fieldsGrowth + 64));
        os::preferLargePages(body.data(), body.capacity());
    } catch (const std::bad_alloc&) {
    }
    input.limitTo(length);
    if (asSent) {
        input.appendAsSent(body, wanted);
    } else {
        input.appendLine(body, wanted);
    }
    if (body.size() > limits.maxBody) {
        // Read to its end, so that the web server's write of the rest does not fail and
        // take the answer down with it (Apache's mod_cgid then sends none at all).
        const std::uint64_t taken = length - input.bytesLeft();
        input.discard(std::min(length, maxDrained) - std::min(taken, maxDrained));
        std::string().swap(body);
        raiseFormTooLarge();
    }
    // A body that ends before its announced length, with no line feed to end it, was cut:
    // the visitor's connection dropped, or a web server's limit stopped it. What came is
    // not what the visitor sent.
    if (input.endedShort()) {
        throw CGIException("The form arrived incomplete.");
    }
    return body;
}

}  // namespace

CGI::CGI()
    : CGI(os::environmentText("CONTENT_LENGTH").value, standardInput(),
          os::environmentText("CONTENT_TYPE").value) {}

CGI::CGI(const char* contentLength, TextInput& input, const char* contentType,
         const FormLimits& limits) {
    if (contentLength == nullptr) {
        throw CGIException("CONTENT_LENGTH is zero.");
    }
    const std::uint64_t length = lengthFrom(contentLength);
    // A browser's enctype="text/plain" joins the fields with line ends that no reader can
    // tell from a value's own: no form can be read from it.
    if (namesMediaType(contentType, "text/plain")) {
        throw CGIException("The form's encoding is not supported.", Failure::unsupportedType);
    }
    if (namesMultipartForm(contentType)) {
        const std::string boundary = multipartBoundary(contentType);
        body = readBody(length, input, true, limits);
        parseMultipart(body, boundary, *this, fileList, limits);
        limits.checkFields(static_cast<std::uint64_t>(count()));
        if (fileList.empty()) {
            std::string().swap(body);  // the values are copies: the body's room goes back
        }
    } else {
        // The body is kept, its values decoded where they lie.
        parseKept(readBody(length, input, false, limits), limits);
    }
}

std::uint64_t CGI::lengthFrom(const char* contentLength) noexcept {
    const char* p = contentLength;
    while (isAsciiSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const LeadingDecimal length = leadingDecimal(p);
    if (length.digits == 0 || negative) {
        return 0;
    }
    return length.value;
}
