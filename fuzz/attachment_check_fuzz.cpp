// The attachment check on any name and bytes: it reads only inside the file's bytes (the
// fuzzer's own buffer, guarded by AddressSanitizer), either takes the file with a type of the
// table or refuses it with a page text that names it safely, and a name it takes holds
// nothing that shows as other than it is, as sent or as readers decode it, and decoding adds
// no path. No file is both an
// Office Open XML and an OpenDocument package.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "cgi/form.hpp"
#include "check.hpp"
#include "checks/attachment_check.hpp"
#include "checks/file_names.hpp"
#include "mail/decoded_words.hpp"
#include "mail/encoded_words.hpp"
#include "mail/office_packages.hpp"

namespace {

constexpr std::string_view list = "pdf png jpg jpeg gif webp txt csv docx xlsx pptx odt ods odp";
constexpr std::string_view refusal = "A CGI error happened: File type not allowed: ";
constexpr std::string_view allowed =
    " Allowed: pdf, png, jpg, jpeg, gif, webp, txt, csv, docx, xlsx, pptx, odt, ods, odp.";

bool showsAsItIs(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8SequenceLength(name.substr(i));
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(name[i]);
            if (byte < 0x20 || byte >= 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        char32_t value = static_cast<unsigned char>(name[i]) & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            value = value << 6 | (static_cast<unsigned char>(name[i + k]) & 0x3F);
        }
        if (attachments::isHiddenCharacter(value)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // Two bytes give the name's length (up to 300), then the name, then the file's bytes.
    const std::size_t nameLength = (data[0] | data[1] << 8) % 301;
    if (size - 2 < nameLength) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data);
    const FormFile file{"Upload", std::string(text + 2, nameLength), {}};
    FormFile withBytes = file;
    withBytes.bytes = std::string_view(text + 2 + nameLength, size - 2 - nameLength);
    FUZZ_CHECK(
        !(attachments::isOfficeOpenXml(withBytes.bytes) &&
          attachments::isOpenDocument(withBytes.bytes, "application/vnd.oasis.opendocument.text")));
    try {
        const std::string_view type = attachments::contentTypeOf(withBytes, list);
        FUZZ_CHECK(!type.empty());
        FUZZ_CHECK(file.name.size() <= attachments::FILE_NAME_LIMIT);
        FUZZ_CHECK(mail::isUtf8(file.name) && showsAsItIs(file.name));
        const std::string decoded = mail::decodedAsReadersShow(file.name);
        FUZZ_CHECK(showsAsItIs(decoded));
        // The form's reader takes a path off the name as sent; none may come from decoding.
        FUZZ_CHECK(file.name.find_first_of("/\\") != std::string::npos ||
                   decoded.find_first_of("/\\") == std::string::npos);
    } catch (const Exception& error) {
        FUZZ_CHECK(error.failure() == Failure::unsupportedType);
        const std::string_view message = error.getMessage();
        FUZZ_CHECK(message.starts_with(refusal) && message.ends_with(allowed));
        const std::string_view shown =
            message.substr(refusal.size(), message.size() - refusal.size() - allowed.size());
        FUZZ_CHECK(shown.size() <= attachments::SHOWN_NAME_LIMIT + 4);
        FUZZ_CHECK(mail::isUtf8(shown) && showsAsItIs(shown));
    }
    return 0;
}
