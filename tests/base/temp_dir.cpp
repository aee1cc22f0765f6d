#include "temp_dir.h"

#include "base/utf8.h"

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexaro-base-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

STRING TempDir::Path(const char* name) const {
    STRING path;
    DecodeUtf8((path_ + "/" + name).c_str(), path);
    return path;
}
