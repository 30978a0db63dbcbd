// A stored mail read back: any bytes are either refused with the one error of a bad store, or
// read as a mail whose stored form is those bytes exactly, and whose size is its content's.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "check.hpp"
#include "mail/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const mail::Message message = mail::parseSerialized(bytes);
        FUZZ_CHECK(mail::serialize(message) == bytes);
        FUZZ_CHECK(message.content().size() == message.size());
        FUZZ_CHECK(bytes.ends_with(message.content()));
    } catch (const SMTPException& error) {
        FUZZ_CHECK(error.failure() == Failure::internal);
        FUZZ_CHECK(std::strcmp(error.getMessage(),
                               "A SMTP error happened: The stored message is not valid.") == 0);
    }
    return 0;
}
