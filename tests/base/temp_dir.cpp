/*
 * Makes a directory under a random name for the lifetime of one object and hands out paths inside
 * it as 16-bit text.
 */
#include "temp_dir.h"

#include "base/utf8.h"

#include <filesystem>
#include <random>
#include <stdexcept>

// create_directory reports false for a name that exists, so a name is never shared.
TempDir::TempDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("vexaro-base-" + std::to_string(seed()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("no fresh temporary directory");
}

TempDir::~TempDir() {
    // With an error code, remove_all reports file system errors without throwing; an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

STRING TempDir::Path(const char* name) const {
    STRING path;
    DecodeUtf8((path_ + "/" + name).c_str(), path);
    return path;
}
