#pragma once
#include "base/string16.h"

#include <string>

// A fresh directory under the system's temporary folder, removed with its files at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Full path of `name` inside the directory, as 16-bit text.
    STRING Path(const char* name) const;
    const std::string& Native() const { return path_; }

private:
    std::string path_;
};
