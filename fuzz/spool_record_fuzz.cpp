// A spooled mail's file read back: any bytes are either refused with the one error of a bad
// store, or read as a record that, written again, reads back as the same record.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "check.hpp"
#include "delivery/spool_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const delivery::SpoolRecord record = delivery::parseRecord(bytes);
        const delivery::SpoolRecord again =
            delivery::parseRecord(delivery::serializeRecord(record));
        FUZZ_CHECK(again.message == record.message);
        FUZZ_CHECK(again.firstTry == record.firstTry && again.nextTry == record.nextTry);
        FUZZ_CHECK(again.tries == record.tries);
        FUZZ_CHECK(again.lastReason.size() <= record.lastReason.size());
        FUZZ_CHECK(bytes.ends_with(record.message.content()));
    } catch (const SMTPException& error) {
        FUZZ_CHECK(error.failure() == Failure::internal);
        FUZZ_CHECK(std::strcmp(error.getMessage(),
                               "A SMTP error happened: The stored message is not valid.") == 0);
    }
    return 0;
}
