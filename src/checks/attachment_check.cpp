#include "checks/attachment_check.hpp"

#include <string>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "cgi/form.hpp"
#include "mail/attachment_types.hpp"
#include "mail/encoded_words.hpp"
#include "settings/policy.hpp"

namespace attachments {

namespace {

// Why the name cannot go into a mail as it is, or null when it can.
const char* nameFault(std::string_view name) noexcept {
    if (name.empty()) {
        return "its name is empty";
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return "its name holds a control byte";
        }
    }
    return mail::isUtf8(name) ? nullptr : "its name is not UTF-8";
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = lowerAscii(c);
    }
    return lower;
}

[[noreturn]] void refuse(const FormFile& file, const std::string& reason) {
    CGIException error("File type not allowed.", Failure::unsupportedType);
    error.setLogDetail(refusedFileDetail(file, reason).c_str());
    throw error;
}

}  // namespace

std::string_view contentTypeOf(const FormFile& file, std::string_view listed) {
    const std::string_view name = file.name;
    if (const char* fault = nameFault(name)) {
        refuse(file, fault);
    }
    const std::size_t firstDot = name.find('.');
    if (firstDot == std::string_view::npos) {
        refuse(file, "its name has no extension");
    }
    // Every part after a dot: a reader's system may take any of them for the type.
    std::string_view rest = name.substr(firstDot + 1);
    for (;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (isAlwaysRefused(part)) {
            refuse(file, "the extension " + std::string(part) + " is never attached");
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    const std::string_view extension = name.substr(name.rfind('.') + 1);
    const std::string_view type = contentTypeOfExtension(extension);
    if (type.empty() || !listHoldsIgnoringCase(listed, extension)) {
        refuse(file, "the extension " + std::string(extension) + " is not listed");
    }
    if (!bytesMatchExtension(extension, file.bytes)) {
        refuse(file, "its bytes are not those of a " + lowerCase(extension) + " file");
    }
    return type;
}

}  // namespace attachments

std::string_view attachmentTypeOf(const OperatorPolicy& policy, const FormFile& file) {
    return attachments::contentTypeOf(file, policy.attachmentList());
}
