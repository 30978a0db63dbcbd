#include "checks/attachment_check.hpp"

#include <string>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "cgi/form.hpp"
#include "checks/file_names.hpp"
#include "mail/attachment_types.hpp"
#include "mail/decoded_words.hpp"
#include "settings/policy.hpp"

namespace attachments {

namespace {

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = lowerAscii(c);
    }
    return lower;
}

// The operator's list as the visitor reads it: its entries in its order, joined by ", ".
std::string listAsShown(std::string_view listed) {
    std::string shown;
    anyListEntry(listed, [&shown](std::string_view entry) {
        shown += shown.empty() ? "" : ", ";
        shown += entry;
        return false;
    });
    return shown;
}

[[noreturn]] void refuse(const FormFile& file, std::string_view listed, const std::string& reason) {
    // A name cut short ends in "...", which takes the place of the sentence's full stop.
    const std::string name = shownName(file.name);
    const std::string text = "File type not allowed: " + name +
                             (name.ends_with("...") ? " " : ". ") +
                             "Allowed: " + listAsShown(listed) + ".";
    CGIException error(text.c_str(), Failure::unsupportedType);
    if (file.name.size() > FILE_NAME_LIMIT) {
        // The log names such a file by its start, as the page does: the rest tells nothing.
        const FormFile named{file.field, file.name.substr(0, SHOWN_NAME_LIMIT) + "...", {}};
        error.setLogDetail(refusedFileDetail(named, reason).c_str());
    } else {
        error.setLogDetail(refusedFileDetail(file, reason).c_str());
    }
    throw error;
}

// Why `name` does not pass against `listed`, or empty when it does: the rules of its
// characters, then of each part after a dot, then of the extension after the last.
std::string fault(std::string_view name, std::string_view listed) {
    std::string reason = nameFault(name);
    if (!reason.empty()) {
        return reason;
    }
    const std::size_t firstDot = name.find('.');
    if (firstDot == std::string_view::npos) {
        return "its name has no extension";
    }
    // Every part after a dot: a reader's system may take any of them for the type.
    std::string_view rest = name.substr(firstDot + 1);
    for (;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (isAlwaysRefused(part)) {
            return "the extension " + std::string(part) + " is never attached";
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    const std::string_view extension = name.substr(name.rfind('.') + 1);
    if (!isKnownExtension(extension) || !listHoldsIgnoringCase(listed, extension)) {
        return "the extension " + std::string(extension) + " is not listed";
    }
    return {};
}

}  // namespace

std::string_view contentTypeOf(const FormFile& file, std::string_view listed) {
    const std::string_view name = file.name;
    if (const std::string reason = fault(name, listed); !reason.empty()) {
        refuse(file, listed, reason);
    }
    // Readers decode encoded-words even where none may stand, so the name they show passes
    // the same rules. (The mail writes such a name encoded, so that careful readers show it
    // as it is; mail/attachment.hpp.)
    if (name.find("=?") != std::string_view::npos) {
        const std::string decoded = mail::decodedAsReadersShow(name);
        // The form's reader took the path off the name as sent, but not off the decoded one.
        const std::string reason = decoded.find_first_of("/\\") != std::string::npos
                                       ? "its name holds a path ('/' or '\\')"
                                       : fault(decoded, listed);
        if (!reason.empty()) {
            refuse(file, listed, "as readers decode it, \"" + decoded + "\": " + reason);
        }
    }
    const std::string_view extension = name.substr(name.rfind('.') + 1);
    if (!bytesMatchExtension(extension, file.bytes)) {
        refuse(file, listed, "its bytes are not those of a " + lowerCase(extension) + " file");
    }
    return contentTypeOfExtension(extension);
}

}  // namespace attachments

std::string_view attachmentTypeOf(const OperatorPolicy& policy, const FormFile& file) {
    return attachments::contentTypeOf(file, policy.attachmentList());
}
