/*
 * Reads the operator's page whole through os::readSmallFile and gives back either its text or a
 * fault, never both: each failed outcome returns before html is touched.
 */
#include "cgi/operator_page.hpp"

#include "base/os.hpp"

OperatorPage readOperatorPage(const std::string& path) {
    OperatorPage page;
    std::string bytes;
    switch (os::readSmallFile(path.c_str(), OPERATOR_PAGE_LIMIT, bytes)) {
        case os::SmallFile::read:
            break;
        case os::SmallFile::missing:
            page.fault = path + " does not exist: " + os::lastErrorText();
            return page;
        case os::SmallFile::notAFile:
            page.fault = path + " is not a file";
            return page;
        case os::SmallFile::tooLarge:
            page.fault =
                path + " is larger than " + std::to_string(OPERATOR_PAGE_LIMIT / 1024) + " KiB";
            return page;
        case os::SmallFile::failed:
            page.fault = path + " cannot be read: " + os::lastErrorText();
            return page;
    }
    page.html.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only the CR of a pair is dropped, so a lone CR stays, even as the last byte: "a\r\nb\r"
        // becomes "a\nb\r". The size test keeps the look ahead inside bytes.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        page.html += bytes[i];
    }
    return page;
}
