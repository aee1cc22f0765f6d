#pragma once
// A 16-bit path as the platform's std::filesystem path, for the file-system helpers.
#include <filesystem>

// False for null text or text the platform cannot name a file by (on POSIX, a lone
// surrogate outside U+DC80..U+DCFF: see base/utf8.h).
bool NativePath(const char16_t* path, std::filesystem::path& out);
