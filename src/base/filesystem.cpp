/*
 * Removes, renames, lists and sizes entries through std::filesystem, reporting failure by return
 * value. Each function first turns its 16-bit path into a native one and gives up if that fails.
 * Those that delete or rename then check the entry's own type, without following links, because
 * the library calls accept more kinds than the function should.
 */
#include "base/filesystem.h"

#include "base/native_path.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// The type of `path` itself (a link is a link), not_found when it is missing.
fs::file_type TypeOf(const fs::path& path) {
    // A missing path gives not_found; another failure gives none, which equals neither directory
    // nor not_found.
    std::error_code error;
    return fs::symlink_status(path, error).type();
}

} // namespace

bool RemoveFile(const char16_t* path) {
    fs::path name;
    std::error_code error;
    // fs::remove would also delete an empty directory, hence the type test; a missing file yields
    // false.
    return NativePath(path, name) && TypeOf(name) != fs::file_type::directory &&
           fs::remove(name, error);
}

bool RemoveEmptyDirectory(const char16_t* path) {
    fs::path name;
    std::error_code error;
    // fs::remove refuses a directory that still has entries, so nothing inside is lost.
    return NativePath(path, name) && TypeOf(name) == fs::file_type::directory &&
           fs::remove(name, error);
}

bool IsEmptyDirectory(const char16_t* folder) {
    fs::path name;
    std::error_code error;
    return NativePath(folder, name) && TypeOf(name) == fs::file_type::directory &&
           fs::is_empty(name, error) && !error;
}

std::vector<std::string> FileNamesIn(const char16_t* folder) {
    std::vector<std::string> names;
    fs::path name;
    std::error_code walking;
    if (!NativePath(folder, name))
        return names;
    for (fs::directory_iterator entry(name, walking); !walking && entry != fs::directory_iterator();
         entry.increment(walking)) {
        std::error_code error;
        // Judged without following links, so a link to a regular file is not listed.
        if (entry->symlink_status(error).type() == fs::file_type::regular) {
            const std::u8string text = entry->path().filename().u8string();
            names.emplace_back(text.begin(), text.end());
        }
    }
    return names;
}

bool RemoveDirectoryTree(const char16_t* path) {
    fs::path name;
    std::error_code error;
    if (!NativePath(path, name) || TypeOf(name) != fs::file_type::directory)
        return false;
    fs::remove_all(name, error);
    return !error;
}

bool RenameDirectory(const char16_t* from, const char16_t* to) {
    fs::path source;
    fs::path target;
    std::error_code error;
    // A dangling link at the target counts as existing. Without this test, a POSIX rename could
    // replace an empty directory.
    if (!NativePath(from, source) || !NativePath(to, target) ||
        TypeOf(source) != fs::file_type::directory || TypeOf(target) != fs::file_type::not_found)
        return false;
    fs::rename(source, target, error);
    return !error;
}

bool RemoveFilesIn(const char16_t* folder) {
    fs::path name;
    std::error_code walking;
    if (!NativePath(folder, name))
        return false;
    bool removed = true;
    for (fs::directory_iterator entry(name, walking); !walking && entry != fs::directory_iterator();
         entry.increment(walking)) {
        // An entry gone meanwhile is as good as removed.
        std::error_code error;
        const fs::file_type type = entry->symlink_status(error).type();
        // fs::remove returns false without an error for an entry already gone, so only false with
        // an error counts as failure; the walk goes on either way.
        if (type != fs::file_type::directory && type != fs::file_type::not_found &&
            !fs::remove(entry->path(), error) && error)
            removed = false;
    }
    return removed && !walking;
}

std::int64_t GetFileSizeBytes(const char16_t* path) {
    fs::path name;
    std::error_code error;
    // Unlike TypeOf, status follows links: a link to a regular file gives the size of its target.
    if (!NativePath(path, name) || !fs::is_regular_file(fs::status(name, error)))
        return -1;
    const std::uintmax_t size = fs::file_size(name, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}
