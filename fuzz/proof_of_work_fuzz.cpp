// The proof-of-work check on an arbitrary "altcha" field: the input as the field itself, or
// (first byte odd) as the JSON inside canonical base64, so that the reader and each check
// behind it are reached. The fuzzer cannot forge the HMAC, so every input must be refused as
// a failed spam check, never taken, never anything else, and nothing may be spent.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/errors.hpp"
#include "cgi/form.hpp"
#include "check.hpp"
#include "checks/proof_of_work.hpp"

namespace {

const ProofOfWork& settings() {
    static const ProofOfWork check = [] {
        ProofOfWork made;
        made.key = "the fuzzer's key, 32 bytes or more of it";
        made.spentFolder =
            (std::filesystem::temp_directory_path() / "formletter-fuzz-spent").string();
        std::filesystem::create_directories(made.spentFolder);
        return made;
    }();
    return check;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    ArgumentList form;
    form.append(PROOF_OF_WORK_FIELD,
                (data[0] & 1) != 0 ? base64::encoded(rest) : std::string(rest));
    bool refused = false;
    try {
        checkSolution(settings(), form, 1800000000);
    } catch (const CGIException& error) {
        refused = error.failure() == Failure::refused &&
                  error.getMessage() == "A CGI error happened: " + std::string(SPAM_CHECK_FAILED);
    }
    FUZZ_CHECK(refused);
    FUZZ_CHECK(std::filesystem::is_empty(settings().spentFolder));
    return 0;
}
