// The multipart/form-data form: arbitrary bytes as a CONTENT_TYPE line and a body read through
// the request, held against a literal reading of the format's rules; and the fields and files
// of a form written as a browser writes them, read back. Each file the reader finds is
// written as the mail attaches it and read back again (attachment_reading.hpp).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "attachment_reading.hpp"
#include "base/errors.hpp"
#include "cgi/form.hpp"
#include "cgi/multipart.hpp"
#include "cgi/text_stream.hpp"
#include "check.hpp"
#include "fields.hpp"

namespace {

using Arguments = std::vector<std::pair<std::string, std::string>>;

// A file as a reading finds it: its field, its name after the last '/' or '\', its bytes.
struct File {
    std::string field;
    std::string name;
    std::string bytes;
    bool operator==(const File&) const = default;
};

// What a reading ends in: the arguments and files, or the inner text of the error it raises.
struct Outcome {
    Arguments arguments;
    std::vector<File> files;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

struct Refused {
    std::string error;
};

[[noreturn]] void refuse() {
    throw Refused{"The form is malformed."};
}

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view withoutBlanks(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first])) {
        ++first;
    }
    while (last > first && blank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

bool tokenByte(char c) {
    static const std::string_view separators = "()<>@,;:\\\"/[]?={}";
    return c > ' ' && c < 127 && separators.find(c) == std::string_view::npos;
}

// A header's parameters, as a cursor reads them: ";" name "=" (token | quoted), blanks around.
std::vector<std::pair<std::string, std::string>> referenceParameters(std::string_view text,
                                                                     bool quotedPairs) {
    std::vector<std::pair<std::string, std::string>> found;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (true) {
        while (p != end && blank(*p)) {
            ++p;
        }
        if (p == end) {
            break;
        }
        if (*p++ != ';') {
            refuse();
        }
        while (p != end && blank(*p)) {
            ++p;
        }
        std::string name;
        while (p != end && tokenByte(*p)) {
            name += *p++;
        }
        if (name.empty() || p == end || *p != '=') {
            refuse();
        }
        ++p;
        std::string value;
        if (p != end && *p == '"') {
            ++p;
            while (true) {
                if (p == end) {
                    refuse();
                }
                const char c = *p++;
                if (c == '"') {
                    break;
                }
                if (c == '\\' && quotedPairs && p != end) {
                    value += *p++;
                } else {
                    value += c;
                }
            }
        } else {
            while (p != end && *p != ';' && !blank(*p)) {
                value += *p++;
            }
            if (value.empty()) {
                refuse();
            }
        }
        for (const auto& [earlier, unused] : found) {
            if (sameLetters(earlier, name)) {
                refuse();
            }
        }
        found.emplace_back(name, value);
        // No header may hold more than 16 parameters.
        if (found.size() > 16) {
            refuse();
        }
    }
    return found;
}

const std::string* lookUp(const std::vector<std::pair<std::string, std::string>>& parameters,
                          std::string_view name) {
    for (const auto& [key, value] : parameters) {
        if (sameLetters(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

bool referenceIsFormData(std::string_view contentType) {
    return sameLetters(withoutBlanks(contentType.substr(0, contentType.find(';'))),
                       "multipart/form-data");
}

std::string referenceBoundary(std::string_view contentType) {
    if (contentType.find(';') == std::string_view::npos) {
        refuse();
    }
    const auto parameters = referenceParameters(contentType.substr(contentType.find(';')), true);
    const std::string* boundary = lookUp(parameters, "boundary");
    if (boundary == nullptr || boundary->empty() || boundary->size() > 70 ||
        boundary->back() == ' ') {
        refuse();
    }
    static const std::string_view allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'()+_,-./:=? ";
    for (const char c : *boundary) {
        if (allowed.find(c) == std::string_view::npos) {
            refuse();
        }
    }
    return *boundary;
}

std::string referenceName(std::string_view escaped) {
    std::string name;
    std::size_t i = 0;
    while (i < escaped.size()) {
        const std::string_view three = escaped.substr(i, 3);
        if (three == "%22" || three == "%0D" || three == "%0A") {
            name += three == "%22" ? '"' : three == "%0D" ? '\r' : '\n';
            i += 3;
        } else {
            name += escaped[i++];
        }
    }
    return name;
}

int referenceHexDigit(char c) {
    const std::string_view digits = "0123456789abcdef";
    const std::size_t at = digits.find(c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// filename*: "utf-8" in any letter case, "'", a language, "'", then %XX escapes and bytes.
std::string referenceExtended(const std::string& value) {
    const std::size_t first = value.find('\'');
    const std::size_t second = first == std::string::npos ? first : value.find('\'', first + 1);
    if (second == std::string::npos || !sameLetters(value.substr(0, first), "utf-8")) {
        refuse();
    }
    std::string name;
    for (std::size_t i = second + 1; i < value.size(); ++i) {
        if (value[i] != '%') {
            name += value[i];
        } else if (i + 2 < value.size() && referenceHexDigit(value[i + 1]) >= 0 &&
                   referenceHexDigit(value[i + 2]) >= 0) {
            name += static_cast<char>(16 * referenceHexDigit(value[i + 1]) +
                                      referenceHexDigit(value[i + 2]));
            i += 2;
        } else {
            refuse();
        }
    }
    return name;
}

// The filename split into RFC 2231 sections: "filename*" (any letter case), a number without
// leading zeros, maybe a "*" for an encoded one. The numbers must be 0, 1, ... with none twice;
// encoded sections are undone as filename* is, the first with its charset, the others without.
std::optional<std::string> referenceSections(
    const std::vector<std::pair<std::string, std::string>>& parameters) {
    std::map<std::size_t, std::pair<bool, std::string>> sections;
    for (const auto& [key, value] : parameters) {
        if (key.size() <= 9 || !sameLetters(key.substr(0, 9), "filename*")) {
            continue;
        }
        std::string number = key.substr(9);
        const bool encoded = number.back() == '*';
        if (encoded) {
            number.pop_back();
        }
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
            (number.size() > 1 && number[0] == '0')) {
            continue;
        }
        const std::size_t at = number.size() > 6 ? 1000000 : std::stoul(number);
        if (!sections.emplace(at, std::make_pair(encoded, value)).second) {
            refuse();
        }
    }
    if (sections.empty()) {
        return std::nullopt;
    }
    std::string joined;
    std::size_t expected = 0;
    for (const auto& [at, section] : sections) {
        if (at != expected++) {
            refuse();
        }
        const auto& [encoded, value] = section;
        joined += !encoded ? value : referenceExtended(at == 0 ? value : "utf-8''" + value);
    }
    return joined;
}

std::string afterLastSlash(const std::string& name) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '/' || name[i] == '\\') {
            start = i + 1;
        }
    }
    return name.substr(start);
}

// One part between two delimiters: its headers up to the first empty line, then its bytes.
// Appends its argument, or its file, or nothing for an empty file.
void referencePart(std::string_view part, Arguments& arguments, std::vector<File>& files) {
    std::string_view headers;
    std::string_view content;
    if (part.substr(0, 2) == "\r\n") {
        content = part.substr(2);
    } else {
        const std::size_t emptyLine = part.find("\r\n\r\n");
        if (emptyLine == std::string_view::npos) {
            refuse();
        }
        headers = part.substr(0, emptyLine);
        content = part.substr(emptyLine + 4);
    }
    std::optional<std::string> name;
    bool file = false;
    std::string fileName;
    int dispositions = 0;
    while (!headers.empty()) {
        const std::size_t lineEnd = headers.find("\r\n");
        const std::string_view line = headers.substr(0, lineEnd);
        headers =
            lineEnd == std::string_view::npos ? std::string_view() : headers.substr(lineEnd + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            refuse();
        }
        for (std::size_t i = 0; i < colon; ++i) {
            if (!tokenByte(line[i])) {
                refuse();
            }
        }
        if (!sameLetters(line.substr(0, colon), "content-disposition")) {
            continue;
        }
        if (++dispositions > 1) {
            refuse();
        }
        const std::string_view value = withoutBlanks(line.substr(colon + 1));
        if (!sameLetters(withoutBlanks(value.substr(0, value.find(';'))), "form-data")) {
            refuse();
        }
        std::vector<std::pair<std::string, std::string>> parameters;
        if (value.find(';') != std::string_view::npos) {
            parameters = referenceParameters(value.substr(value.find(';')), false);
        }
        if (const std::string* given = lookUp(parameters, "name")) {
            name = referenceName(*given);
        }
        const std::string* extended = lookUp(parameters, "filename*");
        const std::optional<std::string> sections =
            extended != nullptr ? std::nullopt : referenceSections(parameters);
        const std::string* plain = lookUp(parameters, "filename");
        file = extended != nullptr || sections || plain != nullptr;
        if (file) {
            fileName = extended != nullptr ? referenceExtended(*extended)
                       : sections          ? *sections
                                           : referenceName(*plain);
        }
    }
    if (!name) {
        refuse();
    }
    if (file && !content.empty()) {
        files.push_back({*name, afterLastSlash(fileName), std::string(content)});
    }
    if (!file) {
        arguments.emplace_back(*name, std::string(content));
    }
}

// The delimiters are "--" + boundary at the start of the body or right after a CR LF; a part
// runs from the line end after one delimiter up to the CR LF before the next one.
Outcome referenceMultipart(std::string_view body, const std::string& boundary) {
    const std::string dashes = "--" + boundary;
    const auto delimiterAt = [&](std::size_t i, std::size_t notBefore) {
        return body.substr(i, dashes.size()) == dashes && i >= notBefore + 2 &&
               body.substr(i - 2, 2) == "\r\n";
    };
    std::size_t at = 0;
    if (body.substr(0, dashes.size()) != dashes) {
        at = 2;
        while (at <= body.size() && !delimiterAt(at, 0)) {
            ++at;
        }
        if (at > body.size()) {
            refuse();
        }
    }
    Outcome outcome;
    while (true) {
        std::size_t i = at + dashes.size();
        if (body.substr(i, 2) == "--") {
            return outcome;
        }
        while (i < body.size() && blank(body[i])) {
            ++i;
        }
        if (body.substr(i, 2) != "\r\n") {
            refuse();
        }
        const std::size_t partStart = i + 2;
        std::size_t next = partStart + 2;
        while (next <= body.size() && !delimiterAt(next, partStart)) {
            ++next;
        }
        if (next > body.size()) {
            refuse();
        }
        referencePart(body.substr(partStart, next - 2 - partStart), outcome.arguments,
                      outcome.files);
        at = next;
    }
}

Outcome referenceForm(const char* contentType, std::string_view body) {
    Outcome outcome;
    try {
        const std::string boundary = referenceBoundary(contentType);
        outcome = referenceMultipart(body, boundary);
    } catch (const Refused& refused) {
        outcome = {{}, {}, "A CGI error happened: " + refused.error};
    }
    for (auto& [name, value] : outcome.arguments) {
        name = name.substr(0, name.find('\0'));
        value = value.substr(0, value.find('\0'));
    }
    return outcome;
}

// The program's reading of a request of `length` bytes; what `input` holds past them must not
// matter.
// Files are taken, as many as a body may hold; each one's attachment is written and read back.
Outcome programForm(const char* contentType, std::size_t length, std::string_view input) {
    Outcome outcome;
    TextInput stream(input);
    FormLimits limits;
    limits.maxFiles = UINT64_MAX;
    try {
        const CGI form(std::to_string(length).c_str(), stream, contentType, limits);
        for (int i = 0; i < form.count(); ++i) {
            outcome.arguments.emplace_back(form.nameAt(i), form.valueAt(i));
        }
        for (const FormFile& file : form.files()) {
            outcome.files.push_back({file.field, file.name, std::string(file.bytes)});
            attachment_reading::checkWriter(file);
        }
    } catch (const CGIException& error) {
        outcome.error = error.getMessage();
    }
    return outcome;
}

// The fields as a browser posts them, every second one as a file input whose file has the
// field's name for its name and its value for its bytes; false when a value holds the
// delimiter or a name holds one of the escapes, which a browser's form could not tell apart
// either. `expected` is what a reading must give.
bool browserBody(const Arguments& fields, const std::string& boundary, std::string& body,
                 Outcome& expected) {
    const auto escaped = [](const std::string& name) {
        std::string text;
        for (const char c : name) {
            text += c == '"' ? "%22" : c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
        }
        return text;
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& [name, value] = fields[i];
        if (("\r\n" + value).find("\r\n--" + boundary) != std::string::npos ||
            name.find("%22") != std::string::npos || name.find("%0D") != std::string::npos ||
            name.find("%0A") != std::string::npos) {
            return false;
        }
        if (i % 2 == 1) {
            const std::string field = "file" + std::to_string(i);
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
                    "\"; filename=\"" + escaped(name) +
                    "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + value + "\r\n";
            if (!value.empty()) {
                expected.files.push_back({field, afterLastSlash(name), value});
            }
            continue;
        }
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + escaped(name) +
                "\"\r\n\r\n" + value + "\r\n";
        expected.arguments.emplace_back(name.substr(0, name.find('\0')),
                                        value.substr(0, value.find('\0')));
    }
    body += "--" + boundary + "--\r\n";
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The first line is the CONTENT_TYPE, the rest the body; bytes past it that would close
    // the form must stay unread.
    const std::size_t lineEnd = bytes.find('\n');
    if (lineEnd != std::string_view::npos) {
        const std::string contentType(bytes.substr(0, lineEnd));
        const std::string_view body = bytes.substr(lineEnd + 1);
        const bool formData = referenceIsFormData(contentType.c_str());
        FUZZ_CHECK(namesMultipartForm(contentType.c_str()) == formData);
        if (formData) {
            std::string input(body);
            input += "\r\n--";
            input += std::string_view(contentType).substr(contentType.rfind('=') + 1);
            input += "--\r\n";
            FUZZ_CHECK(programForm(contentType.c_str(), body.size(), input) ==
                       referenceForm(contentType.c_str(), body));
        }
    }

    const Arguments fields = fieldsOf(bytes);
    const std::string boundary = "----WebKitFormBoundaryfuzz";
    std::string body;
    Outcome expected;
    if (browserBody(fields, boundary, body, expected)) {
        FUZZ_CHECK(programForm(("multipart/form-data; boundary=" + boundary).c_str(), body.size(),
                               body) == expected);
    }
    return 0;
}
