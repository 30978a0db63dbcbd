#include "cgi/multipart.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "cgi/arguments.hpp"
#include "cgi/form_limits.hpp"

namespace {

constexpr std::string_view formDataType = "multipart/form-data";
constexpr std::size_t longestBoundary = 70;

[[noreturn]] void raiseMalformed() {
    throw CGIException("The form is malformed.");
}

// The bytes of an HTTP token: a header name, a parameter name.
bool isTokenByte(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool isToken(std::string_view text) noexcept {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!isTokenByte(c)) {
            return false;
        }
    }
    return true;
}

// The bytes a boundary may hold (RFC 2046): letters, digits and '()+_,-./:=? and space.
bool isBoundaryByte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

struct Parameter {
    std::string_view name;
    std::string value;
};

// A browser sends at most three parameters in one header (name, filename, filename*), and
// a Content-Type of the request one or two. Past this many the header is no browser's:
// refusing it keeps each parameter's check against the earlier ones a bounded cost, so that
// a header of 200,000 parameters costs its reading and no more.
constexpr std::size_t mostParameters = 16;

// The parameters after a header's first value: "; name=value" again and again, the value a
// token or a quoted text. In a quoted text a '\' takes the next byte as it is when
// `quotedPairs`; browsers write a name's '\' bare, so a Content-Disposition has none.
// Raises "The form is malformed." when the text leaves that shape, names a parameter twice
// or holds more than mostParameters.
std::vector<Parameter> parametersOf(std::string_view text, bool quotedPairs) {
    std::vector<Parameter> parameters;
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
    };
    for (;;) {
        skipBlanks();
        if (i == text.size()) {
            return parameters;
        }
        if (text[i] != ';' || parameters.size() == mostParameters) {
            raiseMalformed();
        }
        ++i;
        skipBlanks();
        const std::size_t nameStart = i;
        while (i < text.size() && isTokenByte(text[i])) {
            ++i;
        }
        Parameter parameter{text.substr(nameStart, i - nameStart), {}};
        if (parameter.name.empty() || i == text.size() || text[i] != '=') {
            raiseMalformed();
        }
        ++i;
        if (i < text.size() && text[i] == '"') {
            ++i;
            for (;; ++i) {
                if (i == text.size()) {
                    raiseMalformed();
                }
                if (text[i] == '"') {
                    ++i;
                    break;
                }
                if (quotedPairs && text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                parameter.value += text[i];
            }
        } else {
            const std::size_t valueStart = i;
            while (i < text.size() && text[i] != ';' && !isBlank(text[i])) {
                ++i;
            }
            parameter.value = text.substr(valueStart, i - valueStart);
            if (parameter.value.empty()) {
                raiseMalformed();
            }
        }
        // At most mostParameters - 1 earlier ones: a bounded look for each parameter.
        for (const Parameter& earlier : parameters) {
            if (equalIgnoringCase(earlier.name, parameter.name)) {
                raiseMalformed();
            }
        }
        parameters.push_back(std::move(parameter));
    }
}

const Parameter* parameterNamed(const std::vector<Parameter>& parameters,
                                std::string_view name) noexcept {
    for (const Parameter& parameter : parameters) {
        if (equalIgnoringCase(parameter.name, name)) {
            return &parameter;
        }
    }
    return nullptr;
}

// Browsers write a '"', CR and LF in a field's name as %22, %0D and %0A, and nothing else:
// a '%' of the name itself stays bare, so only those three upper-case escapes are undone.
std::string nameFrom(std::string_view escaped) {
    std::string name;
    name.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const std::string_view rest = escaped.substr(i);
        char replacement = '\0';
        if (rest.starts_with("%22")) {
            replacement = '"';
        } else if (rest.starts_with("%0D")) {
            replacement = '\r';
        } else if (rest.starts_with("%0A")) {
            replacement = '\n';
        }
        if (replacement != '\0') {
            name += replacement;
            i += 2;
        } else {
            name += escaped[i];
        }
    }
    return name;
}

// What one part's headers say about it.
struct PartHeaders {
    bool hasName = false;
    std::string name;
    bool isFile = false;
    std::string fileName;  // as sent, the escapes undone; empty for none
};

int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = lowerAscii(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The name with each '%' and two hexadecimal digits undone; a broken escape is malformed.
std::string percentDecoded(std::string_view encoded) {
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            decoded += encoded[i];
            continue;
        }
        const int high = i + 2 < encoded.size() ? hexDigitValue(encoded[i + 1]) : -1;
        const int low = i + 2 < encoded.size() ? hexDigitValue(encoded[i + 2]) : -1;
        if (high < 0 || low < 0) {
            raiseMalformed();
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// The value of a filename* parameter (RFC 8187): "utf-8'" + language + "'" + the name with
// each byte outside the plain ones as '%' and two hexadecimal digits. Another charset, a
// missing "'" or a broken escape is malformed: its bytes could not be read as the sender meant.
std::string extendedValue(std::string_view value) {
    const std::size_t charsetEnd = value.find('\'');
    if (charsetEnd == std::string_view::npos ||
        !equalIgnoringCase(value.substr(0, charsetEnd), "utf-8")) {
        raiseMalformed();
    }
    const std::size_t languageEnd = value.find('\'', charsetEnd + 1);
    if (languageEnd == std::string_view::npos) {
        raiseMalformed();
    }
    return percentDecoded(value.substr(languageEnd + 1));
}

// The number of a section of a value split by RFC 2231: "filename*0", "filename*1*" give
// 0 and 1 (the trailing '*' set in `extended`); -1 for any other name. A number with a
// leading zero names no section; one of more than two digits is given as 100, past any
// section a header can hold.
int sectionOf(std::string_view name, std::string_view base, bool& extended) noexcept {
    if (name.size() <= base.size() + 1 || !equalIgnoringCase(name.substr(0, base.size()), base) ||
        name[base.size()] != '*') {
        return -1;
    }
    std::string_view digits = name.substr(base.size() + 1);
    extended = digits.back() == '*';
    if (extended) {
        digits.remove_suffix(1);
    }
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) {
        return -1;
    }
    int number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return -1;
        }
        number = std::min(number * 10 + (c - '0'), 100);
    }
    return number;
}

// A value that RFC 2231 split into sections (name*0, name*1, ..., each with a trailing '*'
// when percent-encoded, the first of those then carrying the charset as filename* does),
// joined in number order; false when there is none. A section missing before the last one,
// or a number given twice (with and without '*'), is malformed: the name the sender meant
// cannot be told.
bool joinedSections(const std::vector<Parameter>& parameters, std::string_view base,
                    std::string& joined) {
    // With at most mostParameters parameters, no section can number that many or more.
    const Parameter* sections[mostParameters] = {};
    bool extended[mostParameters] = {};
    std::size_t count = 0;
    for (const Parameter& parameter : parameters) {
        bool isExtended = false;
        const int number = sectionOf(parameter.name, base, isExtended);
        if (number < 0) {
            continue;
        }
        const auto at = static_cast<std::size_t>(number);
        if (at >= mostParameters || sections[at] != nullptr) {
            raiseMalformed();
        }
        sections[at] = &parameter;
        extended[at] = isExtended;
        count = std::max(count, at + 1);
    }
    if (count == 0) {
        return false;
    }
    joined.clear();
    for (std::size_t at = 0; at < count; ++at) {
        if (sections[at] == nullptr) {
            raiseMalformed();
        }
        const std::string_view value = sections[at]->value;
        if (!extended[at]) {
            joined += value;
        } else {
            joined += at == 0 ? extendedValue(value) : percentDecoded(value);
        }
    }
    return true;
}

// What follows the last '/' or '\': the file's own name, whatever path the browser sent.
std::string_view baseName(std::string_view name) noexcept {
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The limits that a file meets as it is found, in body order; each failure names the file.
void checkFile(const FormFile& file, std::size_t filesBefore, const FormLimits& limits) {
    const auto raiseFor = [&file, &limits](const char* text, const char* reason) {
        CGIException error(text, limits.maxFiles == 0 ? Failure::badForm : Failure::tooLarge);
        error.setLogDetail(refusedFileDetail(file, reason).c_str());
        throw error;
    };
    if (limits.maxFiles == 0) {
        raiseFor("Files are not supported.", "no file is attached");
    }
    if (filesBefore + 1 > limits.maxFiles) {
        raiseFor("Too many files.", ("more than " + std::to_string(limits.maxFiles)).c_str());
    }
    if (file.bytes.size() > limits.maxFileBytes) {
        raiseFor("The file is too large.",
                 (std::to_string(file.bytes.size()) + " bytes, more than " +
                  std::to_string(limits.maxFileBytes))
                     .c_str());
    }
}

// Reads the Content-Disposition value: "form-data" and its parameters.
void readDisposition(std::string_view value, PartHeaders& part) {
    const std::size_t semicolon = value.find(';');
    if (!equalIgnoringCase(trimBlanks(value.substr(0, semicolon)), "form-data")) {
        raiseMalformed();
    }
    const std::vector<Parameter> parameters = semicolon == std::string_view::npos
                                                  ? std::vector<Parameter>{}
                                                  : parametersOf(value.substr(semicolon), false);
    if (const Parameter* name = parameterNamed(parameters, "name")) {
        part.hasName = true;
        part.name = nameFrom(name->value);
    }
    // Where a part gives both, the extended form is the name (RFC 6266, section 4.3); a name
    // split into sections (RFC 2231) is the extended form too, whether its sections are.
    if (const Parameter* extended = parameterNamed(parameters, "filename*")) {
        part.isFile = true;
        part.fileName = extendedValue(extended->value);
    } else if (joinedSections(parameters, "filename", part.fileName)) {
        part.isFile = true;
    } else if (const Parameter* plain = parameterNamed(parameters, "filename")) {
        part.isFile = true;
        part.fileName = nameFrom(plain->value);
    }
}

// Reads the header lines at the start of `part` and returns what follows their empty line.
std::string_view readHeaders(std::string_view part, PartHeaders& headers) {
    bool seenDisposition = false;
    for (;;) {
        const std::size_t lineEnd = part.find("\r\n");
        if (lineEnd == std::string_view::npos) {
            raiseMalformed();
        }
        const std::string_view line = part.substr(0, lineEnd);
        part.remove_prefix(lineEnd + 2);
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            raiseMalformed();
        }
        if (equalIgnoringCase(line.substr(0, colon), "Content-Disposition")) {
            if (seenDisposition) {
                raiseMalformed();
            }
            seenDisposition = true;
            readDisposition(trimBlanks(line.substr(colon + 1)), headers);
        }
    }
    if (!headers.hasName) {
        raiseMalformed();
    }
    return part;
}

}  // namespace

bool namesMediaType(const char* contentType, std::string_view type) noexcept {
    if (contentType == nullptr) {
        return false;
    }
    const std::string_view text(contentType);
    return equalIgnoringCase(trimBlanks(text.substr(0, text.find(';'))), type);
}

bool namesMultipartForm(const char* contentType) noexcept {
    return namesMediaType(contentType, formDataType);
}

std::string multipartBoundary(std::string_view contentType) {
    const std::size_t semicolon = contentType.find(';');
    if (semicolon == std::string_view::npos) {
        raiseMalformed();
    }
    const std::vector<Parameter> parameters = parametersOf(contentType.substr(semicolon), true);
    const Parameter* boundary = parameterNamed(parameters, "boundary");
    if (boundary == nullptr || boundary->value.empty() ||
        boundary->value.size() > longestBoundary || boundary->value.back() == ' ') {
        raiseMalformed();
    }
    for (const char c : boundary->value) {
        if (!isBoundaryByte(c)) {
            raiseMalformed();
        }
    }
    return boundary->value;
}

void parseMultipart(std::string_view body, std::string_view boundary, ArgumentList& form,
                    std::vector<FormFile>& files, const FormLimits& limits) {
    // Every delimiter but one that opens the body stands after a line end. A boundary holds
    // no CR, so a failed look at one place never spans the next CR: the search stays linear.
    std::string delimiter = "\r\n--";
    delimiter += boundary;
    std::size_t position = 0;
    if (body.starts_with(std::string_view(delimiter).substr(2))) {
        position = delimiter.size() - 2;
    } else {
        const std::size_t first = body.find(delimiter);
        if (first == std::string_view::npos) {
            raiseMalformed();
        }
        position = first + delimiter.size();
    }
    for (;;) {
        std::string_view rest = body.substr(position);
        if (rest.starts_with("--")) {
            return;  // the closing delimiter; what follows it is not the form's
        }
        while (!rest.empty() && isBlank(rest.front())) {
            rest.remove_prefix(1);
        }
        if (!rest.starts_with("\r\n")) {
            raiseMalformed();
        }
        rest.remove_prefix(2);
        const std::size_t partEnd = rest.find(delimiter);
        if (partEnd == std::string_view::npos) {
            raiseMalformed();
        }
        PartHeaders headers;
        const std::string_view content = readHeaders(rest.substr(0, partEnd), headers);
        if (headers.isFile) {
            if (!content.empty()) {
                FormFile file{std::move(headers.name), std::string(baseName(headers.fileName)),
                              content};
                checkFile(file, files.size(), limits);
                files.push_back(std::move(file));
            }
        } else {
            form.append(std::move(headers.name), std::string(content));
        }
        position = body.size() - rest.size() + partEnd + delimiter.size();
    }
}
