/*
 * Gives a test its own directory, which exists as long as the TEMP_FOLDER object does, and moves
 * whole files in and out of it as untranslated bytes. The text helpers put the low byte of each
 * unit first, whatever the machine's byte order.
 */
#pragma once
// A fresh directory per test, removed afterwards; helpers for UTF-16LE file bytes.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class TEMP_FOLDER {
public:
    TEMP_FOLDER() {
        std::random_device seed;
        // create_directories accepts an existing directory without an error, so a fresh one
        // depends on the two random numbers in the name.
        path = std::filesystem::temp_directory_path() /
               ("vexaro-test-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(path);
    }
    ~TEMP_FOLDER() {
        // With an error code remove_all reports a failure there instead of throwing, which would
        // end the program from a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TEMP_FOLDER(const TEMP_FOLDER&) = delete;
    TEMP_FOLDER& operator=(const TEMP_FOLDER&) = delete;

    std::u16string File(const char* name) const { return (path / name).u16string(); }

    std::filesystem::path path;
};

inline std::string Utf16Bytes(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Narrow view of UTF-16LE bytes for readable failure messages (non-ASCII as '?').
inline std::string Utf16ToNarrow(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned unit =
            static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        text.push_back(unit < 128 ? static_cast<char>(unit) : '?');
    }
    return text;
}
