// A folder of its own for one test, removed with everything in it at the end. The name is
// random because several builds may run the same test at once.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path = std::filesystem::temp_directory_path() /
               ("formletter-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directory(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The number of entries in the folder now.
    long entries() const {
        return static_cast<long>(std::distance(std::filesystem::directory_iterator(path),
                                               std::filesystem::directory_iterator()));
    }

    std::filesystem::path path;
};
